// The headless program's address plan against simulated units: "plan check" with units at
// distinct addresses, five units sharing one address and a unit of no row among them, its
// exit codes, "plan apply --dry-run", which reads units and writes nothing (the
// simulator's journal holds no SET, SAVE or RESET), and "plan apply" itself: units at
// distinct addresses, five sharing one, a unit of no row answering there. Runs in a
// private network namespace.
#include "cli_support.h"

#include "protocol/frame.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Short reboots keep the verification of each unit quick.
constexpr int REBOOT_MS = 300;
// Without sharing, unit n starts at .50 + n, so unit 1 is at 10.10.10.51.
const QString FIRST_IP = QStringLiteral("10.10.10.50");
// Address every unit gets when start_units is called with shared set.
const QString SHARED_IP = QStringLiteral("10.10.10.10");

// Unit n's MAC in mac_to_str form, used to build expected output.
QString mac_of(int n)
{
    return mac_to_str(make_sim_unit(n, FIRST_IP).mac);
}

// The state field of each entry in "rows", in plan order, for example {"change", "done"}. It is
// empty when "rows" is missing.
QStringList row_states(const QJsonObject &check)
{
    QStringList out;
    for (const QJsonValue &row : check.value("rows").toArray())
        out << row.toObject().value("state").toString();
    return out;
}
} // namespace

// Each test starts units, writes a plan file into dir, and runs "plan check" or "plan apply". It
// then checks the output together with the simulator's journal and, for apply, the record.
class TestCliPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void check_units_at_distinct_addresses();
    void check_units_sharing_an_address();
    void check_exit_codes_data();
    void check_exit_codes();
    void dry_run_writes_nothing();
    void dry_run_at_a_shared_address();
    void apply_units_at_distinct_addresses();
    void apply_units_sharing_an_address();
    void apply_stops_at_a_unit_not_in_the_plan();
    void apply_refuses_a_plan_with_problems();
    void ctrl_c_takes_up_no_further_unit();

private:
    // Units 0..count-1 from FIRST_IP, or (shared) all at SHARED_IP.
    void start_units(int count, bool shared = false);
    // The .csv name is used even for JSON or binary content, so the program has to judge a plan by
    // its content.
    QString plan_file(const QByteArray &text);
    // No frame but GET reached any unit: nothing written, saved or restarted.
    void verify_nothing_written();

    QTemporaryDir dir;
    std::unique_ptr<SimSegment> sim;
    QString record;
    // Never reset between tests, so plan file names stay distinct across the whole test case in
    // the one directory.
    int plans = 0;
};

// The directory and the program binary are checked once, before any test.
void TestCliPlan::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(QFile::exists(CLI), qPrintable(CLI));
}

void TestCliPlan::init()
{
    sim = std::make_unique<SimSegment>();
    sim->set_reboot_ms(REBOOT_MS);
    // No data tag is needed: none of the functions that write a record has data rows.
    record = dir.filePath(QString(QTest::currentTestFunction()) + ".sqlite");
}

void TestCliPlan::cleanup()
{
    sim.reset();
}

// Each unit keeps its own index-based MAC and serial. With shared set, only the address is
// replaced.
void TestCliPlan::start_units(int count, bool shared)
{
    for (int n = 0; n < count; ++n) {
        SimUnitConfig unit = make_sim_unit(n, FIRST_IP);
        if (shared)
            unit.ip = SHARED_IP;
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

QString TestCliPlan::plan_file(const QByteArray &text)
{
    // Names run plan1.csv, plan2.csv and so on, so no test overwrites another's plan.
    const QString path = dir.filePath(QStringLiteral("plan%1.csv").arg(++plans));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

// Any frame command other than TCP_CMD_NET_CONFIG_GET, or any pending, saved or reset event, fails
// the test.
void TestCliPlan::verify_nothing_written()
{
    for (const QJsonObject &frame : journal_of(*sim, "frame"))
        QCOMPARE(frame.value("cmd").toInt(), int(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(journal_of(*sim, "pending").isEmpty());
    QVERIFY(journal_of(*sim, "saved").isEmpty());
    QVERIFY(journal_of(*sim, "reset").isEmpty());
}

void TestCliPlan::check_units_at_distinct_addresses()
{
    // Units 0 to 3 at .50 to .53. The plan mixes a byte-order mark, semicolons, CRLF endings,
    // empty fields and a dash-separated lower-case MAC.
    start_units(4);
    // Unit 2 is already where the plan puts it, with every planned setting; unit 3 is at
    // its address but the plan gives it another gateway.
    const QString plan = plan_file("\xEF\xBB\xBFserial_number;mac;ip;mask;gateway;label\r\n"
                                   "SN0001;;10.10.10.101;;;Pole 1\r\n"
                                   ";"
        + mac_of(1).replace(':', '-').toLower().toUtf8()
        + ";10.10.10.102;255.255.255.128;;Pole 2\r\n"
          "SN0003;;10.10.10.52;;;\r\n"
          "SN0004;;10.10.10.53;;10.10.10.254;\r\n");
    const CliRun r = run_cli({ "plan", "check", plan, "--format", "json" });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    const QJsonObject check = QJsonDocument::fromJson(r.out).object();
    // States follow file order; only unit 2 matches its row in every setting.
    QCOMPARE(row_states(check), QStringList({ "change", "change", "done", "change" }));
    QCOMPARE(check.value("problems").toArray().size(), 0);
    const QJsonObject second = check.value("rows").toArray()[1].toObject();
    QCOMPARE(second.value("unit_mac").toString(), mac_of(1));
    QCOMPARE(second.value("current_ip").toString(), QString("10.10.10.51"));
    QCOMPARE(second.value("label").toString(), QString("Pole 2"));
    // Three rows would change and one is already done.
    QVERIFY2(r.err.contains("4 row(s): 3 change, 1 done"), qPrintable(r.err));
    // Only the units already at their planned address were read.
    QCOMPARE(journal_of(*sim, "connect").size(), 2);
    QCOMPARE(journal_of(*sim, "connect", 2).size(), 1);
    QCOMPARE(journal_of(*sim, "connect", 3).size(), 1);
    verify_nothing_written();
}

void TestCliPlan::check_units_sharing_an_address()
{
    // Six units fresh from the factory at one address; the plan names five of them.
    start_units(6, true);
    // Plain comma-separated text with LF endings, naming SN0001 to SN0005 to .101 to .105; SN0006,
    // unit 5, is left out.
    QByteArray text = "serial_number,ip\n";
    for (int n = 0; n < 5; ++n)
        text += QStringLiteral("SN%1,10.10.10.%2\n")
                    .arg(n + 1, 4, 10, QChar('0'))
                    .arg(101 + n)
                    .toUtf8();
    const QString plan = plan_file(text);

    const CliRun json = run_cli({ "plan", "check", plan, "--format", "json" });
    QVERIFY2(json.exit_code == 0, qPrintable(json.err + json.out));
    const QJsonObject check = QJsonDocument::fromJson(json.out).object();
    QStringList shared;
    for (int n = 0; n < 5; ++n)
        shared << "shared address";
    QCOMPARE(row_states(check), shared);
    const QJsonArray unplanned = check.value("unplanned").toArray();
    // The one unit present but not named is unit 5, flagged as sharing the plan's address.
    QCOMPARE(unplanned.size(), 1);
    QCOMPARE(unplanned[0].toObject().value("mac").toString(), mac_of(5));
    QVERIFY(unplanned[0].toObject().value("shares_address_with_plan").toBool());

    // The table form of the same plan has the same exit code.
    const CliRun table = run_cli({ "plan", "check", plan });
    QCOMPARE(table.exit_code, 0);
    const QString out = QString::fromUtf8(table.out);
    QVERIFY2(out.contains("Not in the plan, never touched:\n  SN0006 (" + mac_of(5) + ") at "
                 + SHARED_IP + ": shares the address with units of the plan"),
        qPrintable(out));
    QCOMPARE(out.count("shared address"), 5);
    // Nothing at a shared address can be read for a given unit: no connection at all.
    QVERIFY(journal_of(*sim, "connect").isEmpty());
}

void TestCliPlan::check_exit_codes_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("shown"); // on standard output and error together

    // Exit 2 comes only when the file as a whole cannot be taken as a plan: a bad header or an
    // unknown format. Any bad row, even an unreadable address, gives 1.
    QTest::newRow("every row applies")
        << QByteArray("serial_number,ip\nSN0001,10.10.10.101\n") << 0 << "change";
    QTest::newRow("two rows with one address")
        << QByteArray("serial_number,ip\nSN0001,10.10.10.101\nSN0002,10.10.10.101\n") << 1
        << "line 3: the address is planned already on line 2";
    QTest::newRow("a unit not on the segment")
        << QByteArray("serial_number,ip\nSN0009,10.10.10.101\n") << 1 << "not found";
    // .51 is unit 1's current address, and its serial is SN0002.
    QTest::newRow("an address held") << QByteArray("serial_number,ip\nSN0001,10.10.10.51\n") << 1
                                     << "line 2: the address is held by SN0002";
    QTest::newRow("an unreadable line")
        << QByteArray("serial_number,ip\nSN0001,10.10.10\n") << 1 << "line 2: cannot be read";
    QTest::newRow("an unknown key") << QByteArray("serial_number,ip,pole\nSN0001,10.10.10.101,3\n")
                                    << 2 << "line 1: unknown key \"pole\"";
    QTest::newRow("no ip column") << QByteArray("serial_number,address\nSN0001,10.10.10.101\n") << 2
                                  << "line 1: no \"ip\" column";
    // The explicit length of 10 keeps the two trailing zero bytes, which the char-pointer
    // constructor would stop at.
    QTest::newRow("neither CSV nor JSON")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << 2 << "not a plan (neither CSV nor JSON)";
}

void TestCliPlan::check_exit_codes()
{
    QFETCH(QByteArray, plan);
    QFETCH(int, exit_code);
    QFETCH(QString, shown);
    // Units 0 to 2 at .50 to .52.
    start_units(3);
    const CliRun r = run_cli({ "plan", "check", plan_file(plan) });
    const QString all = QString::fromUtf8(r.out) + r.err;
    QVERIFY2(r.exit_code == exit_code, qPrintable(all));
    QVERIFY2(all.contains(shown), qPrintable(all));
    // On exit 2, not even discovery may have taken place.
    if (exit_code == 2) // the plan was not read: no scan either
        QVERIFY(journal_of(*sim, "discovery").isEmpty());
}

void TestCliPlan::dry_run_writes_nothing()
{
    start_units(3);
    // Unit 1 leaves .51 for .21, so unit 0 may take .51; unit 2 is done.
    const QString plan = plan_file("serial_number,ip,mask,remote_udp_port,label\n"
                                   "SN0001,10.10.10.51,,,North\n"
                                   "SN0002,10.10.10.21,255.255.255.128,2370,\n"
                                   "SN0003,10.10.10.52,,,\n");
    // --dry-run reads each unit but confirms nothing and writes nothing.
    const CliRun r = run_cli({ "plan", "apply", plan, "--dry-run" });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    const QString out = QString::fromUtf8(r.out);
    const QString expected = "line 3: SN0002 (" + mac_of(1)
        + "): 10.10.10.51 → 10.10.10.21\n"
          "  local_ip: 10.10.10.51 → 10.10.10.21\n"
          "  subnet: 255.255.255.0 → 255.255.255.128\n"
          "  broadcast: 10.10.10.255 → 10.10.10.127\n"
          "  remote_udp_port: 7001 → 2370\n"
          "line 2: SN0001 ("
        + mac_of(0)
        + ") [North]: 10.10.10.50 → 10.10.10.51\n"
          "  local_ip: 10.10.10.50 → 10.10.10.51\n"
          "  after "
        + mac_of(1)
        + " left the address\n"
          "line 4: SN0003 ("
        + mac_of(2) + "): done, nothing to write\n";
    QCOMPARE(out, expected);
    QVERIFY2(r.err.contains("Dry run: 2 unit(s) would be changed, 1 done; nothing was written"),
        qPrintable(r.err));
    verify_nothing_written();
    // One GET per unit, including the unit already done.
    QCOMPARE(journal_of(*sim, "frame").size(), 3); // one GET each
}

void TestCliPlan::dry_run_at_a_shared_address()
{
    start_units(6, true);
    // A JSON array with a comma after every object but the last, selecting units by MAC.
    QByteArray text = "[\n";
    for (int n = 0; n < 5; ++n)
        text += QStringLiteral("  {\"mac\": \"%1\", \"ip\": \"10.10.10.%2\"}%3\n")
                    .arg(mac_of(n))
                    .arg(101 + n)
                    .arg(n < 4 ? "," : "")
                    .toUtf8();
    text += "]\n";
    const CliRun r = run_cli({ "plan", "apply", plan_file(text), "--dry-run" });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    const QString out = QString::fromUtf8(r.out);
    // Nothing can be read at a shared address beforehand, so local_ip and gateway appear without
    // before-values. The unplanned SN0006 is announced as a point where the work would stop.
    QVERIFY2(out.startsWith(SHARED_IP
                 + ": 5 unit(s) of the plan share this address; each one's settings are read "
                   "when it answers\n"
                   "  SN0006 ("
                 + mac_of(5) + ") is there too and not in the plan: the work at " + SHARED_IP
                 + " stops if it answers\n"
                   "line 2: SN0001 ("
                 + mac_of(0) + "): " + SHARED_IP
                 + " → 10.10.10.101\n"
                   "  local_ip: 10.10.10.101\n"
                   "  gateway: 10.10.10.1\n"),
        qPrintable(out));
    QVERIFY2(out.contains("line 6: SN0005 (" + mac_of(4) + "): " + SHARED_IP + " → 10.10.10.105"),
        qPrintable(out));
    QVERIFY2(
        out.endsWith("Not in the plan, never touched:\n  SN0006 (" + mac_of(5) + ") at " + SHARED_IP
            + ": shares the address with units of the plan; the apply stops at that "
              "address if this unit answers\n"),
        qPrintable(out));
    // The dry run makes no connection at a shared address.
    QVERIFY(journal_of(*sim, "connect").isEmpty());
    verify_nothing_written();
}

void TestCliPlan::apply_units_at_distinct_addresses()
{
    start_units(3);
    // Unit 1 leaves .51 before unit 0 takes it; unit 2 is done already.
    const QString plan = plan_file("serial_number,ip,mask,label\n"
                                   "SN0001,10.10.10.51,,North\n"
                                   "SN0002,10.10.10.21,255.255.255.128,\n"
                                   "SN0003,10.10.10.52,,South\n");
    // --yes skips confirmation, and --record writes a row for each changed unit.
    const CliRun r = run_cli({ "plan", "apply", plan, "--yes", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    // Output follows file order, even though unit 1 is moved before unit 0; the journal check
    // below covers the actual order.
    QCOMPARE(QString::fromUtf8(r.out),
        "line 2: SN0001 (" + mac_of(0)
            + ") [North] → 10.10.10.51: verified\n"
              "line 3: SN0002 ("
            + mac_of(1)
            + ") → 10.10.10.21: verified\n"
              "line 4: SN0003 ("
            + mac_of(2) + ") [South] → 10.10.10.52: done\n");
    QVERIFY2(
        r.err.contains("Applied: 2 verified, 1 done, 0 failed, 0 not found"), qPrintable(r.err));
    QCOMPARE(sim->unit_ip(0), QString("10.10.10.51"));
    QCOMPARE(sim->unit_ip(1), QString("10.10.10.21"));
    // The saved broadcast follows the new mask: .21 with /25 gives .127.
    QCOMPARE(sim->unit_state(1).flash.broadcast, QString("10.10.10.127"));
    // The unit already done gets no write.
    QVERIFY(journal_of(*sim, "pending", 2).isEmpty());
    // Unit 1 had left (verified) before anything was written to unit 0.
    const QList<QJsonObject> journal = sim->journal();
    // Index of the first journal event of that kind for that unit, or -1 when there is none.
    const auto index_of = [&](const char *event, int unit) {
        for (int i = 0; i < journal.size(); ++i)
            if (journal[i].value("event") == event && journal[i].value("unit").toInt() == unit)
                return i;
        return -1;
    };
    // Required first, because a missing event's -1 would pass the comparison that follows.
    QVERIFY(index_of("address", 1) >= 0);
    QVERIFY(index_of("address", 1) < index_of("pending", 0));

    const QJsonArray rows = record_rows(record);
    // Two rows: the unit already done is not recorded.
    QCOMPARE(rows.size(), 2); // the units changed; the one done was not written
    QStringList seen;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.value("operation").toString(), QString("plan"));
        QCOMPARE(row.value("result").toString(), QString("ok"));
        QCOMPARE(row.value("verification").toString(), QString("verified"));
        seen << row.value("serial_number").toString() + "|" + row.value("label").toString() + "|"
                + row.value("ip_before").toString() + "|" + row.value("ip_target").toString();
    }
    // Rows follow the order of the work, SN0002 first; SN0002 has no label.
    QCOMPARE(seen,
        QStringList({ "SN0002||10.10.10.51|10.10.10.21", "SN0001|North|10.10.10.50|10.10.10.51" }));
}

void TestCliPlan::apply_units_sharing_an_address()
{
    // Five units fresh from the factory at one address, named in the plan by serial number
    // in another order than they answer.
    start_units(5, true);
    // The file order differs from the order the units answer in, so matching must go by serial.
    const QString plan = plan_file("serial_number,ip,label\n"
                                   "SN0003,10.10.10.103,C\n"
                                   "SN0001,10.10.10.101,A\n"
                                   "SN0005,10.10.10.105,E\n"
                                   "SN0002,10.10.10.102,B\n"
                                   "SN0004,10.10.10.104,D\n");
    // With --next auto, each answering unit is taken up without a prompt.
    const CliRun r
        = run_cli({ "plan", "apply", plan, "--yes", "--next", "auto", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    const QString out = QString::fromUtf8(r.out);
    QCOMPARE(out.count(": verified\n"), 5);
    // Unit n, serial SN000(n+1), must end at .101 + n.
    for (int n = 0; n < 5; ++n)
        QCOMPARE(sim->unit_ip(n), QStringLiteral("10.10.10.%1").arg(101 + n));
    const QJsonArray rows = record_rows(record);
    QCOMPARE(rows.size(), 5);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.value("ip_before").toString(), SHARED_IP);
        QCOMPARE(row.value("verification").toString(), QString("verified"));
        // Each unit got its own row's address and label, whatever order it answered in.
        const int n = row.value("serial_number").toString().mid(2).toInt();
        QCOMPARE(row.value("ip_target").toString(), QStringLiteral("10.10.10.%1").arg(100 + n));
        QCOMPARE(row.value("label").toString(), QString(QChar('A' + n - 1)));
    }
}

void TestCliPlan::apply_stops_at_a_unit_not_in_the_plan()
{
    // The simulator hands a shared address's connection to the lowest unit up: units 0 and
    // 1 answer first, then unit 2, which no row names.
    start_units(5, true);
    const QString plan = plan_file("serial_number,ip\n"
                                   "SN0001,10.10.10.101\n"
                                   "SN0002,10.10.10.102\n"
                                   "SN0004,10.10.10.104\n"
                                   "SN0005,10.10.10.105\n");
    const CliRun r = run_cli({ "plan", "apply", plan, "--yes", "--next", "auto" });
    // Stopping at an unplanned unit gives exit 1 after the units before it were applied.
    QVERIFY2(r.exit_code == 1, qPrintable(r.err + r.out));
    const QString unplanned = "SN0003 (" + mac_of(2) + ")";
    QVERIFY2(r.err.contains(unplanned + " answers at " + SHARED_IP
                 + " and is not in the plan: the work at " + SHARED_IP + " stops here"),
        qPrintable(r.err));
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains("line 2: SN0001 (" + mac_of(0) + ") → 10.10.10.101: verified\n"),
        qPrintable(out));
    QVERIFY2(out.contains("line 3: SN0002 (" + mac_of(1) + ") → 10.10.10.102: verified\n"),
        qPrintable(out));
    // The same suffix is expected for both rows left at the shared address.
    const QString stopped
        = ": failed: not applied: " + unplanned + ", not in the plan, answers at " + SHARED_IP;
    QVERIFY2(out.contains("line 4: SN0004 (" + mac_of(3) + ") → 10.10.10.104" + stopped),
        qPrintable(out));
    QVERIFY2(out.contains("line 5: SN0005 (" + mac_of(4) + ") → 10.10.10.105" + stopped),
        qPrintable(out));
    // Units 2 to 4 received no write and keep the shared address.
    for (int n = 2; n < 5; ++n) {
        QVERIFY(journal_of(*sim, "pending", n).isEmpty());
        QCOMPARE(sim->unit_ip(n), SHARED_IP);
    }
}

void TestCliPlan::apply_refuses_a_plan_with_problems()
{
    start_units(2);
    // SN0001 is planned onto .51, which unit 1 (SN0002) holds.
    const QString plan = plan_file("serial_number,ip\nSN0001,10.10.10.51\n");
    const CliRun r = run_cli({ "plan", "apply", plan, "--yes" });
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(QString::fromUtf8(r.out).contains("line 2: the address is held by SN0002"),
        qPrintable(r.out));
    QVERIFY2(r.err.contains("The plan has problems; nothing was written"), qPrintable(r.err));
    // The plan is refused before any unit is connected.
    QVERIFY(journal_of(*sim, "connect").isEmpty());
    verify_nothing_written();
}

void TestCliPlan::ctrl_c_takes_up_no_further_unit()
{
    // Unit 0 never answers its GET: Ctrl-C comes while its exchange is under way.
    start_units(3);
    // Unit 0's exchange hangs at its GET, which gives the interrupt a window inside it.
    sim->set_fault(0, SimFault::GetTimeout, true);
    const QString plan = plan_file("serial_number,ip\n"
                                   "SN0001,10.10.10.101\n"
                                   "SN0002,10.10.10.102\n"
                                   "SN0003,10.10.10.103\n");
    CliProcess p({ "plan", "apply", plan, "--yes" });
    // Waits until the program reports that it is changing unit 0.
    QVERIFY2(p.stderr_shows("line 2: SN0001 (" + mac_of(0) + ") → 10.10.10.101: changing…"),
        qPrintable(p.err));
    // Waits until unit 0 has received a frame, so the interrupt comes during the exchange.
    QTRY_VERIFY_WITH_TIMEOUT(!journal_of(*sim, "frame", 0).isEmpty(), CLI_HANG_MS);
    p.interrupt();
    QCOMPARE(p.finish(), 130);
    QVERIFY2(p.err.contains("Aborting: a unit inside its exchange is finished first"),
        qPrintable(p.err));
    const QString out = QString::fromUtf8(p.out);
    // The unit under way ends on its own account; the others were never taken up.
    QVERIFY2(out.startsWith("line 2: SN0001 (" + mac_of(0) + ") → 10.10.10.101: failed: "),
        qPrintable(out));
    // Rows after the interrupted one are reported as aborted, not attempted.
    QVERIFY2(out.contains("line 3: SN0002 (" + mac_of(1)
                 + ") → 10.10.10.102: not applied: "
                   "aborted\n"),
        qPrintable(out));
    QVERIFY2(out.contains("line 4: SN0003 (" + mac_of(2)
                 + ") → 10.10.10.103: not applied: "
                   "aborted\n"),
        qPrintable(out));
    // Neither unit 1 nor unit 2 was ever connected.
    QVERIFY(journal_of(*sim, "connect", 1).isEmpty());
    QVERIFY(journal_of(*sim, "connect", 2).isEmpty());
}

// QTEST_MAIN chooses its application class according to the Qt modules the test links.
QTEST_MAIN(TestCliPlan)
#include "tst_cli_plan.moc"
