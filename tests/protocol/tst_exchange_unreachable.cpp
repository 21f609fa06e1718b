// Connecting to a unit that never answers (10.10.99.99 in the test's private network
// namespace): the connect time-out, and the stop flag in the middle of the connect.
#include "protocol/exchange.h"
#include "support/unreachable_unit.h"
#include "worker_run.h"

#include <QtTest>

namespace {
constexpr quint16 PORT = 6000;
constexpr qint64 STOP_BOUND_MS = 1000; // only a hang takes this long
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
            CommandConnection conn(UNREACHABLE_IP, PORT, nullptr, 0.3);
            return std::optional<QByteArray>();
        },
        _clock);
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the connect hung");
    QVERIFY2(out.failed && !out.cancelled, qPrintable(out.error));
    QCOMPARE(out.error, QStringLiteral("Connection to 10.10.99.99:6000 timed out after 0.3 s"));
    QVERIFY2(!connect_to_unreachable_under_way(PORT), "the attempt was left behind");
}

void TestExchangeUnreachable::stop_during_connect_cancels()
{
    StopToken stop;
    WorkerRun run(
        [&] {
            CommandConnection conn(UNREACHABLE_IP, PORT, &stop); // the full 5 s time-out
            return std::optional<QByteArray>();
        },
        _clock);
    QTRY_VERIFY(connect_to_unreachable_under_way(PORT));
    const qint64 stopped_at = _clock.elapsed();
    stop.request_stop();
    const WorkerOutcome out = run.outcome();
    QVERIFY2(out.finished, "the connect hung");
    QVERIFY2(out.cancelled, qPrintable(out.error));
    QVERIFY2(out.ended_at_ms - stopped_at < STOP_BOUND_MS,
        qPrintable(QStringLiteral("ended %1 ms after the stop").arg(out.ended_at_ms - stopped_at)));
    QVERIFY2(!connect_to_unreachable_under_way(PORT), "the attempt was left behind");
}

QTEST_GUILESS_MAIN(TestExchangeUnreachable)
#include "tst_exchange_unreachable.moc"
