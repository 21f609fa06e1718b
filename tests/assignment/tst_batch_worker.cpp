// The batch worker against simulated units, the test playing the operator.
#include "support/batch_support.h"

#include "discovery/continuous_scanner.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The ending shared by every prompt shown between two units.
const QString PROMPT_TAIL = QStringLiteral("\n\nPower on next device, then click OK.");

// Prefixes the collected log so that a failed check prints everything the worker wrote.
QString dump(const QStringList &lines)
{
    return "log:\n" + lines.join('\n');
}
} // namespace

// Runs BatchIPWorker against a simulated segment, with WorkerRun collecting the log lines, their
// kinds, the prompts and the counts, and answering the prompts in place of the operator.
class TestBatchWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_device_metatypes(); }
    void three_units_one_at_a_time();
    void cases_data();
    void cases();
    void abort_while_searching();
    void wrong_unit_is_left_unchanged();
    void abort_during_exchange_still_prompts();
};

// Each unit gets its address, and a rescan finds all three there.
void TestBatchWorker::three_units_one_at_a_time()
{
    // Three default units. When WorkerRun is given the segment, only unit 0 is powered at the
    // start, and each later unit comes up when the prompt before it is answered.
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {}, {}, {} }, &error), qPrintable(error));

    // The arguments are the subnet, the first target, and the number of units.
    BatchIPWorker worker("10.10.10", "10.10.10.101", 3);
    WorkerRun run(worker, &segment);
    // The spy is attached before start() so that no progress signal is missed.
    QSignalSpy progress(&worker, &BatchIPWorker::progress);
    QVERIFY(progress.isValid());
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);
    // The finished signal can come before the thread ends; waiting here makes the log and the
    // segment final before they are checked.
    QVERIFY(worker.wait(RUN_LIMIT_MS));

    QCOMPARE(run.ok, 3);
    QCOMPARE(run.fail, 0);
    // Prompts appear only between units, so three units give two prompts, numbered by the unit
    // just done, each carrying the total.
    QCOMPARE(run.prompt_indexes, (QList<int> { 1, 2 }));
    QCOMPARE(run.prompt_totals, (QList<int> { 3, 3 }));
    QCOMPARE(run.prompts[0],
        QStringLiteral("Device #1 done → 10.10.10.101\n\nNext #2: IP=10.10.10.102") + PROMPT_TAIL);
    QCOMPARE(run.prompts[1],
        QStringLiteral("Device #2 done → 10.10.10.102\n\nNext #3: IP=10.10.10.103") + PROMPT_TAIL);

    const QString separator = "\n" + QString(50, '=');
    for (int n = 0; n < 3; ++n) {
        const QString target = QStringLiteral("10.10.10.%1").arg(101 + n);
        // The expected lines take unit n's starting address as 10.10.10.(50 + n).
        const QString old_ip = QStringLiteral("10.10.10.%1").arg(50 + n);
        const QString serial = segment.unit_config(n).serial_number;
        // The separator line comes just before each header, so the block starts one line earlier.
        const int start = run.find(QStringLiteral("[%1/3] Target IP: ").arg(n + 1)) - 1;
        QVERIFY2(start >= 0, qPrintable(dump(run.lines)));
        const QStringList expected {
            separator,
            QStringLiteral("[%1/3] Target IP: ").arg(n + 1) + target,
            QStringLiteral("  Found: ") + old_ip + QStringLiteral("  编号=") + serial
                + QStringLiteral("  Model=BX-16"),
            "  Current IP: " + old_ip,
            QStringLiteral("  Setting IP → ") + target + " ...",
            "  [OK] Saved to flash",
            "  Rebooting device...",
            QStringLiteral("  [OK] ") + serial + QStringLiteral(" → ") + target,
        };
        // All eight lines of a unit must be consecutive, from the separator to the final OK line.
        QCOMPARE(run.lines.mid(start, expected.size()), expected);
        // Each unit receives exactly these four commands, in this order: read, write, save, then
        // reset.
        QCOMPARE(commands_received(segment, n),
            (QList<int> { TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,
                TCP_CMD_NET_CONFIG_SAVE_FLASH, TCP_CMD_RESET_DEVICE }));
    }

    // Progress: the start of each unit, then each success.
    QList<int> positions;
    // The first argument is the position. Each unit reports its index when it starts and index + 1
    // when it succeeds, which gives 0,1 / 1,2 / 2,3.
    for (const QList<QVariant> &args : progress)
        positions << args[0].toInt();
    QCOMPARE(positions, (QList<int> { 0, 1, 1, 2, 2, 3 }));
    // The success text in progress names the unit by its MAC, not by its serial.
    QCOMPARE(progress.last()[2].toString(),
        QStringLiteral("OK: ") + unit_mac_text(segment, 2) + QStringLiteral(" → 10.10.10.103"));

    // A separate rescan of the subnet shows that the new addresses hold on the units themselves,
    // not just in the worker's log.
    ContinuousScanner scanner("10.10.10", 0.1);
    QSignalSpy cycles(&scanner, &ContinuousScanner::cycle_complete);
    QVERIFY(cycles.isValid());
    QMap<QString, QString> seen; // MAC -> address
    // Each cycle overwrites the entries for the MACs it heard, so the map converges on the latest
    // address of each unit.
    connect(&scanner, &ContinuousScanner::cycle_complete, this, [&](const DeviceMap &cycle) {
        for (const DeviceInfo &info : cycle)
            seen[info.mac] = info.ip;
    });
    scanner.start();
    QMap<QString, QString> expected_seen;
    for (int n = 0; n < 3; ++n)
        expected_seen[unit_mac_text(segment, n)] = QStringLiteral("10.10.10.%1").arg(101 + n);
    // Retries for up to 20 s until the rescans have reported all three MACs at their new
    // addresses.
    QTRY_COMPARE_WITH_TIMEOUT(seen, expected_seen, 20000);
    scanner.stop();
    QVERIFY(scanner.wait(10000));
}

// Each row: the segment's units (fault names; unit 0 powered at the start, unit k powered
// when prompt k is answered OK), the operator's answers in order (missing ones: OK), lines
// expected in this order (by prefix), line prefixes that must not appear, the prompts
// (exact), the counts, and how many SET frames each unit received.
void TestBatchWorker::cases_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QStringList>>("units");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("fail");
    QTest::addColumn<QList<int>>("sets");
    // The value is copied into WorkerRun::unplug_previous; only the broadcast row sets it. In that
    // row only unit 0 is written; the .255 and .256 targets are read and then refused before any
    // SET.
    QTest::addColumn<bool>("unplug");

    // {mac0} stands for unit 0's MAC text.
    QTest::newRow("count 1: no prompt")
        << "10.10.10.101" << 1 << QList<QStringList> { {} } << QList<bool> {}
        << QStringList { "[1/1] Target IP: 10.10.10.101", "  [OK] SN0001 → 10.10.10.101" }
        << QStringList { "[ABORT]", "  [FAIL]" } << QStringList {} << 1 << 0 << QList<int> { 1 }
        << false;

    // .255 is the broadcast address of the /24 the units read; past it no octet encodes.
    // Neither is written, and the prompt says FAILED.
    QTest::newRow("broadcast and past .255: read, no write, prompt says FAILED")
        << "10.10.10.254" << 3 << QList<QStringList> { {}, {}, {} } << QList<bool> {}
        << QStringList { "  [OK] SN0001 → 10.10.10.254", "[2/3] Target IP: 10.10.10.255",
               "  Found: 10.10.10.51", "  Current IP: 10.10.10.51",
               "  [FAIL] 10.10.10.255 is the broadcast address of the unit's network",
               "[3/3] Target IP: 10.10.10.256", "  Found: 10.10.10.52",
               "  [FAIL] Invalid IP address '10.10.10.256': octet 256 must be in the range 0 to 255" }
        << QStringList { "  Setting IP → 10.10.10.255", "  Setting IP → 10.10.10.256" }
        << QStringList {
               "Device #1 done → 10.10.10.254\n\nNext #2: IP=10.10.10.255" + PROMPT_TAIL,
               "Device #2 FAILED → 10.10.10.255\n\nNext #3: IP=10.10.10.256" + PROMPT_TAIL,
           }
        << 1 << 2 << QList<int> { 1, 0, 0 } << true;

    // The unit that refused stays powered and answers every later search; it is not taken
    // again, and the prompt lets the operator take it off.
    QTest::newRow("refused write: prompt follows, the faulty unit not taken again")
        << "10.10.10.101" << 2 << QList<QStringList> { { "refuse-write" }, {} } << QList<bool> {}
        << QStringList { "  Setting IP → 10.10.10.101 ...", "  [FAIL] Write failed",
               "[2/2] Target IP: 10.10.10.102", "  Found: 10.10.10.51",
               "  [OK] SN0002 → 10.10.10.102" }
        << QStringList { "  [WARN]" }
        << QStringList { "Device #1 FAILED → 10.10.10.101\n\nNext #2: IP=10.10.10.102"
               + PROMPT_TAIL }
        << 1 << 1 << QList<int> { 1, 1 } << false;

    // The first answer is Cancel, so after the FAILED prompt the batch ends with the abort line
    // and no second target. No SET frame is sent because the read never completed.
    QTest::newRow("GET time-out: prompt follows and says FAILED")
        << "10.10.10.101" << 2 << QList<QStringList> { { "get-timeout" } } << QList<bool> { false }
        << QStringList { "  Found: 10.10.10.50", "  [FAIL] ", "[ABORT] User cancelled" }
        << QStringList { "  Current IP", "[2/2]" }
        << QStringList { "Device #1 FAILED → 10.10.10.101\n\nNext #2: IP=10.10.10.102"
               + PROMPT_TAIL }
        << 0 << 1 << QList<int> { 0 } << false;

    // A refused save only turns the flash line into a warning; the reboot still runs and the unit
    // counts as OK.
    QTest::newRow("refused save: a warning, still OK")
        << "10.10.10.101" << 1 << QList<QStringList> { { "refuse-save" } } << QList<bool> {}
        << QStringList { "  [WARN] Flash save may have failed", "  Rebooting device...",
               "  [OK] SN0001 → 10.10.10.101" }
        << QStringList { "  [OK] Saved to flash", "  [FAIL]" } << QStringList {} << 1 << 0
        << QList<int> { 1 } << false;

    // With an empty serial the Found line shows an empty 编号 field, and the OK line names the unit
    // by its MAC, written as {mac0} and filled in below.
    QTest::newRow("no serial: named by its MAC")
        << "10.10.10.101" << 1 << QList<QStringList> { { "no-serial" } } << QList<bool> {}
        << QStringList { "  Found: 10.10.10.50  编号=  Model=BX-16",
               "  [OK] {mac0} → 10.10.10.101" }
        << QStringList { "  [FAIL]" } << QStringList {} << 1 << 0 << QList<int> { 1 } << false;

    // Answers OK, OK, Cancel: the third prompt ends a ten-unit batch after three successes, so no
    // [4/10] header appears.
    QTest::newRow("abort in the prompt after the third unit")
        << "10.10.10.101" << 10 << QList<QStringList> { {}, {}, {} }
        << QList<bool> { true, true, false }
        << QStringList { "  [OK] SN0001 → 10.10.10.101", "  [OK] SN0002 → 10.10.10.102",
               "[3/10] Target IP: 10.10.10.103", "  [OK] SN0003 → 10.10.10.103",
               "[ABORT] User cancelled" }
        << QStringList { "[4/10]", "  [FAIL]" }
        << QStringList {
               "Device #1 done → 10.10.10.101\n\nNext #2: IP=10.10.10.102" + PROMPT_TAIL,
               "Device #2 done → 10.10.10.102\n\nNext #3: IP=10.10.10.103" + PROMPT_TAIL,
               "Device #3 done → 10.10.10.103\n\nNext #4: IP=10.10.10.104" + PROMPT_TAIL,
           }
        << 3 << 0 << QList<int> { 1, 1, 1 } << false;

    // Unit 0 stays powered and answers every later search; it must not take target 2.
    QTest::newRow("previous unit still answering")
        << "10.10.10.101" << 2 << QList<QStringList> { {}, {} } << QList<bool> {}
        << QStringList { "  [OK] SN0001 → 10.10.10.101", "[2/2] Target IP: 10.10.10.102",
               "  Found: 10.10.10.51", "  [OK] SN0002 → 10.10.10.102" }
        << QStringList { "  [FAIL]" }
        << QStringList { "Device #1 done → 10.10.10.101\n\nNext #2: IP=10.10.10.102" + PROMPT_TAIL }
        << 2 << 0 << QList<int> { 1, 1 } << false;
}

void TestBatchWorker::cases()
{
    QFETCH(QString, base);
    QFETCH(int, count);
    QFETCH(QList<QStringList>, units);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, prompts);
    QFETCH(int, ok);
    QFETCH(int, fail);
    QFETCH(QList<int>, sets);
    QFETCH(bool, unplug);

    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, units, &error), qPrintable(error));

    BatchIPWorker worker("10.10.10", base, count);
    WorkerRun run(worker, &segment);
    // Counts the answers already used. Prompts beyond the given list are answered OK.
    int answered = 0;
    run.unplug_previous = unplug;
    run.answer = [&](int) {
        return answered < answers.size() ? answers[answered++] : true;
    };
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);
    QVERIFY(worker.wait(RUN_LIMIT_MS));

    // Each expected prefix is searched from the line after the previous match, which enforces the
    // order of the lines without requiring them to be adjacent.
    int at = 0;
    for (QString expected : lines) {
        // {mac0} is replaced only here, because the MAC text is known only once the segment has
        // been built.
        expected.replace("{mac0}", unit_mac_text(segment, 0));
        const int found = run.find(expected, at);
        QVERIFY2(found >= 0,
            qPrintable("missing (in this order): '" + expected + "'\n" + dump(run.lines)));
        at = found + 1;
    }
    for (const QString &unwanted : absent)
        QVERIFY2(run.find(unwanted) < 0,
            qPrintable("unexpected line '" + unwanted + "'\n" + dump(run.lines)));
    // Results stand out: failures in the error colour, successes in the success colour.
    for (int n = 0; n < run.lines.size(); ++n) {
        // Leading spaces are trimmed so that indented results are classified too. Lines beginning
        // with [WARN], [ABORT] or anything else must stay Plain.
        const QString line = run.lines[n].trimmed();
        const LogKind expected_kind = line.startsWith("[FAIL]") ? LogKind::Error
            : line.startsWith("[OK]")                           ? LogKind::Success
                                                                : LogKind::Plain;
        QVERIFY2(run.kinds[n] == expected_kind, qPrintable("wrong kind: " + run.lines[n]));
    }
    QCOMPARE(run.prompts, prompts);
    QCOMPARE(run.ok, ok);
    QCOMPARE(run.fail, fail);
    // Only the units listed in sets are checked; any further units are not.
    for (int n = 0; n < sets.size(); ++n)
        QVERIFY2(commands_received(segment, n).count(TCP_CMD_NET_CONFIG_SET) == sets[n],
            qPrintable(QStringLiteral("SET frames of unit %1").arg(n)));
}

// On a silent segment an abort ends the search: no FAIL line, no "User cancelled".
void TestBatchWorker::abort_while_searching()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, {}, &error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 3);
    WorkerRun run(worker);
    worker.start();
    // Waits for the first header, so the abort lands while the worker is searching a segment where
    // nothing answers.
    QTRY_VERIFY_WITH_TIMEOUT(run.find("[1/3] Target IP: ") >= 0, RUN_LIMIT_MS);
    worker.abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);
    QCOMPARE(run.ok, 0);
    QCOMPARE(run.fail, 0);
    QVERIFY2(run.find("  [FAIL]") < 0 && run.find("[ABORT]") < 0, qPrintable(dump(run.lines)));
    // The header is the last line: the cut-short search adds neither a FAIL line nor an abort
    // line, and neither count changes.
    QCOMPARE(run.lines.last(), QString("[1/3] Target IP: 10.10.10.101"));
    QVERIFY(run.prompts.isEmpty());
}

// Two units at one address: discovery heard the second (the first answers no discovery),
// the connection reaches the first. Nothing is written to either.
void TestBatchWorker::wrong_unit_is_left_unchanged()
{
    SimSegment segment;
    // Unit 0 is made silent to discovery but still accepts the connection; unit 1 answers
    // discovery. Both are added in that order, so their indexes match the commands checked below.
    SimUnitConfig reached = make_sim_unit(0, SIM_FIRST_UNIT_IP);
    reached.faults.insert(SimFault::Silent);
    SimUnitConfig heard = make_sim_unit(1, SIM_FIRST_UNIT_IP);
    // Forces the heard unit onto the reached unit's address, whatever make_sim_unit gave it.
    heard.ip = reached.ip;
    segment.add_unit(reached);
    segment.add_unit(heard);
    QString error;
    // The units are built by hand here, so the segment is started directly rather than through
    // start_segment.
    QVERIFY2(segment.start(&error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 1);
    WorkerRun run(worker, &segment);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);

    // The worker compares the MAC of the unit that answered the connection with the MAC that
    // discovery reported, and stops when they differ.
    const QString expected = QStringLiteral("  [FAIL] ") + reached.ip + " answered as "
        + unit_mac_text(segment, 0) + ", not the selected unit " + unit_mac_text(segment, 1);
    QVERIFY2(run.find(expected) >= 0, qPrintable(dump(run.lines)));
    QVERIFY2(run.find("  Setting IP") < 0, qPrintable(dump(run.lines)));
    // Only the read reaches unit 0, and unit 1 gets no command, so nothing is written to either
    // unit.
    QCOMPARE(commands_received(segment, 0), QList<int> { TCP_CMD_NET_CONFIG_GET });
    QVERIFY(commands_received(segment, 1).isEmpty());
    QCOMPARE(run.ok, 0);
    QCOMPARE(run.fail, 1);
}

// An abort during a unit's exchange is not seen until the next unit; the prompt that
// follows discards its release, so the operator is asked, and OK then ends the batch.
void TestBatchWorker::abort_during_exchange_still_prompts()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { { "get-timeout" } }, &error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 3);
    WorkerRun run(worker, &segment);
    worker.start();
    // Waits until unit 0 has received the GET, so the abort arrives while the exchange is still
    // waiting for a reply that never comes.
    QTRY_VERIFY_WITH_TIMEOUT(
        commands_received(segment, 0).contains(TCP_CMD_NET_CONFIG_GET), RUN_LIMIT_MS);
    worker.abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);

    // Exactly one prompt is shown, after the failed first unit, even though the abort came before
    // it.
    QCOMPARE(run.prompts.size(), 1);
    QVERIFY2(run.prompts[0].startsWith(QStringLiteral("Device #1 FAILED → 10.10.10.101")),
        qPrintable(run.prompts[0]));
    // Answering OK after the abort still ends the batch, so the second unit is never started.
    QCOMPARE(run.lines.last(), QString("[ABORT] User cancelled"));
    QVERIFY2(run.find("[2/3]") < 0, qPrintable(dump(run.lines)));
    QCOMPARE(run.ok, 0);
    QCOMPARE(run.fail, 1);
}

QTEST_GUILESS_MAIN(TestBatchWorker)
#include "tst_batch_worker.moc"
