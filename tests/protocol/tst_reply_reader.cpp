// The reply reader on its own: how much it asks for, what it keeps unread, and what a
// cut-off, empty or foreign frame gives.
#include "protocol/frame.h"
#include "protocol/reply_reader.h"

#include <QtTest>

#include <optional>

// Lets the expected result be a data column: an absent value means the reader gives no payload at
// all, while an empty QByteArray means it gives an empty one.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
QByteArray reply_frame(const QByteArray &payload)
{
    // With the five-byte payload below this gives 21 bytes, which the rows count as a 14-byte
    // header, the payload and a 2-byte CRC.
    return build_tcp_packet(TCP_CMD_NET_CONFIG_GET, payload, 0);
}
// A header with nothing after it, so a row can claim any length up to 65535 whatever bytes follow.
QByteArray header_only(int length)
{
    FrameHeader h;
    h.length = quint16(length);
    return h.to_bytes();
}
} // namespace

class TestReplyReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
};

void TestReplyReader::read_data()
{
    QTest::addColumn<QByteArray>("stream"); // everything the peer sends, then it closes
    QTest::addColumn<int>("chunk");
    QTest::addColumn<std::optional<QByteArray>>("expected");
    QTest::addColumn<int>("consumed");

    const QByteArray payload = QByteArray::fromHex("00 11 22 33 44");
    const QByteArray frame = reply_frame(payload);
    QByteArray bad_magic = frame;
    // Only the first byte changes, so the magic no longer matches while length, payload and CRC
    // stay as built.
    bad_magic[0] = '\x54';
    QByteArray bad_crc = frame;
    // XOR with 0xFF flips every bit of the last byte, so the CRC cannot match.
    bad_crc[bad_crc.size() - 1] = char(bad_crc.back() ^ 0xFF);

    QTest::newRow("whole frame") << frame << 32 << std::make_optional(payload) << 21;
    QTest::newRow("a byte at a time") << frame << 1 << std::make_optional(payload) << 21;
    QTest::newRow("bytes after the frame stay unread")
        << QByteArray(frame + QByteArray("next")) << 32 << std::make_optional(payload) << 21;
    QTest::newRow("wrong magic, valid payload follows")
        << bad_magic << 32 << std::optional<QByteArray>() << 14;
    QTest::newRow("wrong CRC accepted") << bad_crc << 3 << std::make_optional(payload) << 21;
    QTest::newRow("length 0 ends after the CRC")
        << QByteArray(reply_frame(QByteArray()) + QByteArray("x")) << 32
        << std::make_optional(QByteArray()) << 16;
    QTest::newRow("closed before anything")
        << QByteArray() << 32 << std::optional<QByteArray>() << 0;
    QTest::newRow("closed during the header")
        << frame.left(13) << 32 << std::optional<QByteArray>() << 13;
    QTest::newRow("closed after the header")
        << frame.left(14) << 32 << std::make_optional(QByteArray()) << 14;
    QTest::newRow("closed during the payload")
        << frame.left(17) << 32 << std::make_optional(payload.left(3)) << 17;
    QTest::newRow("closed during the CRC")
        << frame.left(20) << 32 << std::make_optional(payload) << 20;
    // A chunk of 7 cuts the stream at odd places; closing after 100 payload bytes gives those 100,
    // with 14 + 100 = 114 consumed.
    QTest::newRow("largest length, cut short")
        << QByteArray(header_only(65535) + QByteArray(100, 'p')) << 7
        << std::make_optional(QByteArray(100, 'p')) << 114;
    // The reader takes 65535 bytes as the payload and the next 2 as the CRC, accepted as in the
    // wrong-CRC row.
    QTest::newRow("largest length, complete")
        << QByteArray(header_only(65535) + QByteArray(65537, 'q')) << 32
        << std::make_optional(QByteArray(65535, 'q')) << 14 + 65537;
}

void TestReplyReader::read()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(std::optional<QByteArray>, expected);
    QFETCH(int, consumed);

    ReplyReader reader;
    int pos = 0;
    while (!reader.done() && pos < stream.size()) {
        const int wanted = reader.wanted();
        QVERIFY2(wanted > 0, "a reader that is not done wants bytes");
        // The offer is capped by the chunk size and the bytes left; the reader must take exactly
        // the smaller of that and what it wanted, never more.
        const int offered = qMin(chunk, stream.size() - pos);
        const int taken = reader.feed(stream.constData() + pos, offered);
        QVERIFY2(taken == qMin(offered, wanted),
            qPrintable(QStringLiteral("offered %1, wanted %2, took %3")
                           .arg(offered)
                           .arg(wanted)
                           .arg(taken)));
        pos += taken;
    }
    // A stream that runs out before the reader is done stands for the peer closing; peer_closed
    // must then finish it.
    if (!reader.done())
        reader.peer_closed();
    QVERIFY(reader.done());
    QCOMPARE(reader.wanted(), 0);
    QCOMPARE(pos, consumed);
    QCOMPARE(reader.result().has_value(), expected.has_value());
    if (expected)
        QCOMPARE(reader.result()->toHex(), expected->toHex());
    QCOMPARE(reader.feed("z", 1), 0);
}

QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_reply_reader.moc"
