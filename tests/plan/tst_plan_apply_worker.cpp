// The plan's apply worker at a shared address against simulated units, with short waits:
// units the operator powers on one at a time (asked by name, or looked for by itself with
// next auto), the operator giving up on the rest, and a unit taken already that answers
// there again. Runs in a private network namespace.
#include "plan/plan_apply_worker.h"
#include "plan/plan_parser.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"

#include "discovery/discovery_datagram.h"

#include <QtTest>

#include <memory>

namespace {
// Only catches a hang.
constexpr int HANG_MS = 30000;
const QString SHARED_IP = QStringLiteral("10.10.10.10");

ChangeTimings short_timings()
{
    ChangeTimings t;
    t.batch_after_write_ms = 10;
    t.batch_connect_retry_ms = 20;
    t.plan_arp_retry_ms = 20;
    t.plan_arp_catch_up_ms = 300;
    t.plan_power_on_poll_ms = 20;
    t.verify_round_ms = 100;
    t.verify_old_address_grace_ms = 600;
    t.verify_limit_ms = 5000;
    return t;
}

QString label(int n)
{
    return QStringLiteral("SN%1 (%2)")
        .arg(n + 1, 4, 10, QChar('0'))
        .arg(mac_to_str(make_sim_unit(n, SHARED_IP).mac));
}
} // namespace

class TestPlanApplyWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void units_powered_on_one_at_a_time_data();
    void units_powered_on_one_at_a_time();
    void operator_stops_waiting();
    void taken_unit_answering_again();

private:
    // `count` units at SHARED_IP, every one in the plan (unit n to .101 + n), all heard by
    // the check; then those in `off` are powered off.
    void start(int count, const QSet<int> &off = {});
    // Runs the worker to its end; `on_wait` answers each request to power units on.
    void run(const std::function<void(PlanApplyWorker &, const QStringList &)> &on_wait,
        bool next_auto = false, const ChangeTimings &timings = short_timings());
    PlanRowEnd end_of(int n) const { return ends.value(n + 2).end; }

    std::unique_ptr<SimSegment> sim;
    QVector<PlanStep> steps;
    QHash<int, PlanRowOutcome> ends; // by plan line
    QList<QStringList> asked;
};

void TestPlanApplyWorker::init()
{
    sim = std::make_unique<SimSegment>();
    sim->set_reboot_ms(150);
    ends.clear();
    asked.clear();
}

void TestPlanApplyWorker::cleanup()
{
    sim.reset();
}

void TestPlanApplyWorker::start(int count, const QSet<int> &off)
{
    QByteArray text = "serial_number,ip\n";
    QVector<DeviceInfo> segment;
    for (int n = 0; n < count; ++n) {
        SimUnitConfig unit = make_sim_unit(n, SHARED_IP);
        unit.ip = SHARED_IP;
        sim->add_unit(unit);
        segment << as_discovered(unit);
        text += unit.serial_number.toUtf8() + ",10.10.10." + QByteArray::number(101 + n) + '\n';
    }
    QString why;
    QVERIFY2(sim->start(&why), qPrintable(why));
    const PlanCheck check = check_plan(parse_address_plan(text), segment);
    QVERIFY(check.applicable());
    steps = plan_step_sequence(plan_apply_steps(check));
    QCOMPARE(steps.size(), 1);
    for (int n : off)
        sim->set_powered(n, false);
}

void TestPlanApplyWorker::run(
    const std::function<void(PlanApplyWorker &, const QStringList &)> &on_wait, bool next_auto,
    const ChangeTimings &timings)
{
    PlanApplyWorker worker(steps, QStringLiteral("10.10.10"));
    worker.set_timings(timings);
    worker.set_next_auto(next_auto);
    QObject context;
    connect(&worker, &PlanApplyWorker::row_ended, &context,
        [&](const PlanRowOutcome &outcome) { ends.insert(outcome.line, outcome); });
    connect(&worker, &PlanApplyWorker::waiting_for_power_on, &context,
        [&](const QString &ip, const QStringList &units) {
            QCOMPARE(ip, SHARED_IP);
            asked << units;
            on_wait(worker, units);
        });
    QSignalSpy finished(&worker, &PlanApplyWorker::finished);
    worker.start();
    QVERIFY(finished.wait(HANG_MS));
}

void TestPlanApplyWorker::units_powered_on_one_at_a_time_data()
{
    QTest::addColumn<bool>("next_auto");
    QTest::newRow("operator answers") << false;
    QTest::newRow("next auto") << true;
}

void TestPlanApplyWorker::units_powered_on_one_at_a_time()
{
    QFETCH(bool, next_auto);
    start(3, { 1, 2 });
    // The operator powers on the last one named first: the plan's order does not matter.
    run(
        [&](PlanApplyWorker &worker, const QStringList &units) {
            sim->set_powered(units.size(), true);
            if (!next_auto)
                worker.user_continue();
        },
        next_auto);
    QCOMPARE(asked, (QList<QStringList> { { label(1), label(2) }, { label(1) } }));
    for (int n = 0; n < 3; ++n) {
        QVERIFY2(end_of(n) == PlanRowEnd::Verified, qPrintable(ends.value(n + 2).reason));
        QCOMPARE(sim->unit_ip(n), QStringLiteral("10.10.10.%1").arg(101 + n));
    }
}

void TestPlanApplyWorker::operator_stops_waiting()
{
    start(2, { 1 });
    run([](PlanApplyWorker &worker, const QStringList &) { worker.abort(); });
    QCOMPARE(asked, (QList<QStringList> { { label(1) } }));
    QCOMPARE(end_of(0), PlanRowEnd::Verified);
    QCOMPARE(end_of(1), PlanRowEnd::NotFound);
    QVERIFY(journal_of(sim->journal(), "connect", 1).isEmpty());
}

void TestPlanApplyWorker::taken_unit_answering_again()
{
    // Unit 0 loses what it was given and comes back at the shared address, the only unit
    // there: the worker asks again until the catch-up time is over, then names the unit
    // still waiting. The operator takes the faulty unit off and powers that one on.
    start(2, { 1 });
    sim->set_fault(0, SimFault::SaveLost, true);
    ChangeTimings timings = short_timings();
    timings.plan_arp_catch_up_ms = 1500; // well past unit 0's reboot
    run(
        [&](PlanApplyWorker &worker, const QStringList &) {
            sim->set_powered(0, false);
            sim->set_powered(1, true);
            worker.user_continue();
        },
        false, timings);
    QCOMPARE(asked, (QList<QStringList> { { label(1) } }));
    QCOMPARE(end_of(0), PlanRowEnd::Failed);
    QVERIFY2(ends.value(2).reason.startsWith(QStringLiteral("Not verified")),
        qPrintable(ends.value(2).reason));
    QCOMPARE(end_of(1), PlanRowEnd::Verified);
    QCOMPARE(sim->unit_ip(1), QStringLiteral("10.10.10.102"));
    // Unit 0 was read again while the worker waited; nothing more was written to it.
    QCOMPARE(journal_of(sim->journal(), "pending", 0).size(), 1);
    QVERIFY(journal_of(sim->journal(), "connect", 0).size() >= 2);
}

QTEST_GUILESS_MAIN(TestPlanApplyWorker)
#include "tst_plan_apply_worker.moc"
