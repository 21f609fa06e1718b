// The request-and-reply exchange against a scripted peer on loopback: the frame reading
// rules, time-outs, refused connections, and the stop flag during a long receive.
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "scripted_peer.h"
#include "worker_run.h"

#include <QMutex>
#include <QtEndian>
#include <QtTest>

// Registers std::optional<QByteArray> so data columns can carry it; an empty optional in
// "expected" means the exchange must yield no payload at all, which differs from an empty payload.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// Short enough to keep the tests quick, long enough for a loaded machine.
constexpr double SHORT_TIMEOUT_S = 0.5;
// Far beyond anything the cases need: only a hang takes this long.
constexpr qint64 STOP_BOUND_MS = 1000;

// The third argument 0 is the timestamp, so each built reply is the same byte for byte. The
// default command matches the request the tests send; passing another command shows the reader
// does not compare the reply's command with the request's.
QByteArray reply_frame(const QByteArray &payload, quint8 command = TCP_CMD_NET_CONFIG_GET)
{
    return build_tcp_packet(command, payload, 0);
}
} // namespace

// Each case runs the client side through WorkerRun while ScriptedPeer serves from the test thread.
// The cases then judge the WorkerOutcome: finished, failed, cancelled, the error text, the reply
// and the end time on _clock.
class TestExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Restarting the clock per case gives stopped_at and out.ended_at_ms the same zero point.
    void init() { _clock.start(); }
    void reply_rules_data();
    void reply_rules();
    void request_is_one_frame();
    void wrong_magic_leaves_the_rest_unread();
    void silent_peer_times_out();
    void refused_connect_fails();
    void stop_during_receive_cancels();
    void send_only_reads_nothing();
    void oversized_payload_is_refused();
    void works_on_a_thread_not_started_by_qt();

private:
    // Passed to every WorkerRun so the worker's end time and the test's readings can be
    // subtracted.
    QElapsedTimer _clock;
};

void TestExchange::reply_rules_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("dribble_ms");
    QTest::addColumn<bool>("close_after");
    QTest::addColumn<std::optional<QByteArray>>("expected");

    const QByteArray payload = QByteArray::fromHex("01 02 03 04 05 06");
    const QByteArray frame = reply_frame(payload);
    // The header starts with four magic bytes (55 aa 55 aa, as header_round_trip shows), so
    // changing byte 3 breaks only the last of them.
    QByteArray bad_magic = frame;
    bad_magic[3] = '\xAB';
    QByteArray bad_crc = frame;
    // The CRC is the last two bytes; XOR with a nonzero mask always changes the first of them, yet
    // the row still expects the payload, so the reader does not check the CRC.
    bad_crc[bad_crc.size() - 2] = char(bad_crc.at(bad_crc.size() - 2) ^ 0x5A);
    // An empty optional: the exchange must report no reply.
    const std::optional<QByteArray> none;

    // Rows that keep the connection open show the reader stops at the frame's end.
    QTest::newRow("payload") << frame << 0 << false << std::make_optional(payload);
    // 0x77 differs from the GET command that was sent, and the payload is still returned.
    QTest::newRow("reply to another command")
        << reply_frame(payload, 0x77) << 0 << false << std::make_optional(payload);
    QTest::newRow("wrong magic, valid payload follows") << bad_magic << 0 << false << none;
    // A zero length gives an empty payload, not an absent reply.
    QTest::newRow("length 0") << reply_frame(QByteArray()) << 0 << false
                              << std::make_optional(QByteArray());
    QTest::newRow("wrong CRC accepted") << bad_crc << 0 << false << std::make_optional(payload);
    QTest::newRow("closed at once") << QByteArray() << 0 << true << none;
    // Nine bytes is short of the 14-byte header, so nothing can be read.
    QTest::newRow("closed during the header") << frame.left(9) << 0 << true << none;
    // 14 header bytes plus 4 payload bytes: the reader returns the 4 bytes it got rather than
    // nothing.
    QTest::newRow("closed during the payload")
        << frame.left(14 + 4) << 0 << true << std::make_optional(payload.left(4));
    // Only the last CRC byte is missing; the full payload was already read, so it is returned.
    QTest::newRow("closed during the CRC")
        << frame.left(frame.size() - 1) << 0 << true << std::make_optional(payload);
    // 22 bytes, 40 ms apart: far longer in all than the time-out, which bounds each
    // receive and not the exchange.
    QTest::newRow("dribbled a byte at a time")
        << frame << 40 << false << std::make_optional(payload);
}

void TestExchange::reply_rules()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, dribble_ms);
    QFETCH(bool, close_after);
    QFETCH(std::optional<QByteArray>, expected);

    ScriptedPeer peer;
    peer.reply = reply;
    peer.dribble_ms = dribble_ms;
    peer.close_after = close_after;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    // Written on the worker thread and read only after outcome() has returned.
    double timeout_after = 0;
    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            auto r = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), SHORT_TIMEOUT_S);
            // Read after the exchange to show the per-call time-out is left on the connection.
            timeout_after = conn.timeout();
            return r;
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the exchange hung");
    QVERIFY2(!out.failed, qPrintable(out.error));
    // Presence is compared first so a missing reply is never dereferenced below.
    QCOMPARE(out.reply.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(out.reply->toHex(' '), expected->toHex(' '));
    QCOMPARE(timeout_after, SHORT_TIMEOUT_S); // stays set on the connection
}

void TestExchange::request_is_one_frame()
{
    ScriptedPeer peer;
    peer.reply = reply_frame(QByteArray(1, '\0'));
    QVERIFY(peer.listen());
    const quint16 port = peer.port();
    const QByteArray payload(40, '\x42');

    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            return tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET, payload);
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished && !out.failed, qPrintable(out.error));

    const QByteArray got = peer.received();
    // 14 header bytes + 40 payload bytes + 2 CRC bytes = 56, so the client sent one frame and
    // nothing more.
    QCOMPARE(got.size(), 56);
    QCOMPARE(got.left(6).toHex(' '), QByteArray("55 aa 55 aa 01 31"));
    // The payload length is a little-endian 16-bit field at offset 6.
    QCOMPARE(int(qFromLittleEndian<quint16>(got.constData() + 6)), 40);
    // Offset 12 is the sequence field, which a built packet sets to 1.
    QCOMPARE(int(qFromLittleEndian<quint16>(got.constData() + 12)), 1);
    QCOMPARE(got.mid(14, 40), payload);
    // The CRC covers all 54 bytes before it and is stored little-endian.
    QCOMPARE(qFromLittleEndian<quint16>(got.constData() + 54), crc16(got.left(54)));
}

void TestExchange::wrong_magic_leaves_the_rest_unread()
{
    ScriptedPeer peer;
    QByteArray bad = reply_frame(QByteArray("PAYLOAD"));
    // Zeroing the first byte breaks the magic while the rest of the frame stays intact.
    bad[0] = '\0';
    peer.reply = bad;
    peer.close_after = true;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    QByteArray rest;
    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            auto r = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), SHORT_TIMEOUT_S);
            // Reads until recv_some returns nothing, which here happens once the peer closes after
            // its reply.
            for (QByteArray part; !(part = conn.recv_some(64)).isEmpty();)
                rest += part;
            return r;
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished && !out.failed, qPrintable(out.error));
    QVERIFY(!out.reply.has_value());
    // The rest starts at offset 14: the reader consumed the header, found the bad magic, and read
    // none of the payload or CRC.
    QCOMPARE(rest, bad.mid(14));
}

void TestExchange::silent_peer_times_out()
{
    ScriptedPeer peer;
    peer.answer = false;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            // 0.3 s also appears in the expected error text, so the message reports the time-out
            // that was passed.
            return tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), 0.3);
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the exchange hung");
    QVERIFY2(out.failed && !out.cancelled, qPrintable(out.error));
    QCOMPARE(
        out.error, QStringLiteral("Receive from 127.0.0.1:%1 timed out after 0.3 s").arg(port));
}

void TestExchange::refused_connect_fails()
{
    // The probe server closes at the end of the block, leaving a port that refuses connections.
    quint16 port = 0;
    {
        // A port that was just free: nothing listens there any more.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            // Only the constructor runs, so the failure in the outcome must come from connecting.
            return std::optional<QByteArray>();
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the connect hung");
    QVERIFY(out.failed && !out.cancelled);
    QCOMPARE(out.error,
        QStringLiteral("Connection to 127.0.0.1:%1 failed: Connection refused").arg(port));
}

void TestExchange::stop_during_receive_cancels()
{
    ScriptedPeer peer;
    peer.answer = false;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();
    // Passed to the connection; request_stop() on the test thread is what must end the 5 s wait
    // early.
    StopToken stop;

    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port, &stop);
            return tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET); // the full 5 s time-out
        },
        _clock);
    QTRY_VERIFY(peer.request_complete()); // the worker now waits for the reply
    // Read before request_stop() so the bound covers the whole cancellation.
    const qint64 stopped_at = _clock.elapsed();
    stop.request_stop();
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the exchange hung");
    QVERIFY2(out.cancelled, qPrintable(out.error));
    QVERIFY2(out.ended_at_ms - stopped_at < STOP_BOUND_MS,
        qPrintable(QStringLiteral("ended %1 ms after the stop").arg(out.ended_at_ms - stopped_at)));
    // The cancelled connection must also be closed, not just abandoned.
    QTRY_VERIFY2(peer.peer_gone(), "the connection was not closed");
}

void TestExchange::send_only_reads_nothing()
{
    ScriptedPeer peer;
    // The peer never replies, so finishing without an error shows tcp_send_only does not wait for
    // an answer.
    peer.answer = false;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            tcp_send_only(conn, TCP_CMD_RESET_DEVICE);
            return std::optional<QByteArray>();
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished && !out.failed, qPrintable(out.error));
    QTRY_VERIFY(peer.peer_gone());
    // A frame with no payload is 14 header bytes plus 2 CRC bytes = 16.
    QCOMPARE(peer.received().size(), 16);
    QCOMPARE(int(quint8(peer.received().at(5))), int(TCP_CMD_RESET_DEVICE));
}

void TestExchange::oversized_payload_is_refused()
{
    ScriptedPeer peer;
    peer.answer = false;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    WorkerRun run(
        [&] {
            CommandConnection conn(QStringLiteral("127.0.0.1"), port);
            // The length field is 16 bits wide, so 65536 cannot be encoded; the largest it holds
            // is 65535.
            return tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET, QByteArray(65536, 'x'));
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the exchange hung");
    QVERIFY2(out.failed && out.error.contains(QLatin1String("65536")), qPrintable(out.error));
    QTRY_VERIFY(peer.peer_gone());
    // The refusal happens before any byte is written, although the connection was opened and then
    // closed.
    QCOMPARE(peer.received(), QByteArray());
}

namespace {
// Filled from whichever thread logs.
QMutex g_warnings_lock;
// Guarded by g_warnings_lock, since the worker thread may log while the test thread reads.
QStringList g_warnings;
void collect_warnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Debug and info output is dropped; warnings and worse are collected.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QMutexLocker locker(&g_warnings_lock);
    g_warnings << text;
}
} // namespace

void TestExchange::works_on_a_thread_not_started_by_qt()
{
    ScriptedPeer peer;
    peer.reply = reply_frame(QByteArray("ok"));
    QVERIFY(peer.listen());
    const quint16 port = peer.port();

    // Cleared before the handler is installed so earlier cases cannot leave entries.
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_warnings);
    // Declared outside the block so run can end inside it while its result is kept.
    WorkerOutcome out;
    {
        // Ending run inside the block means anything logged while it is torn down is still caught
        // by collect_warnings.
        WorkerRun run(
            [&] {
                CommandConnection conn(QStringLiteral("127.0.0.1"), port);
                return tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET);
            },
            _clock, WorkerThread::Adopted);
        out = run.outcome();
    }
    qInstallMessageHandler(previous);
    QVERIFY2(out.finished && !out.failed, qPrintable(out.error));
    QCOMPARE(out.reply, std::make_optional(QByteArray("ok")));
    // The lock covers the read as well, as the handler may still be called from another thread.
    QMutexLocker locker(&g_warnings_lock);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

// Builds a main with a QCoreApplication, so the sockets and timers of ScriptedPeer have an event
// loop without a GUI.
QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
