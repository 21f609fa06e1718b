#pragma once

// Command frames of the units' TCP protocol: a 14-byte header, the payload, and a
// CRC-16/MODBUS over header and payload, all little-endian. Pure functions over bytes.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

constexpr quint32 TCP_PROTOCOL_HEADER = 0xAA55AA55u; // on the wire 55 AA 55 AA
constexpr quint8 TCP_PROTOCOL_VERSION = 1;
constexpr quint16 TCP_DEFAULT_PORT = 6000;

constexpr quint8 TCP_CMD_RESET_DEVICE = 7; // restart; no payload
constexpr quint8 TCP_CMD_NET_CONFIG_GET = 0x30; // read the network configuration
constexpr quint8 TCP_CMD_NET_CONFIG_SET = 0x31; // write it (40-byte payload)
constexpr quint8 TCP_CMD_NET_CONFIG_SAVE_FLASH = 0x34; // store the written one in flash

// SET and SAVE answer with at least one byte, 0 meaning success.
inline bool reply_accepted(const std::optional<QByteArray> &reply)
{
    return reply && !reply->isEmpty() && reply->at(0) == 0;
}

struct FrameHeader
{
    static constexpr int SIZE = 14;
    static constexpr int CRC_SIZE = 2;

    quint32 magic = TCP_PROTOCOL_HEADER;
    quint8 version = TCP_PROTOCOL_VERSION;
    quint8 command = 0;
    quint16 length = 0; // payload bytes
    quint32 timestamp = 0; // low 32 bits of the wall clock in ms since 1970 (UTC)
    quint16 sequence = 1;

    QByteArray to_bytes() const;
    // Decodes exactly SIZE bytes at data.
    static FrameHeader from_bytes(const char *data);
};

quint16 crc16(const char *data, qsizetype size);
inline quint16 crc16(const QByteArray &data)
{
    return crc16(data.constData(), data.size());
}

// The frame timestamp for now: wall-clock milliseconds, low 32 bits kept.
quint32 frame_timestamp_now();

// A complete frame: header (sequence 1), payload, CRC. The payload is at most 65535 bytes.
QByteArray build_tcp_packet(quint8 command, const QByteArray &payload = QByteArray());
QByteArray build_tcp_packet(quint8 command, const QByteArray &payload, quint32 timestamp);
