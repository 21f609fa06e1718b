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
constexpr int DISCOVERY_MAX_DATAGRAM = 4096; // the most read of one datagram

// Layout of both datagrams' first 8 bytes: magic, version, type, sequence.
constexpr int DISCOVERY_MAGIC_AT = 0;
constexpr int DISCOVERY_VERSION_AT = 4;
constexpr int DISCOVERY_TYPE_AT = 5;
constexpr int DISCOVERY_SEQUENCE_AT = 6;
constexpr int DISCOVERY_REQUEST_SIZE = 8;
constexpr quint8 DISCOVERY_VERSION = 1;
// The reply's fields after those 8 bytes; texts are UTF-8, NUL-padded to their size.
constexpr int DISCOVERY_PRODUCT_NAME_AT = 8;
constexpr int DISCOVERY_PRODUCT_MODEL_AT = 24;
constexpr int DISCOVERY_SERIAL_AT = 40;
constexpr int DISCOVERY_TEXT_SIZE = 16; // name, model and serial number each
constexpr int DISCOVERY_IP_AT = 56;
constexpr int DISCOVERY_MAC_AT = 60;
constexpr int DISCOVERY_TCP_PORT_AT = 66;
constexpr int DISCOVERY_UDP_PORT_AT = 68; // read by the layout, not used by the tool
constexpr int DISCOVERY_FIRMWARE_AT = 70; // four version numbers, one byte each
constexpr int DISCOVERY_REPLY_MIN_SIZE = 74;
constexpr int DISCOVERY_PART_NUMBER_AT = 74;
constexpr int DISCOVERY_PART_NUMBER_SIZE = 32;
// A reply this long carries a part number.
constexpr int DISCOVERY_REPLY_PART_NUMBER_SIZE
    = DISCOVERY_PART_NUMBER_AT + DISCOVERY_PART_NUMBER_SIZE;
static_assert(DISCOVERY_PRODUCT_MODEL_AT == DISCOVERY_PRODUCT_NAME_AT + DISCOVERY_TEXT_SIZE
        && DISCOVERY_SERIAL_AT == DISCOVERY_PRODUCT_MODEL_AT + DISCOVERY_TEXT_SIZE
        && DISCOVERY_IP_AT == DISCOVERY_SERIAL_AT + DISCOVERY_TEXT_SIZE
        && DISCOVERY_REPLY_MIN_SIZE == DISCOVERY_FIRMWARE_AT + 4
        && DISCOVERY_REPLY_PART_NUMBER_SIZE == 106,
    "discovery reply layout");

// DiscoveryRequest: magic, version 1, type 1, sequence 1.
QByteArray discovery_request_bytes();

// The record described by a reply, without last_seen/first_seen; nothing when the
// datagram is not a valid reply. Never fails.
std::optional<DeviceInfo> parse_discovery_response(
    const QByteArray &data, const QString &sender_ip);

// UTF-8 with invalid sequences dropped, then NULs removed from both ends only.
QString decode_reply_text(const char *data, int size);

// An IPv4 address written as exactly four decimal fields 0..255 (at most three digits
// each, nothing else), first octet highest; no name lookup. Used for the subnet text and
// by the simulator.
std::optional<quint32> parse_ipv4_strict(const QString &text);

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
