// Checksum and frame vectors: CRC-16/MODBUS check values, a GET frame byte for byte,
// frame lengths and the timestamp field.
#include "protocol/frame.h"

#include <QDateTime>
#include <QtEndian>
#include <QtTest>

// Checks the CRC, the packet builder and the header codec with no network involved.
class TestFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crc_data();
    void crc();
    void frame_bytes_data();
    void frame_bytes();
    void header_round_trip();
    void timestamp_is_low_32_bits_of_ms_clock();
};

void TestFrame::crc_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expected");

    QTest::newRow("check value 123456789") << QByteArray("123456789") << 0x4B37;
    QTest::newRow("abc") << QByteArray("abc") << 0x5749;
    // With no input bytes the CRC returns its start value 0xFFFF unchanged.
    QTest::newRow("empty is the start value") << QByteArray() << 0xFFFF;
}

void TestFrame::crc()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expected);
    QCOMPARE(int(crc16(input)), expected);
}

void TestFrame::frame_bytes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    // An empty expected value leaves only the field-by-field checks below.
    QTest::addColumn<QByteArray>("expected"); // empty: check structure only

    // Timestamp 0 fixes every byte, including the CRC, so the frame can be compared exactly.
    QTest::newRow("GET at timestamp 0")
        << int(TCP_CMD_NET_CONFIG_GET) << QByteArray()
        << QByteArray::fromHex("55AA55AA 01 30 0000 00000000 0100 8DBD");
    QTest::newRow("RESET, no payload") << int(TCP_CMD_RESET_DEVICE) << QByteArray() << QByteArray();
    QTest::newRow("SET with 40 bytes")
        << int(TCP_CMD_NET_CONFIG_SET) << QByteArray(40, '\x5A') << QByteArray();
}

void TestFrame::frame_bytes()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);

    // The third argument 0 is the timestamp, which keeps the expected vector reproducible.
    const QByteArray frame = build_tcp_packet(quint8(command), payload, 0);
    if (!expected.isEmpty())
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    // 16 = 14-byte header + 2-byte CRC; e.g. 40 payload bytes give 56.
    QCOMPARE(frame.size(), 16 + payload.size());
    const uchar *p = reinterpret_cast<const uchar *>(frame.constData());
    // The four magic bytes, read as one little-endian 32-bit value, equal TCP_PROTOCOL_HEADER.
    QCOMPARE(qFromLittleEndian<quint32>(p), TCP_PROTOCOL_HEADER);
    QCOMPARE(int(p[4]), 1);
    QCOMPARE(int(p[5]), command);
    QCOMPARE(int(qFromLittleEndian<quint16>(p + 6)), payload.size());
    QCOMPARE(int(qFromLittleEndian<quint16>(p + 12)), 1);
    QCOMPARE(frame.mid(14, payload.size()), payload);
    // The CRC sits in the last two bytes, little-endian, and covers everything before it.
    const quint16 crc = qFromLittleEndian<quint16>(p + frame.size() - 2);
    QCOMPARE(crc, crc16(frame.left(frame.size() - 2)));
}

void TestFrame::header_round_trip()
{
    // Each field gets distinct bytes so a swapped byte order changes the output; e.g. length
    // 0xBEEF must appear as "ef be".
    FrameHeader h;
    h.command = 0x31;
    h.length = 0xBEEF;
    h.timestamp = 0x12345678;
    h.sequence = 0x0102;
    const QByteArray bytes = h.to_bytes();
    QCOMPARE(bytes.toHex(' '), QByteArray("55 aa 55 aa 01 31 ef be 78 56 34 12 02 01"));
    const FrameHeader back = FrameHeader::from_bytes(bytes.constData());
    QCOMPARE(back.magic, h.magic);
    QCOMPARE(back.command, h.command);
    QCOMPARE(back.length, h.length);
    QCOMPARE(back.timestamp, h.timestamp);
    QCOMPARE(back.sequence, h.sequence);
}

void TestFrame::timestamp_is_low_32_bits_of_ms_clock()
{
    // The clock passed 2^32 ms in 1970, so the low 32 bits differ from the full value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // Without a timestamp argument the builder stamps the frame from the current clock.
    const QByteArray frame = build_tcp_packet(TCP_CMD_NET_CONFIG_GET);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Makes sure truncation to 32 bits really drops high bits.
    QVERIFY(before > 0xFFFFFFFFLL);

    // The timestamp is the little-endian 32-bit field at offset 8.
    const quint32 stamp = qFromLittleEndian<quint32>(frame.constData() + 8);
    // E.g. low_before 0xFFFFFFF0 and stamp 0x00000005 give quint32(stamp - low_before) = 21, which
    // passes.
    const quint32 low_before = quint32(quint64(before));
    // Unsigned distance, so a wrap of the low bits between the readings still passes.
    QVERIFY2(quint32(stamp - low_before) <= quint32(after - before),
        qPrintable(QStringLiteral("stamp %1, clock %2..%3").arg(stamp).arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
