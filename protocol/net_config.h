#pragma once

// A unit's network configuration as carried by NET_CONFIG_GET (reply) and NET_CONFIG_SET
// (request). Pure functions over bytes; 16-bit fields little-endian.

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

using Ipv4Octets = std::array<quint8, 4>; // first octet first

// Octets as one number, first octet highest, and back: masks and networks are bit tests.
constexpr quint32 ipv4_bits(const Ipv4Octets &octets)
{
    return quint32(octets[0]) << 24 | quint32(octets[1]) << 16 | quint32(octets[2]) << 8
        | quint32(octets[3]);
}
constexpr Ipv4Octets ipv4_octets(quint32 bits)
{
    return { quint8(bits >> 24), quint8(bits >> 16), quint8(bits >> 8), quint8(bits) };
}

// A plain value, copied by the worker that reads and writes it.
struct NetConfig
{
    Ipv4Octets local_ip {};
    Ipv4Octets gateway {};
    Ipv4Octets subnet {}; // the unit's mask, unrelated to the window's subnet text
    Ipv4Octets broadcast {};
    Ipv4Octets remote_ip {};
    std::array<quint8, 6> mac {};
    quint16 tcp_port = 0; // as configured in the unit; connections use their own port
    quint16 udp_port = 0;
    quint16 remote_udp_port = 0;
    quint16 discovery_port = 0;
    quint16 broadcast_port = 0;
    quint8 config_source = 0;
    quint8 use_flash_config = 0;
};

bool operator==(const NetConfig &a, const NetConfig &b);
inline bool operator!=(const NetConfig &a, const NetConfig &b)
{
    return !(a == b);
}

// The record's layout. A GET reply is a validity byte (1 = valid), three bytes that carry
// nothing, then the field block; a SET payload is the field block, then the bytes 1 and 0.
constexpr int NET_CONFIG_GET_VALID = 0;
constexpr quint8 NET_CONFIG_VALID = 1;
constexpr int NET_CONFIG_GET_FIELDS = 4;
// Offsets within the field block.
constexpr int NET_CONFIG_LOCAL_IP = 0;
constexpr int NET_CONFIG_GATEWAY = 4;
constexpr int NET_CONFIG_SUBNET = 8;
constexpr int NET_CONFIG_BROADCAST = 12;
constexpr int NET_CONFIG_REMOTE_IP = 16;
constexpr int NET_CONFIG_MAC = 20;
constexpr int NET_CONFIG_TCP_PORT = 26;
constexpr int NET_CONFIG_UDP_PORT = 28;
constexpr int NET_CONFIG_REMOTE_UDP_PORT = 30;
constexpr int NET_CONFIG_DISCOVERY_PORT = 32;
constexpr int NET_CONFIG_BROADCAST_PORT = 34;
constexpr int NET_CONFIG_CONFIG_SOURCE = 36;
constexpr int NET_CONFIG_USE_FLASH_CONFIG = 37;
constexpr int NET_CONFIG_FIELDS_SIZE = 38;
// A GET reply shorter than this cannot be read; bytes from here on are ignored.
constexpr int NET_CONFIG_GET_MIN_SIZE = NET_CONFIG_GET_FIELDS + NET_CONFIG_FIELDS_SIZE;
constexpr int NET_CONFIG_SET_SIZE = NET_CONFIG_FIELDS_SIZE + 2;
static_assert(NET_CONFIG_GET_MIN_SIZE == 42 && NET_CONFIG_SET_SIZE == 40, "record sizes");

namespace protocol {
// The record in a GET reply; nothing when there was no reply, the payload is too short
// or its validity byte is not 1.
std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &reply);
// The 40-byte SET payload: the fields in order, then the bytes 1 and 0.
QByteArray _build_set_payload(const NetConfig &config);
// The other side's halves, for the unit simulator: the 42-byte GET reply payload a unit
// answers with (validity 1), and the record in a SET payload (nothing unless it has
// NET_CONFIG_SET_SIZE bytes; the closing bytes are not looked at).
QByteArray _build_get_reply(const NetConfig &config);
std::optional<NetConfig> _parse_set_payload(const QByteArray &payload);
} // namespace protocol

// The record with local_ip = target and gateway = target's first three octets and 1;
// everything else, mask and broadcast included, as read from the unit.
NetConfig readdressed(const NetConfig &config, const Ipv4Octets &target);
