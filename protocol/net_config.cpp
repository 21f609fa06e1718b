#include "protocol/net_config.h"

#include <QtEndian>

#include <algorithm>

namespace {
// Offsets in the GET reply; the SET payload has the same fields GET_FIELDS bytes earlier,
// without the validity byte and the three bytes after it.
constexpr int GET_VALID = 0;
constexpr int GET_FIELDS = 4;
constexpr quint8 CONFIG_VALID = 1;

// Field offsets within the shared field block.
constexpr int LOCAL_IP = 0;
constexpr int GATEWAY = 4;
constexpr int SUBNET = 8;
constexpr int BROADCAST = 12;
constexpr int REMOTE_IP = 16;
constexpr int MAC = 20;
constexpr int TCP_PORT = 26;
constexpr int UDP_PORT = 28;
constexpr int REMOTE_UDP_PORT = 30;
constexpr int DISCOVERY_PORT = 32;
constexpr int BROADCAST_PORT = 34;
constexpr int CONFIG_SOURCE = 36;
constexpr int USE_FLASH_CONFIG = 37;
constexpr int FIELDS_SIZE = 38;
static_assert(GET_FIELDS + FIELDS_SIZE == NET_CONFIG_GET_MIN_SIZE, "GET layout");
static_assert(FIELDS_SIZE + 2 == NET_CONFIG_SET_SIZE, "SET layout");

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

bool operator==(const NetConfig &a, const NetConfig &b)
{
    return a.local_ip == b.local_ip && a.gateway == b.gateway && a.subnet == b.subnet
        && a.broadcast == b.broadcast && a.remote_ip == b.remote_ip && a.mac == b.mac
        && a.tcp_port == b.tcp_port && a.udp_port == b.udp_port
        && a.remote_udp_port == b.remote_udp_port && a.discovery_port == b.discovery_port
        && a.broadcast_port == b.broadcast_port && a.config_source == b.config_source
        && a.use_flash_config == b.use_flash_config;
}

std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &reply)
{
    if (!reply || reply->size() < NET_CONFIG_GET_MIN_SIZE)
        return std::nullopt;
    const uchar *raw = reinterpret_cast<const uchar *>(reply->constData());
    if (raw[GET_VALID] != CONFIG_VALID)
        return std::nullopt;
    const uchar *f = raw + GET_FIELDS;
    NetConfig c;
    c.local_ip = octets_at<4>(f + LOCAL_IP);
    c.gateway = octets_at<4>(f + GATEWAY);
    c.subnet = octets_at<4>(f + SUBNET);
    c.broadcast = octets_at<4>(f + BROADCAST);
    c.remote_ip = octets_at<4>(f + REMOTE_IP);
    c.mac = octets_at<6>(f + MAC);
    c.tcp_port = qFromLittleEndian<quint16>(f + TCP_PORT);
    c.udp_port = qFromLittleEndian<quint16>(f + UDP_PORT);
    c.remote_udp_port = qFromLittleEndian<quint16>(f + REMOTE_UDP_PORT);
    c.discovery_port = qFromLittleEndian<quint16>(f + DISCOVERY_PORT);
    c.broadcast_port = qFromLittleEndian<quint16>(f + BROADCAST_PORT);
    c.config_source = f[CONFIG_SOURCE];
    c.use_flash_config = f[USE_FLASH_CONFIG];
    return c;
}

QByteArray _build_set_payload(const NetConfig &c)
{
    // Filled in a plain array: writing through QByteArray::data() makes GCC's overflow
    // check misjudge the buffer's size under some optimisation levels.
    std::array<uchar, NET_CONFIG_SET_SIZE> payload {};
    uchar *f = payload.data();
    put_octets(f + LOCAL_IP, c.local_ip);
    put_octets(f + GATEWAY, c.gateway);
    put_octets(f + SUBNET, c.subnet);
    put_octets(f + BROADCAST, c.broadcast);
    put_octets(f + REMOTE_IP, c.remote_ip);
    put_octets(f + MAC, c.mac);
    qToLittleEndian<quint16>(c.tcp_port, f + TCP_PORT);
    qToLittleEndian<quint16>(c.udp_port, f + UDP_PORT);
    qToLittleEndian<quint16>(c.remote_udp_port, f + REMOTE_UDP_PORT);
    qToLittleEndian<quint16>(c.discovery_port, f + DISCOVERY_PORT);
    qToLittleEndian<quint16>(c.broadcast_port, f + BROADCAST_PORT);
    f[CONFIG_SOURCE] = c.config_source;
    f[USE_FLASH_CONFIG] = c.use_flash_config;
    // The two closing bytes are fixed by the units' protocol.
    f[FIELDS_SIZE] = 1;
    f[FIELDS_SIZE + 1] = 0;
    return QByteArray(reinterpret_cast<const char *>(payload.data()), NET_CONFIG_SET_SIZE);
}

NetConfig readdressed(const NetConfig &config, const Ipv4Octets &target)
{
    // Mask, broadcast and remote address are deliberately not recomputed, even when the
    // target lies in another network: only the address and its gateway change.
    NetConfig out = config;
    out.local_ip = target;
    out.gateway = { target[0], target[1], target[2], 1 };
    return out;
}
