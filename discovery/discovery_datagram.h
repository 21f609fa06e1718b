#pragma once

// The discovery datagrams: the 8-byte request the tool broadcasts and the unit's reply,
// little-endian. Pure functions over bytes; no sockets here.

#include "discovery/device_info.h"

#include <QByteArray>
#include <QString>

#include <optional>

constexpr quint32 DISCOVERY_MAGIC = 0x4C444152u; // on the wire 52 41 44 4C
constexpr quint16 DISCOVERY_PORT = 8082; // local port the tool receives replies on
constexpr quint16 DISCOVERY_SEND_PORT = 5000; // units' port the requests go to
constexpr quint8 DISCOVERY_TYPE_REQUEST = 1;
constexpr quint8 DISCOVERY_TYPE_REPLY = 2;
constexpr int DISCOVERY_REPLY_MIN_SIZE = 74;
constexpr int DISCOVERY_REPLY_PART_NUMBER_SIZE = 106; // a reply this long carries a part number
constexpr int DISCOVERY_MAX_DATAGRAM = 4096; // the most read of one datagram

// DiscoveryRequest: magic, version 1, type 1, sequence 1.
QByteArray discovery_request_bytes();

// The record described by a reply, without last_seen/first_seen; nothing when the
// datagram is not a valid reply. Never fails.
std::optional<DeviceInfo> parse_discovery_response(
    const QByteArray &data, const QString &sender_ip);

// UTF-8 with invalid sequences dropped, then NULs removed from both ends only.
QString decode_reply_text(const char *data, int size);

// "10.10.10.11": each octet in decimal, as many as given.
QString ip_to_str(const quint8 *octets, int count);
inline QString ip_to_str(const QByteArray &octets)
{
    return ip_to_str(reinterpret_cast<const quint8 *>(octets.constData()), octets.size());
}
// "00:1A:2B:3C:4D:5E": upper-case hex pairs, as many as given.
QString mac_to_str(const quint8 *octets, int count);
inline QString mac_to_str(const QByteArray &octets)
{
    return mac_to_str(reinterpret_cast<const quint8 *>(octets.constData()), octets.size());
}
