#pragma once

// A unit's network configuration as carried by NET_CONFIG_GET (reply) and NET_CONFIG_SET
// (request). Pure functions over bytes; 16-bit fields little-endian.

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

#include <array>
#include <optional>

using Ipv4Octets = std::array<quint8, 4>; // first octet first

// A plain value: queued signals copy it between threads.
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

// A GET reply shorter than this cannot be read; bytes from here on are ignored.
constexpr int NET_CONFIG_GET_MIN_SIZE = 42;
constexpr int NET_CONFIG_SET_SIZE = 40;

// The record in a GET reply; nothing when there was no reply, the payload is too short
// or its validity byte is not 1.
std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &reply);
// The 40-byte SET payload: the fields in order, then the bytes 1 and 0.
QByteArray _build_set_payload(const NetConfig &config);
// The record with local_ip = target and gateway = target's first three octets and 1;
// everything else, mask and broadcast included, as read from the unit.
NetConfig readdressed(const NetConfig &config, const Ipv4Octets &target);

Q_DECLARE_METATYPE(NetConfig)
