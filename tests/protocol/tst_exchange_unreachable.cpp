// Connecting to a unit that never answers (10.10.99.99 in the test's private network
// namespace): the connect time-out, and the stop flag in the middle of the connect.
#include "protocol/exchange.h"
#include "worker_run.h"

#include <QFile>
#include <QtTest>

namespace {
const QString SILENT_HOST = QStringLiteral("10.10.99.99");
constexpr quint16 PORT = 6000;
constexpr qint64 STOP_BOUND_MS = 1000; // only a hang takes this long

// True while this namespace has a connect to the silent host under way.
bool syn_sent_to_silent_host()
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    // rem_address is the IPv4 address in host (little-endian) order, then the port;
    // state 02 is SYN_SENT.
    const QByteArray remote = QByteArray("63630A0A:") + QByteArray::number(PORT, 16).toUpper();
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f.at(2) == remote && f.at(3) == "02")
            return true;
    }
    return false;
}
} // namespace

class TestExchangeUnreachable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { _clock.start(); }
    void connect_times_out();
    void stop_during_connect_cancels();

private:
    QElapsedTimer _clock;
};

void TestExchangeUnreachable::connect_times_out()
{
    WorkerRun run(
        [&] {
            CommandConnection conn(SILENT_HOST, PORT, nullptr, 0.3);
            return std::optional<QByteArray>();
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the connect hung");
    QVERIFY2(out.failed && !out.cancelled, qPrintable(out.error));
    QCOMPARE(out.error, QStringLiteral("Connection to 10.10.99.99:6000 timed out after 0.3 s"));
    QVERIFY2(!syn_sent_to_silent_host(), "the attempt was left behind");
}

void TestExchangeUnreachable::stop_during_connect_cancels()
{
    StopToken stop;
    WorkerRun run(
        [&] {
            CommandConnection conn(SILENT_HOST, PORT, &stop); // the full 5 s time-out
            return std::optional<QByteArray>();
        },
        _clock);
    QTRY_VERIFY(syn_sent_to_silent_host());
    const qint64 stopped_at = _clock.elapsed();
    stop.request_stop();
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the connect hung");
    QVERIFY2(out.cancelled, qPrintable(out.error));
    QVERIFY2(out.ended_at_ms - stopped_at < STOP_BOUND_MS,
        qPrintable(QStringLiteral("ended %1 ms after the stop").arg(out.ended_at_ms - stopped_at)));
    QVERIFY2(!syn_sent_to_silent_host(), "the attempt was left behind");
}

QTEST_GUILESS_MAIN(TestExchangeUnreachable)
#include "tst_exchange_unreachable.moc"
