// The headless program's single change against simulated units: by MAC and by address,
// the other settings (--mask, --gateway, --remote-ip, --remote-port), the refusals before
// any connection, Ctrl-C inside an exchange, the question asked on a terminal, and the
// record rows it writes. Runs in a private network namespace.
#include "cli_support.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString FIRST_IP = QStringLiteral("10.10.10.50");
// Target address for --to. Unit n of start_units answers at FIRST_IP plus n, so unit 1 is at
// 10.10.10.51.
const QString NEW_IP = QStringLiteral("10.10.10.120");
// Simulated restart time, set in init, kept short so that verification after the restart ends
// quickly.
constexpr int REBOOT_MS = 100;
} // namespace

class TestCliSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void changes_the_unit_data();
    void changes_the_unit();
    void verification_sets_the_exit_code_data();
    void verification_sets_the_exit_code();
    void refuses_before_connecting_data();
    void refuses_before_connecting();
    void remote_ip_leaves_every_other_field();
    void bad_settings_refused_before_connecting_data();
    void bad_settings_refused_before_connecting();
    void settings_row_data();
    void settings_row();
    void first_interrupt_lets_the_exchange_end();
    void asks_on_a_terminal_data();
    void asks_on_a_terminal();
    void record_since_filters();

private:
    // `count` units from FIRST_IP; with same_ip all at FIRST_IP.
    void start_units(int count, bool same_ip = false);

    QTemporaryDir dir;
    std::unique_ptr<SimSegment> sim;
    QString record;
};

void TestCliSet::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestCliSet::init()
{
    sim = std::make_unique<SimSegment>();
    // Every test function and data row starts with a fresh segment whose units restart after
    // REBOOT_MS.
    sim->set_reboot_ms(REBOOT_MS);
    // One record file per function and data row; for example, "changes_the_unit" with the row "by
    // MAC" gives changes_the_unit.sqlite-by_MAC. Row counts therefore see only that run's rows.
    // Without a data row the tag is empty, so the name ends in '-'.
    record = dir.filePath(QString("%1.sqlite").arg(QTest::currentTestFunction()) + "-"
        + QString(QTest::currentDataTag()).replace(' ', '_'));
}

void TestCliSet::cleanup()
{
    sim.reset();
}

void TestCliSet::start_units(int count, bool same_ip)
{
    for (int n = 0; n < count; ++n) {
        // With same_ip, every unit takes unit 0's configuration, so all answer at FIRST_IP. Each
        // still keeps the MAC and serial of its own index, which lets refusals tell the units
        // apart.
        SimUnitConfig unit = make_sim_unit(same_ip ? 0 : n, FIRST_IP);
        unit.mac = make_sim_unit(n, FIRST_IP).mac;
        unit.serial_number = make_sim_unit(n, FIRST_IP).serial_number;
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

void TestCliSet::changes_the_unit_data()
{
    QTest::addColumn<bool>("by_mac");
    QTest::newRow("by MAC") << true;
    QTest::newRow("by address") << false;
}

void TestCliSet::changes_the_unit()
{
    QFETCH(bool, by_mac);
    // Three units, so the test can check that units 0 and 2 are never connected to.
    start_units(3);
    const int unit = 1;
    const QString mac = mac_to_str(sim->unit_config(unit).mac);
    QStringList args = { "set", "--to", NEW_IP, "--yes", "--record", record };
    // A lower-case MAC checks that the match ignores case; the other row uses unit 1's current
    // address.
    args << (by_mac ? "--mac" : "--ip") << (by_mac ? mac.toLower() : sim->unit_ip(unit));
    const CliRun r = run_cli(args);
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    QVERIFY2(r.out.isEmpty(), r.out.constData()); // log lines go to stderr
    QVERIFY2(r.err.contains("[OK] IP changed: " + FIRST_IP.left(9) + "51 → " + NEW_IP),
        qPrintable(r.err));
    QTRY_VERIFY_WITH_TIMEOUT(sim->unit_ip(unit) == NEW_IP, CLI_HANG_MS);
    // Exactly one save on the changed unit, and no connection at all to the others.
    QCOMPARE(journal_of(*sim, "saved", unit).size(), 1);
    for (int other : { 0, 2 })
        QCOMPARE(journal_of(*sim, "connect", other).size(), 0);

    // One change writes one row, marked as a single operation from the cli program.
    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows[0].toObject();
    QCOMPARE(row.value("program").toString(), QString("cli"));
    QCOMPARE(row.value("operation").toString(), QString("single"));
    QCOMPARE(row.value("mac").toString(), mac);
    QCOMPARE(row.value("serial_number").toString(), sim->unit_config(unit).serial_number);
    QCOMPARE(row.value("ip_before").toString(), QString("10.10.10.51"));
    QCOMPARE(row.value("ip_target").toString(), NEW_IP);
    QCOMPARE(row.value("result").toString(), QString("ok"));
}

void TestCliSet::verification_sets_the_exit_code_data()
{
    QTest::addColumn<bool>("save_lost");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("verification");
    QTest::newRow("verified") << false << true << 0
                              << "  Verified: " + NEW_IP + " answers as 02:00:00:00:00:01"
                              << "verified";
    // With SaveLost, the unit accepts the change but comes back at FIRST_IP. Verification notices
    // this, so the exit code is 1 and the row records "old address".
    QTest::newRow("save lost") << true << true << 1
                               << "  Not verified: the unit came back at " + FIRST_IP
                               << "old address";
    // With --no-verify, the same lost save goes unnoticed: exit 0, no verification line, and an
    // empty verification column.
    QTest::newRow("save lost, --no-verify") << true << false << 0 << ""
                                            << "";
}

void TestCliSet::verification_sets_the_exit_code()
{
    QFETCH(bool, save_lost);
    QFETCH(bool, verify);
    QFETCH(int, exit_code);
    QFETCH(QString, line);
    QFETCH(QString, verification);
    SimUnitConfig unit = make_sim_unit(0, FIRST_IP);
    if (save_lost)
        unit.faults.insert(SimFault::SaveLost);
    sim->add_unit(unit);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    QStringList args = { "set", "--to", NEW_IP, "--ip", FIRST_IP, "--yes", "--record", record,
        "--verify-timeout", "20" };
    if (!verify)
        args << "--no-verify";
    const CliRun r = run_cli(args);
    QVERIFY2(r.exit_code == exit_code, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    QVERIFY2(r.err.contains("[OK] IP changed: "), qPrintable(r.err));
    if (line.isEmpty())
        QVERIFY2(!r.err.contains("erified"), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(line), qPrintable(r.err));
    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows[0].toObject();
    QCOMPARE(row.value("verification").toString(), verification);
    QCOMPARE(row.value("result").toString(), QString(exit_code == 0 ? "ok" : "fail"));
    // On failure, the record's detail is the stderr line without its leading spaces.
    if (exit_code != 0)
        QCOMPARE(row.value("detail").toString(), line.trimmed());
}

void TestCliSet::refuses_before_connecting_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("same_ip");
    QTest::addColumn<QStringList>("how");
    QTest::addColumn<QString>("reason");

    const QString second_mac = mac_to_str(make_sim_unit(1, FIRST_IP).mac);
    // Both units answer at FIRST_IP. The change by unit 1's MAC is refused because its address is
    // shared, and the message names the other unit's serial.
    QTest::newRow("by MAC, another unit at its address")
        << 2 << true << QStringList { "--mac", second_mac } << "is also used by SN0001";
    QTest::newRow("by address, two units answer there")
        << 2 << true << QStringList { "--ip", FIRST_IP } << "2 units answer at " + FIRST_IP;
    QTest::newRow("by address, none answers")
        << 1 << false << QStringList { "--ip", "10.10.10.77" } << "No unit answers at 10.10.10.77";
    QTest::newRow("by MAC, none answers")
        << 1 << false << QStringList { "--mac", "02:00:00:00:00:99" } << "02:00:00:00:00:99";
}

void TestCliSet::refuses_before_connecting()
{
    QFETCH(int, units);
    QFETCH(bool, same_ip);
    QFETCH(QStringList, how);
    QFETCH(QString, reason);
    start_units(units, same_ip);
    // Refusals exit with 1. No connect entry and no record row show that the program stopped
    // before any exchange and before writing the record.
    const CliRun r
        = run_cli(QStringList { "set", "--to", NEW_IP, "--yes", "--record", record } << how);
    QVERIFY2(r.exit_code == 1, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(journal_of(*sim, "connect").size(), 0);
    QCOMPARE(record_rows(record).size(), 0);
}

void TestCliSet::remote_ip_leaves_every_other_field()
{
    start_units(1);
    // Reads the unit's configuration through the program's get command. A failed run gives an
    // empty object, so the checks below fail instead of comparing against nothing.
    const auto record_as_read = [] {
        const CliRun r = run_cli({ "get", "--ip", FIRST_IP, "--format", "json" });
        return r.exit_code == 0 ? QJsonDocument::fromJson(r.out).object() : QJsonObject();
    };
    const QJsonObject before = record_as_read();
    QVERIFY(!before.isEmpty());
    QCOMPARE(before.value("remote_ip").toString(), QString("10.10.10.100"));

    const CliRun r = run_cli(
        { "set", "--ip", FIRST_IP, "--remote-ip", "10.10.10.2", "--yes", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    QVERIFY2(
        r.err.contains("Changing settings: " + FIRST_IP + "  (编号=SN0001)"), qPrintable(r.err));
    QVERIFY2(r.err.contains("  [OK] Settings changed: remote address 10.10.10.100 → 10.10.10.2"),
        qPrintable(r.err));
    QVERIFY2(r.err.contains("  Verified: " + FIRST_IP + " answers as 02:00:00:00:00:01"),
        qPrintable(r.err));

    // Compares the whole object: every field except remote_ip must read back unchanged.
    QJsonObject expected = before;
    expected.insert("remote_ip", "10.10.10.2");
    QCOMPARE(record_as_read(), expected);
}

void TestCliSet::bad_settings_refused_before_connecting_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no setting at all") << QStringList() << "--to NEW or a setting";
    QTest::newRow("mask with a hole")
        << QStringList { "--mask", "255.0.255.0" }
        << "mask: 255.0.255.0 is not a contiguous mask (ones, then zeros, e.g. 255.255.255.0)";
    QTest::newRow("mask 0.0.0.0") << QStringList { "--mask", "0.0.0.0" }
                                  << "mask: 0.0.0.0 is no usable mask";
    // Only the prefix is checked; the rest of the message for three octets is not fixed here.
    QTest::newRow("mask malformed") << QStringList { "--mask", "255.255.255" } << "mask: ";
    QTest::newRow("new address is the broadcast of the new mask")
        << QStringList { "--to", "10.10.10.255", "--mask", "255.255.255.0" }
        << "address: 10.10.10.255 is the broadcast address of the unit's network";
    QTest::newRow("gateway outside the network given") << QStringList {
        "--to", "10.10.10.60", "--mask", "255.255.255.0", "--gateway", "10.10.11.1"
    } << "gateway 10.10.11.1 is outside the unit's network 10.10.10.0/24";
    QTest::newRow("gateway malformed") << QStringList { "--gateway", "gw" } << "gateway: ";
    QTest::newRow("remote address malformed")
        << QStringList { "--remote-ip", "10.10.10.300" } << "remote address: ";
    QTest::newRow("remote port 0") << QStringList { "--remote-port", "0" }
                                   << "remote UDP port: \"0\" is not a port 1 to 65535";
}

void TestCliSet::bad_settings_refused_before_connecting()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, reason);
    start_units(1);
    const CliRun r
        = run_cli(QStringList { "set", "--ip", FIRST_IP, "--yes", "--record", record } << settings);
    // Bad settings exit with 2, like usage errors.
    QVERIFY2(r.exit_code == 2, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    // Not even a discovery request went out.
    QCOMPARE(sim->journal(), QList<QJsonObject>());
    QCOMPARE(record_rows(record).size(), 0);
}

void TestCliSet::settings_row_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QList<int>>("commands"); // of the change, after discovery
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("detail");
    // -1 means no fault; any other value is a SimFault cast to int.
    const int none = -1;
    QTest::newRow("mask and gateway")
        << none << QStringList { "--mask", "255.255.0.0", "--gateway", "10.10.200.1" } << 0
        << QList<int> { 48, 49, 52, 7, 48 } << "ok"
        << "mask 255.255.255.0 → 255.255.0.0, gateway 10.10.10.1 → 10.10.200.1, broadcast "
           "10.10.10.255 → 10.10.255.255";
    // With RefuseWrite, only two commands arrive, and the detail shows the unit's response
    // followed by the change that was meant.
    QTest::newRow("remote port, write refused")
        << int(SimFault::RefuseWrite) << QStringList { "--remote-port", "2368" } << 1
        << QList<int> { 48, 49 } << "fail"
        << "Write config failed (resp=b'\\x01') (remote UDP port 7001 → 2368)";
    // Only the unit's record tells: its mask puts 10.10.99.1 outside its network.
    QTest::newRow("gateway outside the unit's network")
        << none << QStringList { "--gateway", "10.10.99.1" } << 1 << QList<int> { 48 } << "fail"
        << "Error: gateway 10.10.99.1 is outside the unit's network 10.10.10.0/24";
}

void TestCliSet::settings_row()
{
    QFETCH(int, fault);
    QFETCH(QStringList, settings);
    QFETCH(int, exit_code);
    QFETCH(QList<int>, commands);
    QFETCH(QString, result);
    QFETCH(QString, detail);
    start_units(1);
    // The fault is switched on before the program runs, so the very first exchange meets it.
    if (fault >= 0)
        sim->set_fault(0, SimFault(fault), true);
    const CliRun r
        = run_cli(QStringList { "set", "--ip", FIRST_IP, "--yes", "--record", record } << settings);
    QVERIFY2(r.exit_code == exit_code, qPrintable(QString::number(r.exit_code) + ": " + r.err));
    const QList<int> received = commands_received(*sim, 0);
    // The received codes must begin with the expected ones.
    QCOMPARE(received.mid(0, commands.size()), commands);
    if (result != "ok")
        QCOMPARE(received.size(), commands.size()); // nothing after the failing step
    // After the restart only the verification's reads back (more while the unit boots).
    for (int command : received.mid(commands.size()))
        QCOMPARE(command, 48);
    // One row per run. Both address columns hold FIRST_IP, because no --to is given.
    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows[0].toObject();
    QCOMPARE(row.value("operation").toString(), QString("single"));
    QCOMPARE(row.value("ip_before").toString(), FIRST_IP);
    QCOMPARE(row.value("ip_target").toString(), FIRST_IP);
    QCOMPARE(row.value("result").toString(), result);
    QCOMPARE(row.value("detail").toString(), detail);
}

void TestCliSet::first_interrupt_lets_the_exchange_end()
{
    start_units(1);
    // With GetTimeout, the unit's read never answers, so the program stays inside its exchange
    // until its own time-out.
    sim->set_fault(0, SimFault::GetTimeout, true);
    CliProcess p({ "set", "--ip", FIRST_IP, "--to", NEW_IP, "--yes", "--record", record });
    // Waits until the simulator has logged a frame from the program, so the interrupt arrives
    // while the exchange is running.
    QTRY_VERIFY2_WITH_TIMEOUT(
        !journal_of(*sim, "frame", 0).isEmpty(), qPrintable(p.err), CLI_HANG_MS);
    p.interrupt();
    // The first interrupt only announces that the current exchange finishes first; the program
    // does not stop yet.
    QVERIFY2(p.stderr_shows("finishes first"), qPrintable(p.err));
    // The GET runs to its own time-out; nothing is written.
    QCOMPARE(p.finish(), 130);
    QVERIFY2(p.err.contains("Error: "), qPrintable(p.err));
    // No pending change and an unchanged address show nothing was written; the run still records
    // one failed row.
    QCOMPARE(journal_of(*sim, "pending", 0).size(), 0);
    QCOMPARE(sim->unit_ip(0), FIRST_IP);
    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toObject().value("result").toString(), QString("fail"));
}

void TestCliSet::asks_on_a_terminal_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("changed");
    // Both y and YES confirm, so the answer is read without regard to case; Enter alone takes the
    // N default.
    QTest::newRow("y") << QByteArray("y\n") << 0 << true;
    QTest::newRow("yes, upper case") << QByteArray("YES\n") << 0 << true;
    QTest::newRow("n") << QByteArray("n\n") << 1 << false;
    QTest::newRow("only Enter") << QByteArray("\n") << 1 << false;
}

void TestCliSet::asks_on_a_terminal()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, exit_code);
    QFETCH(bool, changed);
    start_units(1);
    // script(1) gives the program a terminal: its standard input and error are a pty.
    const auto quoted = [](const QString &arg) -> QString {
        return '\'' + arg + '\'';
    };
    QStringList words;
    for (const QString &arg : { CLI, QStringLiteral("set"), QStringLiteral("--ip"), FIRST_IP,
             QStringLiteral("--to"), NEW_IP, QStringLiteral("--record"), record })
        words << quoted(arg);
    QProcess p;
    QByteArray seen;
    QObject::connect(
        &p, &QProcess::readyReadStandardOutput, [&] { seen += p.readAllStandardOutput(); });
    // -q suppresses script's own messages, -e makes its exit code the program's, -c gives the
    // command, and /dev/null discards the typescript.
    p.start(QStringLiteral("script"), { "-qec", words.join(' '), "/dev/null" });
    QVERIFY2(p.waitForStarted(CLI_HANG_MS), "script(1) did not start");
    const QByteArray question = "Change " + FIRST_IP.toUtf8() + " ("
        + sim->unit_config(0).serial_number.toUtf8() + ", "
        + mac_to_str(sim->unit_config(0).mac).toUtf8() + ") to " + NEW_IP.toUtf8() + "? [y/N]";
    QTRY_VERIFY2_WITH_TIMEOUT(seen.contains(question), seen.constData(), CLI_HANG_MS);
    // Nothing may connect while the question is still open.
    QCOMPARE(journal_of(*sim, "connect").size(), 0); // nothing before the answer
    // The answer goes to script's input and reaches the program through the pty.
    p.write(answer);
    QTRY_VERIFY2_WITH_TIMEOUT(p.state() == QProcess::NotRunning, seen.constData(), CLI_HANG_MS);
    QCOMPARE(p.exitCode(), exit_code);
    QVERIFY2(seen.contains(changed ? "[OK] IP changed" : "Not changed"), seen.constData());
    // A connection, and a record row, only when the change was confirmed.
    QCOMPARE(journal_of(*sim, "connect").isEmpty(), !changed);
    QCOMPARE(record_rows(record).size(), changed ? 1 : 0);
}

void TestCliSet::record_since_filters()
{
    start_units(1);
    QCOMPARE(
        run_cli({ "set", "--ip", FIRST_IP, "--to", NEW_IP, "--yes", "--record", record }).exit_code,
        0);
    const QDate today = QDate::currentDate();
    const auto rows_since = [&](const QString &since) {
        const CliRun r
            = run_cli({ "record", "--format", "json", "--since", since, "--record", record });
        return r.exit_code == 0 ? QJsonDocument::fromJson(r.out).array().size() : -1;
    };
    // A date alone works at day level: yesterday includes the row just written and tomorrow
    // excludes it. A full UTC time one hour ahead also excludes it.
    QCOMPARE(rows_since(today.addDays(-1).toString(Qt::ISODate)), 1);
    QCOMPARE(rows_since(today.addDays(1).toString(Qt::ISODate)), 0);
    QCOMPARE(rows_since(QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate)), 0);
    // A --since value that is no date is a usage error.
    QCOMPARE(run_cli({ "record", "--since", "yesterday", "--record", record }).exit_code, 2);

    // Without --format, record writes CSV, with the byte order mark first.
    const CliRun csv = run_cli({ "record", "--record", record });
    QCOMPARE(csv.exit_code, 0);
    QVERIFY(csv.out.startsWith("\xEF\xBB\xBF"
                               "time,station,program"));
    // Two CRLF line ends: the header and the one row.
    QCOMPARE(csv.out.count("\r\n"), 2);
}

QTEST_GUILESS_MAIN(TestCliSet)
#include "tst_cli_set.moc"
