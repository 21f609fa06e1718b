/*
 * Two checks on a record read from a unit. The first compares the MAC that answered with the one
 * expected, ignoring letter case. The second tests, with 32-bit masks, whether a target address is
 * the network or broadcast address of its network.
 */
#include "assignment/unit_checks.h"

#include "discovery/discovery_datagram.h"

namespace {
quint32 to_bits(const Ipv4Octets &octets)
{
    return quint32(octets[0]) << 24 | quint32(octets[1]) << 16 | quint32(octets[2]) << 8
        | quint32(octets[3]);
}
} // namespace

std::optional<QString> wrong_unit_reason(
    const QString &ip, const NetConfig &config, const QString &expected_mac)
{
    const QString answered = mac_to_str(config.mac.data(), int(config.mac.size()));
    if (expected_mac.isEmpty() || answered.compare(expected_mac, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return ip + QStringLiteral(" answered as ") + answered
        + QStringLiteral(", not the selected unit ") + expected_mac;
}

std::optional<QString> reserved_address_reason(const Ipv4Octets &target, const Ipv4Octets &mask)
{
    const quint32 host_bits = ~to_bits(mask);
    // A /31 or /32 (RFC 3021) has no network or broadcast address to avoid.
    if (host_bits <= 1)
        return std::nullopt;
    const quint32 host = to_bits(target) & host_bits;
    const QString text = ip_to_str(target.data(), int(target.size()));
    if (host == 0)
        return text + QStringLiteral(" is the network address of the unit's network");
    if (host == host_bits)
        return text + QStringLiteral(" is the broadcast address of the unit's network");
    return std::nullopt;
}
