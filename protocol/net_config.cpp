/*
 * Converts a unit's network configuration between the NetConfig value and its byte records.
 * read_fields and write_fields share the field block's offsets: address and MAC octets are copied
 * in order, and the ports are little-endian. The GET parser and the SET builder wrap that block in
 * their records, and the simulator's pair does the reverse. readdressed derives the record to
 * write when a unit gets a new address.
 */
#include "protocol/net_config.h"

#include <QtEndian>

#include <algorithm>

namespace {
// Each field ends where the next begins, and the block where the last one ends.
static_assert(NET_CONFIG_MAC + 6 == NET_CONFIG_TCP_PORT
        && NET_CONFIG_USE_FLASH_CONFIG + 1 == NET_CONFIG_FIELDS_SIZE,
    "field block");

// This copies exactly N bytes, and the caller must have N readable bytes at p.
template<size_t N> std::array<quint8, N> octets_at(const uchar *p)
{
    std::array<quint8, N> out;
    std::copy(p, p + N, out.begin());
    return out;
}

template<size_t N> void put_octets(uchar *p, const std::array<quint8, N> &octets)
{
    std::copy(octets.begin(), octets.end(), p);
}
} // namespace

// Every field is compared, flag bytes included, so two records are equal only when all 38 bytes of
// their field blocks would match.
bool operator==(const NetConfig &a, const NetConfig &b)
{
    return a.local_ip == b.local_ip && a.gateway == b.gateway && a.subnet == b.subnet
        && a.broadcast == b.broadcast && a.remote_ip == b.remote_ip && a.mac == b.mac
        && a.tcp_port == b.tcp_port && a.udp_port == b.udp_port
        && a.remote_udp_port == b.remote_udp_port && a.discovery_port == b.discovery_port
        && a.broadcast_port == b.broadcast_port && a.config_source == b.config_source
        && a.use_flash_config == b.use_flash_config;
}

namespace {
// f must have NET_CONFIG_FIELDS_SIZE readable bytes; e.g. bytes 0x70 0x17 at offsets 26 and 27
// give tcp_port 0x1770, which is 6000.
NetConfig read_fields(const uchar *f)
{
    NetConfig c;
    c.local_ip = octets_at<4>(f + NET_CONFIG_LOCAL_IP);
    c.gateway = octets_at<4>(f + NET_CONFIG_GATEWAY);
    c.subnet = octets_at<4>(f + NET_CONFIG_SUBNET);
    c.broadcast = octets_at<4>(f + NET_CONFIG_BROADCAST);
    c.remote_ip = octets_at<4>(f + NET_CONFIG_REMOTE_IP);
    c.mac = octets_at<6>(f + NET_CONFIG_MAC);
    c.tcp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_TCP_PORT);
    c.udp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_UDP_PORT);
    c.remote_udp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_REMOTE_UDP_PORT);
    c.discovery_port = qFromLittleEndian<quint16>(f + NET_CONFIG_DISCOVERY_PORT);
    c.broadcast_port = qFromLittleEndian<quint16>(f + NET_CONFIG_BROADCAST_PORT);
    c.config_source = f[NET_CONFIG_CONFIG_SOURCE];
    c.use_flash_config = f[NET_CONFIG_USE_FLASH_CONFIG];
    return c;
}

void write_fields(uchar *f, const NetConfig &c)
{
    put_octets(f + NET_CONFIG_LOCAL_IP, c.local_ip);
    put_octets(f + NET_CONFIG_GATEWAY, c.gateway);
    put_octets(f + NET_CONFIG_SUBNET, c.subnet);
    put_octets(f + NET_CONFIG_BROADCAST, c.broadcast);
    put_octets(f + NET_CONFIG_REMOTE_IP, c.remote_ip);
    put_octets(f + NET_CONFIG_MAC, c.mac);
    qToLittleEndian<quint16>(c.tcp_port, f + NET_CONFIG_TCP_PORT);
    qToLittleEndian<quint16>(c.udp_port, f + NET_CONFIG_UDP_PORT);
    qToLittleEndian<quint16>(c.remote_udp_port, f + NET_CONFIG_REMOTE_UDP_PORT);
    qToLittleEndian<quint16>(c.discovery_port, f + NET_CONFIG_DISCOVERY_PORT);
    qToLittleEndian<quint16>(c.broadcast_port, f + NET_CONFIG_BROADCAST_PORT);
    f[NET_CONFIG_CONFIG_SOURCE] = c.config_source;
    f[NET_CONFIG_USE_FLASH_CONFIG] = c.use_flash_config;
}
} // namespace

namespace protocol {

std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &reply)
{
    // The size is checked before any byte is read, so a 41-byte reply gives nothing without being
    // touched.
    if (!reply || reply->size() < NET_CONFIG_GET_MIN_SIZE)
        return std::nullopt;
    const uchar *raw = reinterpret_cast<const uchar *>(reply->constData());
    // A validity byte of anything but 1 also gives nothing, even though the field bytes are
    // present.
    if (raw[NET_CONFIG_GET_VALID] != NET_CONFIG_VALID)
        return std::nullopt;
    return read_fields(raw + NET_CONFIG_GET_FIELDS);
}

QByteArray _build_set_payload(const NetConfig &c)
{
    // Filled in a plain array: writing through QByteArray::data() makes GCC's overflow
    // check misjudge the buffer's size under some optimisation levels.
    std::array<uchar, NET_CONFIG_SET_SIZE> payload {};
    uchar *f = payload.data();
    write_fields(f, c);
    // The two closing bytes are fixed by the units' protocol.
    f[NET_CONFIG_FIELDS_SIZE] = 1;
    f[NET_CONFIG_FIELDS_SIZE + 1] = 0;
    return QByteArray(reinterpret_cast<const char *>(payload.data()), NET_CONFIG_SET_SIZE);
}

QByteArray _build_get_reply(const NetConfig &config)
{
    // The array starts zeroed, so the three bytes after the validity byte are sent as 0.
    std::array<uchar, NET_CONFIG_GET_MIN_SIZE> reply {};
    reply[NET_CONFIG_GET_VALID] = NET_CONFIG_VALID;
    write_fields(reply.data() + NET_CONFIG_GET_FIELDS, config);
    return QByteArray(reinterpret_cast<const char *>(reply.data()), NET_CONFIG_GET_MIN_SIZE);
}

std::optional<NetConfig> _parse_set_payload(const QByteArray &payload)
{
    // Any size but exactly 40 is rejected, and bytes 38 and 39 are never read.
    if (payload.size() != NET_CONFIG_SET_SIZE)
        return std::nullopt;
    return read_fields(reinterpret_cast<const uchar *>(payload.constData()));
}

} // namespace protocol

NetConfig readdressed(const NetConfig &config, const Ipv4Octets &target)
{
    // Mask, broadcast and remote address are deliberately not recomputed, even when the
    // target lies in another network: only the address and its gateway change.
    NetConfig out = config;
    out.local_ip = target;
    // For a target a.b.c.d the gateway becomes a.b.c.1, whatever gateway the unit had before.
    out.gateway = { target[0], target[1], target[2], 1 };
    return out;
}
