// The unit-sim program: argument errors, --help, the address check, a run stopped by a
// signal (counters on stdout, journal file) and units from a --config file. Runs in a
// private network namespace, where 10.10.10.0/24 is local and 192.0.2.0/24 is not.
#include "sim_probe.h"
#include "support/sim_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// UNIT_SIM_PROGRAM is supplied at build time as the program's path; initTestCase checks that the
// file exists before any test runs.
const QString PROGRAM = QStringLiteral(UNIT_SIM_PROGRAM);

// exit_code stays -1 when the program did not finish or ended abnormally, so a test expecting 0 or
// 2 fails in those cases.
struct Run
{
    int exit_code = -1;
    QString out, err;
};

// Waits up to HANG_BOUND_MS. On timeout the process is killed and reaped, and the result carries
// only "did not finish" with no output. Otherwise a crash maps to -1, and both output streams are
// read once the program has exited.
Run run_to_end(const QStringList &args)
{
    QProcess p;
    p.start(PROGRAM, args);
    Run r;
    if (!p.waitForFinished(HANG_BOUND_MS)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Starts the program and waits for its "up" line on stderr.
bool start_sim(QProcess &p, const QStringList &args, QString *why)
{
    return start_until_ready(p, PROGRAM, args, " up, ", HANG_BOUND_MS, why);
}
} // namespace

// dir is a member, so files written by _data functions are still there when the rows run.
// QTemporaryDir removes them when the test object is destroyed.
class TestUnitSimProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bad_arguments_exit_2_data();
    void bad_arguments_exit_2();
    void help_documents_everything();
    void runs_until_signal_data();
    void runs_until_signal();
    void units_from_config_file();

private:
    QTemporaryDir dir;
    QString write_file(const QString &name, const QByteArray &content);
};

void TestUnitSimProgram::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(QFile::exists(PROGRAM), qPrintable(PROGRAM));
}

// The path is returned whether or not the write succeeded, so a write problem would show up later
// as the program's own error.
QString TestUnitSimProgram::write_file(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// Each row pairs the arguments with a substring the program's one error line must contain. The
// config files are written here, before any row runs.
void TestUnitSimProgram::bad_arguments_exit_2_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");

    const QString bad_json = write_file("bad.json", "[{\"ip\": \"10.10.10.11\",]");
    const QString unknown_field = write_file("unknown.json", "[{\"colour\": \"red\"}]");
    const QString bad_port = write_file("port.json", "[{\"tcp_port\": 70000}]");
    const QString not_array = write_file("object.json", "{\"ip\": \"10.10.10.11\"}");

    QTest::newRow("unknown option") << QStringList { "--colour" } << "--colour";
    QTest::newRow("stray argument") << QStringList { "5" } << "\"5\"";
    QTest::newRow("--units 0") << QStringList { "--units", "0" } << "--units";
    QTest::newRow("--units x") << QStringList { "--units=x" } << "--units";
    QTest::newRow("--units without value") << QStringList { "--units" } << "needs a value";
    QTest::newRow("--base-ip of three fields")
        << QStringList { "--base-ip", "10.10.10" } << "--base-ip";
    QTest::newRow("--base-ip out of range")
        << QStringList { "--base-ip", "10.10.10.256" } << "--base-ip";
    // 250 units starting at .11 would run up to .260, which is past .254.
    QTest::newRow("series past .254")
        << QStringList { "--units", "250", "--base-ip", "10.10.10.11" } << "past";
    // With --units 2 the valid indexes are 0 and 1, so index 2 is out of range.
    QTest::newRow("--fault unit out of range")
        << QStringList { "--units", "2", "--fault", "2:silent" } << "--fault";
    QTest::newRow("--fault unknown kind") << QStringList { "--fault", "0:sparkle" } << "--fault";
    QTest::newRow("--fault without unit") << QStringList { "--fault", "silent" } << "--fault";
    QTest::newRow("--reboot-ms negative") << QStringList { "--reboot-ms", "-1" } << "--reboot-ms";
    QTest::newRow("--boot-time not a number")
        << QStringList { "--boot-time", "soon" } << "--boot-time";
    QTest::newRow("--config missing file")
        << QStringList { "--config", dir.filePath("none.json") } << "none.json";
    QTest::newRow("--config not JSON") << QStringList { "--config", bad_json } << "JSON";
    QTest::newRow("--config not an array") << QStringList { "--config", not_array } << "array";
    QTest::newRow("--config unknown field")
        << QStringList { "--config", unknown_field } << "colour";
    QTest::newRow("--config port out of range")
        << QStringList { "--config", bad_port } << "tcp_port";
    // The config file here is itself invalid, yet the row expects the combination error. So the
    // --units clash must be reported before the file is examined.
    QTest::newRow("--config with --units")
        << QStringList { "--config", unknown_field, "--units", "2" } << "cannot be combined";
    QTest::newRow("address not of this host")
        << QStringList { "--base-ip", "192.0.2.10" } << "192.0.2.10";
    QTest::newRow("journal not writable")
        << QStringList { "--journal", dir.filePath("no/such/dir/j.jsonl") } << "journal";
}

// Every bad-argument case must exit with 2, print nothing on stdout and print exactly one stderr
// line that starts with "unit-sim: " and ends with a newline.
void TestUnitSimProgram::bad_arguments_exit_2()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    const Run r = run_to_end(args);
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    QVERIFY2(r.err.startsWith("unit-sim: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'),
        qPrintable("not one line: " + r.err));
    QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
}

// --help must exit with 0 and print nothing on stderr. On stdout it must name every option, every
// fault name, the config fields part_number and faults, SIGTERM and exit status 2.
void TestUnitSimProgram::help_documents_everything()
{
    const Run r = run_to_end({ "--help" });
    QCOMPARE(r.exit_code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList words = { "--units", "--base-ip", "--same-ip", "--config", "--fault",
        "--reboot-ms", "--journal", "--help", "--version", "silent", "refuse-write", "refuse-save",
        "close-on-save", "get-invalid", "get-timeout", "wrong-magic", "bad-crc", "dribble",
        "no-serial", "odd-texts", "set-ignored", "save-lost", "no-return", "--boot-time",
        "part_number", "faults", "SIGTERM", "exit status 2" };
    for (const QString &w : words)
        QVERIFY2(r.out.contains(w), qPrintable("--help does not mention " + w));
}

void TestUnitSimProgram::runs_until_signal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestUnitSimProgram::runs_until_signal()
{
    QFETCH(int, signal);
    // The signal number is in the journal's name, so the two rows write separate files in the
    // shared directory.
    const QString journal = dir.filePath(QString("run-%1.jsonl").arg(signal));
    QProcess p;
    QString why;
    QVERIFY2(start_sim(p,
                 { "--units", "3", "--base-ip", "10.10.10.21", "--same-ip", "--fault", "1:silent",
                     "--journal", journal },
                 &why),
        qPrintable(why));

    DiscoveryProbe probe;
    QVERIFY2(probe.open(&why), qPrintable(why));
    QVERIFY(probe.send_request());
    // The program's unit 2 is expected to carry the same MAC that make_sim_unit gives index 2 with
    // this base.
    const QList<Heard> heard = probe.listen_until(make_sim_unit(2, "10.10.10.21").mac);
    QCOMPARE(heard.size(), 2); // unit 1 is silent
    for (const Heard &h : heard)
        QCOMPARE(h.from, QString("10.10.10.21"));

    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(HANG_BOUND_MS));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
        QString("datagrams received: 1, replies sent: 2\n"));

    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("\"event\":\"discovery\"") && text.contains("\"answering\":2"),
        text.constData());
}

// The first config unit sets every field; the second sets only its address and a fault. The
// --fault option adds odd-texts to unit 1 on top of the faults from the file.
void TestUnitSimProgram::units_from_config_file()
{
    const QString config = write_file("units.json", R"([
        {"ip": "10.10.10.31", "mac": "02:AA:00:00:00:01", "serial_number": "LAB-1",
         "part_number": "PN-1", "firmware": "2.0.1.7", "tcp_port": 6100},
        {"ip": "10.10.10.32", "faults": ["no-serial"]}
    ])");
    QProcess p;
    QString why;
    QVERIFY2(start_sim(p, { "--config", config, "--fault", "1:odd-texts" }, &why), qPrintable(why));

    DiscoveryProbe probe;
    QVERIFY2(probe.open(&why), qPrintable(why));
    QVERIFY(probe.send_request());
    // Unit 1 has no MAC in the config, so it is expected to get the MAC that make_sim_unit gives
    // index 1.
    const QList<Heard> heard = probe.listen_until(make_sim_unit(1, "10.10.10.11").mac);
    QCOMPARE(heard.size(), 2);
    const auto first = parse_discovery_response(heard[0].data, heard[0].from);
    QVERIFY(first);
    // 106 bytes because the first unit has a part number; the second has none, so it is 74.
    QCOMPARE(heard[0].data.size(), 106);
    QCOMPARE(first->ip, QString("10.10.10.31"));
    QCOMPARE(first->mac, QString("02:AA:00:00:00:01"));
    QCOMPARE(first->serial_number, QString("LAB-1"));
    QCOMPARE(first->part_number, QString("PN-1"));
    QCOMPARE(first->firmware, QString("2.0.1.7"));
    QCOMPARE(first->tcp_port, 6100);
    const auto second = parse_discovery_response(heard[1].data, heard[1].from);
    QVERIFY(second);
    QCOMPARE(heard[1].data.size(), 74);
    QCOMPARE(second->serial_number, QString()); // no-serial wins over odd-texts
    QCOMPARE(second->product_model, QString("<b>M&K</b>"));

    // The TCP side is checked too: the unit must listen on the tcp_port from the config. In the
    // NET_CONFIG_GET payload, bytes 4 to 7 hold the address and bytes 8 to 11 the gateway.
    FrameClient client;
    QVERIFY(client.connect_to("10.10.10.31", 6100));
    const QByteArray get = client.exchange(TCP_CMD_NET_CONFIG_GET).payload();
    QCOMPARE(ip_to_str(get.mid(4, 4)), QString("10.10.10.31"));
    QCOMPARE(ip_to_str(get.mid(8, 4)), QString("10.10.10.1")); // gateway follows the address

    // terminate sends SIGTERM, after which the program must exit with code 0.
    p.terminate();
    QVERIFY(p.waitForFinished(HANG_BOUND_MS));
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestUnitSimProgram)
#include "tst_unit_sim_program.moc"
