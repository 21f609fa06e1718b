/*
 * Encodes the units' command frames. FrameHeader lays out the 14 header bytes little-endian, the
 * payload follows, and a CRC-16 over both is appended low byte first. The CRC uses a 256-entry
 * table built at compile time, so crc16 costs one lookup per byte. The overload without a
 * timestamp stamps the frame with the current wall clock.
 */
#include "protocol/frame.h"

#include <QDateTime>
#include <QtEndian>

#include <array>

namespace {
// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR), one table
// lookup per byte instead of eight shifts.
constexpr std::array<quint16, 256> make_crc_table()
{
    std::array<quint16, 256> table {};
    for (int i = 0; i < 256; ++i) {
        // Each entry is the register after byte value i is shifted through eight steps; e.g. for i
        // = 1 the low bit is set, so the first step gives 0 ^ 0xA001 = 0xA001.
        quint16 crc = static_cast<quint16>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}
constexpr std::array<quint16, 256> CRC_TABLE = make_crc_table();
} // namespace

quint16 crc16(const char *data, qsizetype size)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        // The register's low byte XOR the data byte selects the entry, while its high byte shifts
        // down to be combined with it.
        const quint8 index = static_cast<quint8>(crc ^ static_cast<quint8>(data[i]));
        crc = static_cast<quint16>((crc >> 8) ^ CRC_TABLE[index]);
    }
    return crc;
}

QByteArray FrameHeader::to_bytes() const
{
    QByteArray out(SIZE, Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(magic, p);
    p[4] = version;
    p[5] = command;
    qToLittleEndian<quint16>(length, p + 6);
    qToLittleEndian<quint32>(timestamp, p + 8);
    qToLittleEndian<quint16>(sequence, p + 12);
    return out;
}

FrameHeader FrameHeader::from_bytes(const char *data)
{
    const uchar *p = reinterpret_cast<const uchar *>(data);
    FrameHeader h;
    h.magic = qFromLittleEndian<quint32>(p);
    h.version = p[4];
    h.command = p[5];
    h.length = qFromLittleEndian<quint16>(p + 6);
    h.timestamp = qFromLittleEndian<quint32>(p + 8);
    h.sequence = qFromLittleEndian<quint16>(p + 12);
    return h;
}

quint32 frame_timestamp_now()
{
    // Keeping only the low 32 bits makes the value wrap about every 49.7 days (2^32 ms).
    return static_cast<quint32>(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()));
}

QByteArray build_tcp_packet(quint8 command, const QByteArray &payload)
{
    return build_tcp_packet(command, payload, frame_timestamp_now());
}

QByteArray build_tcp_packet(quint8 command, const QByteArray &payload, quint32 timestamp)
{
    Q_ASSERT(payload.size() <= 0xFFFF);
    FrameHeader header;
    header.command = command;
    header.length = static_cast<quint16>(payload.size());
    header.timestamp = timestamp;
    QByteArray frame = header.to_bytes();
    // Reserving the final size lets the payload and the two CRC bytes be appended without
    // reallocating.
    frame.reserve(FrameHeader::SIZE + payload.size() + FrameHeader::CRC_SIZE);
    frame += payload;
    const quint16 crc = crc16(frame);
    // The CRC covers header and payload only and goes out low byte first, like the header's
    // fields.
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}
