#pragma once

// The fields of a unit's record as people read them: the plain name each is shown under,
// its NetConfig name (the key of the headless program's JSON) and its value as text
// (addresses dotted, the MAC upper case with colons, numbers in decimal). One table for
// the window, the headless program and the provisioning record.

#include "protocol/net_config.h"

#include <QString>
#include <QVector>

enum class NetField {
    LocalIp,
    Subnet,
    Gateway,
    Broadcast,
    RemoteIp,
    Mac,
    TcpPort,
    UdpPort,
    RemoteUdpPort,
    DiscoveryPort,
    BroadcastPort,
    ConfigSource,
    UseFlashConfig,
};

// Every field, in the order they are shown: the unit's own address settings, where the
// record says it sends to, its identity, its ports, then the two flags.
const QVector<NetField> &net_fields();

QString net_field_key(NetField field); // "local_ip", "remote_udp_port", ...
QString net_field_label(NetField field); // "address", "remote UDP port", ...
bool net_field_is_number(NetField field); // ports and flags
QString net_field_text(const NetConfig &config, NetField field);

// Dotted decimal of four octets.
QString ipv4_text(const Ipv4Octets &octets);
