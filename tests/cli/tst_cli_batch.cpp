// The headless program's batch against simulated units: unattended (--next auto) with
// units powered on one at a time, answered prompts on standard input, Ctrl-C while
// searching and inside an exchange, and the record rows. Runs in a private network
// namespace.
#include "cli_support.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every unit is built from this address with make_sim_unit; the unverified case expects its unit
// to come back here rather than at its target.
const QString FIRST_IP = QStringLiteral("10.10.10.50");
// Passed as --base; it equals target(0), so the batch's first target is the base itself.
const QString BASE = QStringLiteral("10.10.10.101");
// Handed to set_reboot_ms in init, so a unit's restart after a change takes this many milliseconds
// in every test.
constexpr int REBOOT_MS = 100;

QString target(int n)
{
    return QStringLiteral("10.10.10.%1").arg(101 + n);
}
} // namespace

// Each slot gets a fresh SimSegment from init and loses it in cleanup. The headless program is run
// against it, either to completion with run_cli or as a CliProcess that the test drives step by
// step.
class TestCliBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void auto_mode_takes_units_as_they_come();
    void unit_not_verified_fails_the_batch_data();
    void unit_not_verified_fails_the_batch();
    void prompt_answered_on_stdin_data();
    void prompt_answered_on_stdin();
    void killed_during_a_batch_keeps_finished_units();
    void interrupt_while_searching();
    void interrupt_inside_an_exchange_data();
    void interrupt_inside_an_exchange();

private:
    // `count` units from FIRST_IP, only those in `powered` on.
    void start_units(int count, const QSet<int> &powered);

    // One directory for the whole test case, checked in initTestCase; every record file lives in
    // it.
    QTemporaryDir dir;
    // Rebuilt in init and dropped in cleanup, so no unit, power state or journal entry carries
    // over from one test function to the next.
    std::unique_ptr<SimSegment> sim;
    // SQLite record path passed to --record; it is unique per test function and data row.
    QString record;
};

// Checked once here, because every record path built in init depends on the directory.
void TestCliBatch::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestCliBatch::init()
{
    // A new segment for each test function and for each data row.
    sim = std::make_unique<SimSegment>();
    sim->set_reboot_ms(REBOOT_MS);
    // The data tag, with spaces turned to underscores, is appended so that data rows get separate
    // files. For example, "a: abort" gives "prompt_answered_on_stdin-a:_abort.sqlite". Rows
    // sharing a file would mix their record rows and break the row counts.
    record = dir.filePath(QString(QTest::currentTestFunction()) + "-"
        + QString(QTest::currentDataTag()).replace(' ', '_') + ".sqlite");
}

void TestCliBatch::cleanup()
{
    // Destroyed before the next init builds another.
    sim.reset();
}

// Adds units 0..count-1 in order and powers only the indices in `powered`. For example, (5, {0})
// leaves units 1 to 4 off until a test powers them. The segment is started only after every unit
// is added.
void TestCliBatch::start_units(int count, const QSet<int> &powered)
{
    for (int n = 0; n < count; ++n) {
        const int index = sim->add_unit(make_sim_unit(n, FIRST_IP));
        // add_unit's returned index is used, so power follows the order of addition.
        sim->set_powered(index, powered.contains(n));
    }
    QString error;
    // Any start failure text becomes the test's failure message.
    QVERIFY2(sim->start(&error), qPrintable(error));
}

// One SaveLost unit, checked with and without --no-verify. Verification turns it into a failure
// with exit 1; without verification it counts as OK with exit 0.
void TestCliBatch::unit_not_verified_fails_the_batch_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("summary");
    QTest::newRow("verified: not back") << true << 1 << "Batch complete: 0 OK, 1 FAIL";
    QTest::newRow("--no-verify") << false << 0 << "Batch complete: 1 OK, 0 FAIL";
}

void TestCliBatch::unit_not_verified_fails_the_batch()
{
    QFETCH(bool, verify);
    QFETCH(int, exit_code);
    QFETCH(QString, summary);
    SimUnitConfig unit = make_sim_unit(0, FIRST_IP);
    // With this fault the unit is expected back at FIRST_IP instead of its target, which only the
    // verification step notices.
    unit.faults.insert(SimFault::SaveLost);
    sim->add_unit(unit);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    QStringList args = { "batch", "--base", BASE, "--count", "1", "--yes", "--record", record };
    // Only the unverified row adds the flag; the default run verifies.
    if (!verify)
        args << "--no-verify";
    const CliRun r = run_cli(args);
    QVERIFY2(r.exit_code == exit_code, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    QVERIFY2(r.err.contains(summary), qPrintable(r.err));
    // The "Not verified" line must appear exactly when verification ran, so one comparison checks
    // both rows.
    QCOMPARE(r.err.contains("  Not verified: the unit came back at " + FIRST_IP), verify);
}

// In --next auto mode the program finds each following unit by itself. The test powers one unit
// after the previous one is reported OK, so that only one new unit is ever present.
void TestCliBatch::auto_mode_takes_units_as_they_come()
{
    constexpr int UNITS = 5;
    // Only unit 0 is on at first; the loop below powers the others one at a time.
    start_units(UNITS, { 0 });
    CliProcess p({ "batch", "--base", BASE, "--count", QString::number(UNITS), "--next", "auto",
        "--yes", "--record", record });
    for (int n = 1; n < UNITS; ++n) {
        // The previous unit is done: present the next, as a fixture's operator would.
        const QString done
            = QStringLiteral("[OK] SN%1 → ").arg(n, 4, 10, QChar('0')) + target(n - 1);
        QVERIFY2(p.stderr_shows(done), qPrintable(p.err));
        sim->set_powered(n, true);
    }
    // finish() gives the exit code; 0 means no unit failed.
    QVERIFY2(p.finish() == 0, qPrintable(p.err));
    QVERIFY2(p.err.contains("Batch complete: 5 OK, 0 FAIL"), qPrintable(p.err));
    // Standard error is not a terminal here, so the progress line must not redraw with carriage
    // returns.
    QVERIFY2(!p.err.contains('\r'), "a progress line without a terminal");
    // Every message goes to standard error; standard output stays empty in this mode.
    QVERIFY2(p.out.isEmpty(), p.out.constData());
    // Each unit's final address is polled for up to CLI_HANG_MS instead of read once.
    for (int n = 0; n < UNITS; ++n)
        QTRY_VERIFY2_WITH_TIMEOUT(sim->unit_ip(n) == target(n),
            qPrintable(QString("unit %1 at %2").arg(n).arg(sim->unit_ip(n))), CLI_HANG_MS);

    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), UNITS);
    // All rows must carry the first row's batch_id, and it must not be empty.
    const QString batch_id = rows[0].toObject().value("batch_id").toString();
    QVERIFY(!batch_id.isEmpty());
    for (int n = 0; n < UNITS; ++n) {
        const QJsonObject row = rows[n].toObject();
        QCOMPARE(row.value("program").toString(), QString("cli"));
        QCOMPARE(row.value("operation").toString(), QString("batch"));
        QCOMPARE(row.value("batch_id").toString(), batch_id);
        // target_number is one-based; row n is the n-th unit taken up.
        QCOMPARE(row.value("target_number").toInt(), n + 1);
        QCOMPARE(row.value("mac").toString(), mac_to_str(sim->unit_config(n).mac));
        QCOMPARE(row.value("ip_target").toString(), target(n));
        QCOMPARE(row.value("result").toString(), QString("ok"));
    }
}

// SIGKILL during a batch of 10, while the fifth unit's search runs: the record holds
// exactly the rows of the four units already finished, each complete.
void TestCliBatch::killed_during_a_batch_keeps_finished_units()
{
    constexpr int UNITS = 10;
    constexpr int FINISHED = 4;
    // Ten units exist, but only units 0 to 3 will ever be powered.
    start_units(UNITS, { 0 });
    CliProcess p({ "batch", "--base", BASE, "--count", QString::number(UNITS), "--next", "auto",
        "--yes", "--record", record });
    // The test waits for four OK lines. After the fourth it powers nothing more, so the fifth
    // search cannot find a unit.
    for (int n = 1; n <= FINISHED; ++n) {
        const QString done
            = QStringLiteral("[OK] SN%1 → ").arg(n, 4, 10, QChar('0')) + target(n - 1);
        QVERIFY2(p.stderr_shows(done), qPrintable(p.err));
        if (n < FINISHED)
            sim->set_powered(n, true);
    }
    // The fifth target is being searched for (its unit is not powered): no unit is in flight.
    QVERIFY2(p.stderr_shows(QStringLiteral("[%1/%2] Target IP: ").arg(FINISHED + 1).arg(UNITS)),
        qPrintable(p.err));
    // QProcess::kill sends SIGKILL on Unix, so the program gets no chance to finish anything. The
    // rows checked next must already have been written when each unit finished.
    p.process.kill();
    QVERIFY(p.process.waitForFinished(CLI_HANG_MS));

    const QJsonArray rows = record_rows(record);
    // Exactly four rows: none for the fifth, unfinished target.
    QCOMPARE(rows.size(), FINISHED);
    for (int n = 0; n < FINISHED; ++n) {
        const QJsonObject row = rows[n].toObject();
        QCOMPARE(row.value("target_number").toInt(), n + 1);
        QCOMPARE(row.value("mac").toString(), mac_to_str(sim->unit_config(n).mac));
        QCOMPARE(row.value("result").toString(), QString("ok"));
    }
}

// The answer written to the "Press Enter" prompt, with the expected exit code and summary. Any
// answer other than a bare Enter stops after the first unit.
void TestCliBatch::prompt_answered_on_stdin_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("expected_exit");
    QTest::addColumn<QString>("summary");
    QTest::newRow("Enter: next unit") << QByteArray("\n") << 0 << "2 OK, 0 FAIL";
    QTest::newRow("a: abort") << QByteArray("a\n") << 1 << "1 OK, 0 FAIL";
    // Empty: standard input is closed, nobody is left to answer.
    QTest::newRow("end of input: abort") << QByteArray() << 1 << "1 OK, 0 FAIL";
}

// Two units with only unit 0 on, without --next auto, so the program asks before the second unit.
void TestCliBatch::prompt_answered_on_stdin()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, expected_exit);
    QFETCH(QString, summary);
    start_units(2, { 0 });
    CliProcess p({ "batch", "--base", BASE, "--count", "2", "--yes", "--record", record });
    // Standard input is touched only after the prompt has appeared.
    QVERIFY2(p.stderr_shows("Press Enter for the next unit"), qPrintable(p.err));
    QVERIFY2(p.err.contains("Next #2: IP=" + target(1)), qPrintable(p.err));
    // Unit 1 is powered before answering, so that continuing finds it.
    sim->set_powered(1, true);
    // An empty answer closes the write channel, which gives the program end of input instead of a
    // line.
    if (answer.isEmpty())
        p.process.closeWriteChannel();
    else
        p.process.write(answer);
    QVERIFY2(p.finish() == expected_exit, qPrintable(p.err));
    QVERIFY2(p.err.contains("Batch complete: " + summary), qPrintable(p.err));
    // The cancellation line appears exactly when the run exits with a nonzero code.
    QCOMPARE(p.err.contains("[ABORT] User cancelled"), expected_exit != 0);
}

void TestCliBatch::interrupt_while_searching()
{
    // One unpowered unit and a batch of three, so the first search never succeeds.
    start_units(1, {});
    CliProcess p(
        { "batch", "--base", BASE, "--count", "3", "--next", "auto", "--yes", "--record", record });
    // Waiting until the simulator receives a datagram makes the interrupt land during the search,
    // not before it begins.
    QTRY_VERIFY_WITH_TIMEOUT(sim->datagrams_received() > 0, CLI_HANG_MS);
    p.interrupt();
    // 130 is the conventional status after Ctrl-C (128 plus SIGINT's number, 2).
    QVERIFY2(p.finish() == 130, qPrintable(p.err));
    QVERIFY2(!p.err.contains("[FAIL]"), qPrintable(p.err));
    QVERIFY2(p.err.contains("Batch complete: 0 OK, 0 FAIL"), qPrintable(p.err));
    // An empty record passes; the check only forbids rows that claim success.
    for (const QJsonValue &row : record_rows(record))
        QVERIFY2(row.toObject().value("result").toString() != "ok", "a unit recorded as ok");
}

void TestCliBatch::interrupt_inside_an_exchange_data()
{
    QTest::addColumn<int>("interrupts");
    QTest::newRow("once: the exchange ends by itself") << 1;
    QTest::newRow("twice: at once") << 2;
}

// Unit 0 answers discovery but never answers its GET. Interrupting once lets that exchange time
// out on its own; interrupting twice cuts it short.
void TestCliBatch::interrupt_inside_an_exchange()
{
    QFETCH(int, interrupts);
    start_units(2, { 0, 1 });
    sim->set_fault(0, SimFault::GetTimeout, true);
    CliProcess p(
        { "batch", "--base", BASE, "--count", "2", "--next", "auto", "--yes", "--record", record });
    // Waits until unit 0 has received a frame, so the interrupt comes while its exchange is under
    // way.
    QTRY_VERIFY2_WITH_TIMEOUT(
        !journal_of(*sim, "frame", 0).isEmpty(), qPrintable(p.err), CLI_HANG_MS);
    p.interrupt();
    // The second interrupt is sent only after "Aborting" shows, so it is handled as a second one.
    QVERIFY2(p.stderr_shows("Aborting"), qPrintable(p.err));
    if (interrupts == 2)
        p.interrupt();
    QVERIFY2(p.finish() == 130, qPrintable(p.err));
    // Once: the GET's own time-out fails the unit, then the abort ends the batch.
    // Twice: the exchange is cut short and nothing more is said.
    QCOMPARE(p.err.contains("[FAIL]"), interrupts == 1);
    QCOMPARE(p.err.contains("[ABORT] User cancelled"), interrupts == 1);
    // Unit 0 received no pending write.
    QCOMPARE(journal_of(*sim, "pending", 0).size(), 0);
    // Unit 1 was never connected, so the abort took up no further unit.
    QCOMPARE(journal_of(*sim, "connect", 1).size(), 0);
    // Unit 0 keeps its starting address.
    QCOMPARE(sim->unit_ip(0), FIRST_IP);
}

// A QCoreApplication main; no GUI is needed.
QTEST_GUILESS_MAIN(TestCliBatch)
#include "tst_cli_batch.moc"
