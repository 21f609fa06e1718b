// The headless program's "get": a unit's whole record, field by field as the simulated unit
// holds it, in both formats; a unit that does not answer, and one that answers with
// another MAC. Runs in a private network namespace.
#include "cli_support.h"

#include <QtTest>

namespace {
// Unit n is built from this address.
const QString FIRST_IP = QStringLiteral("10.10.10.60");
} // namespace

// One SimSegment per test, built in init and destroyed in cleanup. "get" is run to completion with
// run_cli.
class TestCliGet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void prints_the_record_data();
    void prints_the_record();
    void table_names_every_field();
    void no_unit_answers();
    void another_mac_answers();

private:
    std::unique_ptr<SimSegment> sim;
};

void TestCliGet::init()
{
    sim = std::make_unique<SimSegment>();
}

void TestCliGet::cleanup()
{
    sim.reset();
}

// Selects unit 1 either by its MAC or by its address.
void TestCliGet::prints_the_record_data()
{
    QTest::addColumn<bool>("by_mac");
    QTest::newRow("by MAC") << true;
    QTest::newRow("by address") << false;
}

void TestCliGet::prints_the_record()
{
    QFETCH(bool, by_mac);
    // Two units are present, so the program must pick unit 1 and not merely the only unit on the
    // segment.
    for (int n = 0; n < 2; ++n) {
        SimUnitConfig unit = make_sim_unit(n, FIRST_IP);
        // Values that no default shares, so a field read from the wrong place shows.
        unit.gateway = QStringLiteral("10.10.10.254");
        unit.remote_ip = QStringLiteral("10.10.10.1");
        // 2368 for unit 0 and 2369 for unit 1, so showing unit 0's record in place of unit 1's
        // would fail here.
        unit.remote_udp_port = quint16(2368 + n);
        unit.discovery_port = 5001;
        unit.broadcast_port = 8083;
        unit.config_source = 3;
        unit.use_flash_config = 0;
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));

    // The expected values come from the simulator's own copy of unit 1.
    const SimUnitConfig held = sim->unit_config(1);
    const QString mac = mac_to_str(held.mac);
    const CliRun r = run_cli(
        { "get", by_mac ? "--mac" : "--ip", by_mac ? mac.toLower() : held.ip, "--format", "json" });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    const QJsonObject got = QJsonDocument::fromJson(r.out).object();
    // Thirteen keys exactly: one field more or fewer fails.
    QCOMPARE(got.size(), 13);
    QCOMPARE(got.value("local_ip").toString(), held.ip);
    QCOMPARE(got.value("subnet").toString(), held.mask);
    QCOMPARE(got.value("gateway").toString(), held.gateway);
    QCOMPARE(got.value("broadcast").toString(), held.broadcast);
    QCOMPARE(got.value("remote_ip").toString(), held.remote_ip);
    QCOMPARE(got.value("mac").toString(), mac);
    // Ports and flags are numbers, not texts.
    QVERIFY(got.value("tcp_port").isDouble());
    QCOMPARE(got.value("tcp_port").toInt(), int(held.tcp_port));
    QCOMPARE(got.value("udp_port").toInt(), int(held.udp_port));
    QCOMPARE(got.value("remote_udp_port").toInt(), int(held.remote_udp_port));
    QCOMPARE(got.value("discovery_port").toInt(), int(held.discovery_port));
    QCOMPARE(got.value("broadcast_port").toInt(), int(held.broadcast_port));
    QCOMPARE(got.value("config_source").toInt(), int(held.config_source));
    QCOMPARE(got.value("use_flash_config").toInt(), int(held.use_flash_config));
    // Reading writes nothing.
    QCOMPARE(journal_of(*sim, "pending").size(), 0);
}

// The table must have one line per field, the same 13 as the JSON form, with labels padded to a
// column.
void TestCliGet::table_names_every_field()
{
    sim->add_unit(make_sim_unit(0, FIRST_IP));
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    const CliRun r = run_cli({ "get", "--ip", FIRST_IP });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // Empty lines are skipped before counting.
    QCOMPARE(lines.size(), 13);
    QVERIFY2(lines.first().startsWith("address ") && lines.first().endsWith(" " + FIRST_IP),
        qPrintable(lines.first()));
    // Unit 0's remote UDP port in the default configuration from make_sim_unit.
    QVERIFY2(lines.contains("remote UDP port    7001"), r.out.constData());
    QVERIFY2(lines.contains("MAC                02:00:00:00:00:01"), r.out.constData());
}

void TestCliGet::no_unit_answers()
{
    sim->add_unit(make_sim_unit(0, FIRST_IP));
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    const CliRun r = run_cli({ "get", "--ip", "10.10.10.61" });
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains("No unit answers at 10.10.10.61"), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestCliGet::another_mac_answers()
{
    // Two units at one address, the first silent to discovery: the command connection
    // reaches the first, while discovery heard only the second.
    SimUnitConfig hidden = make_sim_unit(0, FIRST_IP);
    hidden.faults.insert(SimFault::Silent);
    // The same index-0 configuration as the hidden unit, so the same address, but with unit 1's
    // MAC.
    SimUnitConfig heard = make_sim_unit(0, FIRST_IP);
    heard.mac = make_sim_unit(1, FIRST_IP).mac;
    sim->add_unit(hidden);
    sim->add_unit(heard);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    // The heard unit's MAC is selected, while the command connection reaches the hidden one.
    const CliRun r = run_cli({ "get", "--mac", mac_to_str(heard.mac), "--format", "json" });
    // The mismatch is refused with exit 1, and both MACs are named.
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(FIRST_IP
                 + " answered as 02:00:00:00:00:01, not the selected unit "
                   "02:00:00:00:00:02"),
        qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliGet)
#include "tst_cli_get.moc"
