/*
 * Maps each NetField to its JSON key and its shown label through one table indexed by the enum's
 * value, so the table's rows must stay in the enum's order. net_fields lists the fields in that
 * same order and is built once, on the first call. net_field_text turns one field of a NetConfig
 * into text: addresses through ipv4_text, the MAC through mac_to_str, and ports and flags as
 * decimal numbers. The window, the headless program and the record all take their names and texts
 * from here.
 */
#include "assignment/net_config_fields.h"

#include "discovery/discovery_datagram.h"

namespace {
struct FieldName
{
    NetField field;
    const char *key;
    const char *label;
};

// In the order of NetField.
const FieldName NAMES[] = {
    { NetField::LocalIp, "local_ip", "address" },
    { NetField::Subnet, "subnet", "mask" },
    { NetField::Gateway, "gateway", "gateway" },
    { NetField::Broadcast, "broadcast", "broadcast" },
    { NetField::RemoteIp, "remote_ip", "remote address" },
    { NetField::Mac, "mac", "MAC" },
    { NetField::TcpPort, "tcp_port", "command port" },
    { NetField::UdpPort, "udp_port", "UDP port" },
    { NetField::RemoteUdpPort, "remote_udp_port", "remote UDP port" },
    { NetField::DiscoveryPort, "discovery_port", "discovery port" },
    { NetField::BroadcastPort, "broadcast_port", "broadcast port" },
    { NetField::ConfigSource, "config_source", "config source" },
    { NetField::UseFlashConfig, "use_flash_config", "flash config flag" },
};

const FieldName &name_of(NetField field)
{
    // Indexes directly by the enum's integer value, so a row out of order would give another
    // field's names.
    return NAMES[static_cast<int>(field)];
}
} // namespace

const QVector<NetField> &net_fields()
{
    // A function-local static, filled once on the first call in the table's order.
    static const QVector<NetField> fields = [] {
        QVector<NetField> out;
        for (const FieldName &n : NAMES)
            out << n.field;
        return out;
    }();
    return fields;
}

QString net_field_key(NetField field)
{
    return QString::fromLatin1(name_of(field).key);
}

QString net_field_label(NetField field)
{
    return QString::fromLatin1(name_of(field).label);
}

bool net_field_is_number(NetField field)
{
    // This holds only because every field from TcpPort on is a port or a flag; a field added after
    // TcpPort that is not a number would be counted as one.
    return field >= NetField::TcpPort;
}

QString ipv4_text(const Ipv4Octets &octets)
{
    return ip_to_str(octets.data(), int(octets.size()));
}

QString net_field_text(const NetConfig &config, NetField field)
{
    switch (field) {
    case NetField::LocalIp:
        return ipv4_text(config.local_ip);
    case NetField::Subnet:
        return ipv4_text(config.subnet);
    case NetField::Gateway:
        return ipv4_text(config.gateway);
    case NetField::Broadcast:
        return ipv4_text(config.broadcast);
    case NetField::RemoteIp:
        return ipv4_text(config.remote_ip);
    case NetField::Mac:
        return mac_to_str(config.mac.data(), int(config.mac.size()));
    case NetField::TcpPort:
        return QString::number(config.tcp_port);
    case NetField::UdpPort:
        return QString::number(config.udp_port);
    case NetField::RemoteUdpPort:
        return QString::number(config.remote_udp_port);
    case NetField::DiscoveryPort:
        return QString::number(config.discovery_port);
    case NetField::BroadcastPort:
        return QString::number(config.broadcast_port);
    case NetField::ConfigSource:
        return QString::number(config.config_source);
    case NetField::UseFlashConfig:
        return QString::number(config.use_flash_config);
    }
    return QString();
}
