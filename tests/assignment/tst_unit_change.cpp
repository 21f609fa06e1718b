// The one unit change and its verification against simulated units: every outcome of the
// verification (and the journal behind it), the policies' differences, and the field
// comparison behind "differs".
#include "assignment/change_verification.h"
#include "assignment/ip_text.h"
#include "assignment/unit_change.h"
#include "assignment/verification_hub.h"
#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "support/batch_support.h"
#include "support/sim_journal.h"
#include "tools/unit-sim/sim_segment.h"

#include <QtTest>

namespace {
// The address the simulated unit starts at; TARGET is the address every change here asks for.
const QString UNIT_IP = QStringLiteral("10.10.10.11");
const QString TARGET = QStringLiteral("10.10.10.105");
// Short waits: the tool's own would make each case take seconds.
ChangeTimings short_timings(int limit_ms)
{
    // Every pause between steps is zero, and only the verification limit varies per case. That
    // limit is what the "within … s" text reports, so 1500 ms shows as 1.5 s.
    ChangeTimings t;
    t.single_after_connect_ms = 0;
    t.single_after_write_ms = 0;
    t.single_after_save_ms = 0;
    t.batch_after_write_ms = 0;
    t.verify_limit_ms = limit_ms;
    t.verify_round_ms = 100;
    t.verify_old_address_grace_ms = 1000;
    return t;
}

// Everything one change_and_verify call produced; verification keeps its default when no verdict
// for the change was taken.
struct Run
{
    UnitChangeOutcome change;
    VerifyOutcome verification;
    QList<ChangeMilestone> milestones;
};

// Changes unit 0 from UNIT_IP to TARGET under the given policy. If a record was written, it hands
// that record to a VerificationHub under tag 7 and serves the hub until it is idle or 60 s have
// passed.
Run change_and_verify(SimSegment &sim, const ChangePolicy &policy, const ChangeTimings &timings)
{
    Run run;
    StopToken stop;
    const QString mac = mac_to_str(sim.unit_config(0).mac);
    // The callback appends each milestone in the order change_unit reports it; the outcome passed
    // with it is not used.
    run.change
        = change_unit({ UNIT_IP, TCP_DEFAULT_PORT, mac, TARGET, {} }, policy, { &stop, nullptr },
            [&](ChangeMilestone m, const UnitChangeOutcome &) { run.milestones << m; });
    // Without a written record there is nothing to verify.
    if (!run.change.written)
        return run;
    VerificationHub hub(stop);
    hub.add(
        7, { mac, UNIT_IP, TARGET, TCP_DEFAULT_PORT, "10.10.10", *run.change.written }, timings);
    QElapsedTimer clock;
    clock.start();
    while (!hub.idle() && clock.elapsed() < 60000)
        hub.serve(100, VerificationHub::Listener(), true);
    const auto ended = hub.take_ended();
    // Only a single ended entry carrying tag 7 is taken. Anything else leaves verification at its
    // default, so the caller's checks fail.
    if (ended.size() == 1 && ended.first().tag == 7)
        run.verification = ended.first().outcome;
    return run;
}
} // namespace

class TestUnitChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verification_data();
    void verification();
    void batch_verifies_while_it_goes_on();
    void refused_save_by_policy_data();
    void refused_save_by_policy();
    void first_difference_names_the_field_data();
    void first_difference_names_the_field();
    void configured_record_data();
    void configured_record();
};

// Rows give a simulated fault name, the unit's reboot time, the verification limit, and the
// expected end and log line.
void TestUnitChange::verification_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("boot_ms");
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("line");

    QTest::newRow("verified") << "" << 300 << 3000 << int(VerifyEnd::Verified)
                              << "  Verified: 10.10.10.105 answers as 02:00:00:00:00:01";
    // Both faults bring the unit back at its old address, so both end as OldAddress.
    QTest::newRow("set-ignored") << "set-ignored" << 300 << 3000 << int(VerifyEnd::OldAddress)
                                 << "  Not verified: the unit came back at 10.10.10.11";
    QTest::newRow("save-lost") << "save-lost" << 300 << 3000 << int(VerifyEnd::OldAddress)
                               << "  Not verified: the unit came back at 10.10.10.11";
    QTest::newRow("no-return") << "no-return" << 300 << 1500 << int(VerifyEnd::NotSeen)
                               << "  Not verified: no answer at 10.10.10.105 within 1.5 s";
    // The unit needs 2500 ms to boot but only 1000 ms are allowed, so it is never seen at the
    // target.
    QTest::newRow("boots slower than the limit")
        << "" << 2500 << 1000 << int(VerifyEnd::NotSeen)
        << "  Not verified: no answer at 10.10.10.105 within 1 s";
}

void TestUnitChange::verification()
{
    QFETCH(QString, fault);
    QFETCH(int, boot_ms);
    QFETCH(int, limit_ms);
    QFETCH(int, end);
    QFETCH(QString, line);
    SimSegment sim;
    sim.set_reboot_ms(boot_ms);
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    // sim_fault_from_name is dereferenced without a check, so every row's fault name must be one
    // it knows.
    if (!fault.isEmpty())
        unit.faults.insert(*sim_fault_from_name(fault));
    sim.add_unit(unit);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const ChangeTimings timings = short_timings(limit_ms);
    const Run run = change_and_verify(sim, ChangePolicy::single(timings), timings);
    // The change itself ends Done in every row; only the verification tells the rows apart.
    QCOMPARE(int(run.change.end), int(ChangeEnd::Done));
    QVERIFY(run.change.read && run.change.written);
    QCOMPARE(ip_to_str(run.change.written->local_ip.data(), 4), TARGET);
    QCOMPARE(int(run.verification.end), end);
    const LogLine log = verify_log_line(run.verification);
    QCOMPARE(log.text, line);
    // Verified logs as Success; every other end logs as Error.
    QCOMPARE(
        int(log.kind), int(end == int(VerifyEnd::Verified) ? LogKind::Success : LogKind::Error));
    if (end == int(VerifyEnd::Verified)) {
        // Seen at the target only after its boot, then read back there.
        QVERIFY2(run.verification.first_seen_ms >= boot_ms,
            qPrintable(QString::number(run.verification.first_seen_ms)));
        QCOMPARE(sim.unit_ip(0), TARGET);
    }
    // NotSeen is only given once the full limit has passed.
    if (end == int(VerifyEnd::NotSeen))
        QVERIFY(run.verification.ended_ms >= limit_ms);
}

// The batch worker on its own thread: unit 1 loses its save; it is verified (and failed)
// while unit 2 is searched for and changed, and the batch ends after its verdict.
void TestUnitChange::batch_verifies_while_it_goes_on()
{
    // Three units; the second one gets the save-lost fault and the others none.
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {}, { "save-lost" }, {} }, &error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 3);
    ChangeTimings timings = short_timings(5000);
    timings.batch_prompt_pause_ms = 50;
    worker.set_timings(timings);
    worker.set_verification(true);
    QList<int> verdicts;
    connect(&worker, &BatchIPWorker::verified, this,
        [&](int index, const VerifyOutcome &v) { verdicts << index * 10 + int(v.end); });
    WorkerRun run(worker, &segment);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished_count, 1, RUN_LIMIT_MS);
    // The unit whose save was lost counts as failed through its verdict, although its change went
    // through.
    QCOMPARE(run.ok, 2);
    QCOMPARE(run.fail, 1);
    std::sort(verdicts.begin(), verdicts.end());
    QCOMPARE(verdicts,
        (QList<int> { int(VerifyEnd::Verified), 10 + int(VerifyEnd::OldAddress),
            20 + int(VerifyEnd::Verified) }));
    // The second unit's verdict line names the address it came back at.
    QVERIFY(run.find("  Not verified: the unit came back at 10.10.10.51") >= 0);
    // Every verdict before the end: the last line is the last unit's.
    QVERIFY2(run.lines.last().startsWith("  Verified: 10.10.10.103"), qPrintable(run.lines.last()));
}

void TestUnitChange::refused_save_by_policy_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("single: fails, no restart") << false;
    QTest::newRow("batch: warns, restarts") << true;
}

// The same refused save under both policies: the single policy stops at the save, while the batch
// policy warns and still restarts the unit.
void TestUnitChange::refused_save_by_policy()
{
    QFETCH(bool, batch);
    SimSegment sim;
    sim.set_reboot_ms(200);
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    unit.faults.insert(SimFault::RefuseSave);
    sim.add_unit(unit);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const ChangeTimings timings = short_timings(3000);
    const Run run = change_and_verify(
        sim, batch ? ChangePolicy::batch(timings) : ChangePolicy::single(timings), timings);
    if (batch) {
        QCOMPARE(int(run.change.end), int(ChangeEnd::Warned));
        QVERIFY(run.milestones.contains(ChangeMilestone::SaveRefused));
        QVERIFY(run.milestones.contains(ChangeMilestone::Resetting));
        // The refused save did not reach flash: the unit is back at its old address.
        QCOMPARE(int(run.verification.end), int(VerifyEnd::OldAddress));
    } else {
        QCOMPARE(int(run.change.end), int(ChangeEnd::Failed));
        QCOMPARE(int(run.change.step), int(ChangeStep::Save));
        QCOMPARE(int(run.change.failure), int(ChangeFailure::Refused));
        // The refusal's reply byte 0x01 is kept in the outcome for the failure message.
        QCOMPARE(run.change.reply, std::optional<QByteArray>(QByteArray(1, '\x01')));
        QVERIFY(!run.milestones.contains(ChangeMilestone::Resetting));
    }
}

// which picks the field changed in the read record, with -1 for none; text is what must follow
// "Not verified: ".
void TestUnitChange::first_difference_names_the_field_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("text");
    QTest::newRow("same") << -1 << "";
    QTest::newRow("address") << 0 << "address is 10.10.10.9, not 10.10.10.105";
    QTest::newRow("mask") << 1 << "mask is 255.255.0.0, not 255.255.255.0";
    QTest::newRow("UDP port") << 2 << "UDP port is 7002, not 7000";
    QTest::newRow("flash config flag") << 3 << "flash config flag is 0, not 1";
    // Both the flag and the gateway differ, and the gateway is named because it comes first in the
    // record.
    QTest::newRow("first in record order") << 4 << "gateway is 10.10.10.254, not 10.10.10.1";
}

void TestUnitChange::first_difference_names_the_field()
{
    QFETCH(int, which);
    QFETCH(QString, text);
    NetConfig written;
    written.local_ip = { 10, 10, 10, 105 };
    written.gateway = { 10, 10, 10, 1 };
    written.subnet = { 255, 255, 255, 0 };
    written.udp_port = 7000;
    written.use_flash_config = 1;
    // got starts as a copy of written, so each case differs in exactly the fields its branch sets.
    NetConfig got = written;
    switch (which) {
    case 0:
        got.local_ip = { 10, 10, 10, 9 };
        break;
    case 1:
        got.subnet = { 255, 255, 0, 0 };
        break;
    case 2:
        got.udp_port = 7002;
        break;
    case 3:
        got.use_flash_config = 0;
        break;
    case 4:
        got.use_flash_config = 0;
        got.gateway = { 10, 10, 10, 254 };
        break;
    default:
        break;
    }
    // The read record comes first and the written one second, matching "is <read>, not <written>"
    // in the text.
    const std::optional<ConfigDifference> d = first_difference(got, written);
    QCOMPARE(bool(d), !text.isEmpty());
    if (!d)
        return;
    VerifyOutcome outcome;
    outcome.end = VerifyEnd::Differs;
    outcome.field = d->field;
    outcome.value = d->value;
    outcome.written = d->written;
    QCOMPARE(verify_log_line(outcome).text, "  Not verified: " + text);
    // Every Differs outcome is recorded as "differs", whichever field it was.
    QCOMPARE(verify_record_value(VerifyEnd::Differs), QString("differs"));
}

// A caller's own record (mask, gateway, remote address) is written as chosen and verified
// field by field; a refusal or an unusable address writes nothing.
void TestUnitChange::configured_record_data()
{
    // refusal is the text configure returns instead of a record. error is the text the failure
    // must contain, and it is empty when the change should succeed.
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("error");
    QTest::newRow("new mask, gateway, remote") << "255.255.0.0"
                                               << ""
                                               << "";
    QTest::newRow("refused by the caller") << "255.255.0.0"
                                           << "gateway: outside"
                                           << "gateway: outside";
    QTest::newRow("broadcast address of its mask")
        << "255.255.255.128"
        << ""
        << "10.10.10.127 is the broadcast address of the unit's network";
}

void TestUnitChange::configured_record()
{
    QFETCH(QString, mask);
    QFETCH(QString, refusal);
    QFETCH(QString, error);
    SimSegment sim;
    sim.set_reboot_ms(200);
    sim.add_unit(make_sim_unit(0, UNIT_IP));
    QString start_error;
    QVERIFY2(sim.start(&start_error), qPrintable(start_error));
    const ChangeTimings timings = short_timings(3000);
    const QString mac = mac_to_str(sim.unit_config(0).mac);
    // Rows that expect an error aim at .127, which the /25 mask makes unusable; the refusal row
    // never gets as far as using it.
    const Ipv4Octets address
        = error.isEmpty() ? Ipv4Octets { 10, 10, 10, 105 } : Ipv4Octets { 10, 10, 10, 127 };
    // The typed target is empty, so configure alone decides the record.
    UnitChangeRequest request { UNIT_IP, TCP_DEFAULT_PORT, mac, QString(), {} };
    NetConfig seen;
    // Receives the record just read from the unit and keeps a copy in seen. It then either refuses
    // with its text or returns that record with address, mask, gateway and remote address
    // replaced.
    request.configure = [&](const NetConfig &read) {
        seen = read;
        if (!refusal.isEmpty())
            return ConfigChoice { std::nullopt, refusal };
        NetConfig out = read;
        out.local_ip = address;
        out.subnet = *parse_ipv4_address(mask);
        out.gateway = { 10, 10, 0, 254 };
        out.remote_ip = { 10, 10, 10, 200 };
        out.remote_udp_port = 2400;
        return ConfigChoice { out, QString() };
    };
    StopToken stop;
    const UnitChangeOutcome change
        = change_unit(request, ChangePolicy::single(timings), { &stop, nullptr });
    QVERIFY(change.read);
    // configure saw exactly the record the outcome reports as read.
    QCOMPARE(seen, *change.read);
    // A refusal and an unusable address both fail at the Address step as Rejected, before any
    // write, so the unit received only the read command.
    if (!error.isEmpty() || !refusal.isEmpty()) {
        QCOMPARE(int(change.end), int(ChangeEnd::Failed));
        QCOMPARE(int(change.step), int(ChangeStep::Address));
        QCOMPARE(int(change.failure), int(ChangeFailure::Rejected));
        QVERIFY2(change.text.contains(error), qPrintable(change.text));
        QCOMPARE(commands_received(sim), (QList<int> { TCP_CMD_NET_CONFIG_GET }));
        return;
    }
    QCOMPARE(int(change.end), int(ChangeEnd::Done));
    QVERIFY(change.written);
    VerificationHub hub(stop);
    hub.add(7, { mac, UNIT_IP, "10.10.10.105", TCP_DEFAULT_PORT, "10.10.10", *change.written },
        timings);
    // The comma operator calls serve once and then yields idle(); QTRY repeats that until it is
    // true or 20 s pass.
    QTRY_VERIFY_WITH_TIMEOUT((hub.serve(50, VerificationHub::Listener(), true), hub.idle()), 20000);
    const auto ended = hub.take_ended();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(int(ended.first().outcome.end), int(VerifyEnd::Verified));
    // After its reboot the simulated unit holds the written mask, gateway, remote address and
    // port.
    const SimUnitConfig now = sim.unit_config(0);
    QCOMPARE(now.mask, QString("255.255.0.0"));
    QCOMPARE(now.gateway, QString("10.10.0.254"));
    QCOMPARE(now.remote_ip, QString("10.10.10.200"));
    QCOMPARE(now.remote_udp_port, quint16(2400));
}

QTEST_GUILESS_MAIN(TestUnitChange)
#include "tst_unit_change.moc"
