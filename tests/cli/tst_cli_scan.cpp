// The headless program's scan: each output format against the simulator's units, the
// watch's events, the exit codes, --help, and that it links no GUI library. Runs in a
// private network namespace.
#include "cli_support.h"

#include "assignment/single_ip_worker.h"

#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {
// FIRST_IP is the base address every unit gets from make_sim_unit in start_units. MOVED_IP is
// where the watch test moves unit 0, and the address event must report it.
const QString FIRST_IP = QStringLiteral("10.10.10.50");
const QString MOVED_IP = QStringLiteral("10.10.10.90");

// RFC 4180 lines: quoted cells with doubled quotes, CRLF line ends.
QList<QStringList> parse_csv(const QString &text, QString *error)
{
    // Splits text into lines of cells using one state flag. Outside quotes, a comma closes the
    // cell, and CRLF closes both the cell and the line. Inside quotes, a doubled quote adds one
    // quote and a single quote ends the quoting. For example, a,"b""c" followed by CRLF gives one
    // line {a, b"c}. A bare LF returns an empty list at once. An unterminated last line only sets
    // error; the complete lines before it are still returned.
    QList<QStringList> lines;
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The lookahead checks i + 1 against the size first, so a quote as the very last
            // character is read as a closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells << cell;
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            cells << cell;
            lines << cells;
            cells.clear();
            cell.clear();
            // Skips the LF of the CRLF pair, so it is not seen as a bare line feed.
            ++i;
        } else if (c == '\n') {
            *error = QStringLiteral("bare line feed at %1").arg(i);
            return {};
        } else {
            cell += c;
        }
    }
    // Anything still pending here means the text did not end right after a CRLF.
    if (!cell.isEmpty() || !cells.isEmpty())
        *error = QStringLiteral("last line without CRLF");
    return lines;
}
} // namespace

class TestCliScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void json_lists_every_unit_once();
    void csv_follows_the_record_rules();
    void table_is_aligned();
    void watch_reports_changes();
    void exit_codes_data();
    void exit_codes();
    void help_and_version();
    void links_no_gui_library();

private:
    // Units 0..count-1 from FIRST_IP; unit 1 has a serial a spreadsheet would run.
    void start_units(int count);

    // Created once for the whole case. Every scan run writes its record to the same record.sqlite
    // in this directory.
    QTemporaryDir dir;
    QString record;
    // Rebuilt in init and destroyed in cleanup, so each test function starts on an empty segment.
    std::unique_ptr<SimSegment> sim;
};

void TestCliScan::initTestCase()
{
    QVERIFY(dir.isValid());
    // Fails the whole case at once, showing the expected path, when the program under test is not
    // where CLI points.
    QVERIFY2(QFile::exists(CLI), qPrintable(CLI));
    record = dir.filePath("record.sqlite");
}

void TestCliScan::init()
{
    sim = std::make_unique<SimSegment>();
}

void TestCliScan::cleanup()
{
    sim.reset();
}

void TestCliScan::start_units(int count)
{
    // Only unit 0 gets a part number, and only unit 1 gets the serial that starts with '=' and
    // holds a comma and quotes; the CSV test checks both.
    for (int n = 0; n < count; ++n) {
        SimUnitConfig unit = make_sim_unit(n, FIRST_IP);
        if (n == 0)
            unit.part_number = "PN-0001";
        if (n == 1)
            unit.serial_number = "=1+2,\"x\"";
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

void TestCliScan::json_lists_every_unit_once()
{
    start_units(3);
    // Two cycles, so every unit must report cycles_seen 2.
    const CliRun r = run_cli({ "scan", "--cycles", "2", "--format", "json", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &parse);
    QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(parse.errorString()));
    const QJsonArray units = doc.array();
    // Three elements for three units: a unit heard in both cycles is still listed once.
    QCOMPARE(units.size(), 3);
    for (int n = 0; n < 3; ++n) {
        const SimUnitConfig expected = sim->unit_config(n);
        // Element n is compared with unit n, so the JSON order must follow the order the units
        // were added.
        const QJsonObject got = units[n].toObject();
        QCOMPARE(got.value("mac").toString(), mac_to_str(expected.mac));
        QCOMPARE(got.value("ip").toString(), expected.ip);
        QCOMPARE(got.value("source_ip").toString(), expected.ip);
        QCOMPARE(got.value("tcp_port").toInt(), int(expected.tcp_port));
        QCOMPARE(got.value("product_name").toString(), expected.product_name);
        QCOMPARE(got.value("product_model").toString(), expected.product_model);
        QCOMPARE(got.value("serial_number").toString(), expected.serial_number);
        QCOMPARE(got.value("part_number").toString(), expected.part_number);
        QCOMPARE(got.value("firmware").toString(),
            QStringLiteral("%1.%2.%3.%4")
                .arg(expected.firmware[0])
                .arg(expected.firmware[1])
                .arg(expected.firmware[2])
                .arg(expected.firmware[3]));
        QCOMPARE(got.value("cycles_seen").toInt(), 2);
        // Ten keys, the ten checked above, so the object carries no extra field.
        QCOMPARE(got.keys().size(), 10);
    }
    // The summary goes to stderr; stdout must parse as the JSON array alone.
    QVERIFY2(r.err.contains("3 unit(s) heard"), qPrintable(r.err));
}

void TestCliScan::csv_follows_the_record_rules()
{
    start_units(2);
    const CliRun r = run_cli({ "scan", "--format", "csv", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    // The output must begin with the three-byte UTF-8 byte order mark, which mid(3) strips before
    // parsing.
    QVERIFY2(r.out.startsWith("\xEF\xBB\xBF"), "no byte order mark");
    QString error;
    const QList<QStringList> lines = parse_csv(QString::fromUtf8(r.out.mid(3)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The header plus one line for each of the two units.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0],
        QStringList({ "ip", "tcp_port", "mac", "product_name", "product_model", "serial_number",
            "part_number", "firmware", "source_ip", "cycles_seen" }));
    QCOMPARE(lines[1][2], mac_to_str(sim->unit_config(0).mac));
    QCOMPARE(lines[1][6], QString("PN-0001"));
    // Without --cycles, each unit is expected to be counted once.
    QCOMPARE(lines[1][9], QString("1"));
    // The formula is disarmed, the comma and the quotes survive the quoting.
    QCOMPARE(lines[2][5], QString("'=1+2,\"x\""));
    // Column 0 of unit 1's line is its address.
    QCOMPARE(lines[2][0], sim->unit_config(1).ip);
}

void TestCliScan::table_is_aligned()
{
    start_units(3);
    // No --format is given, so this checks the default table.
    const CliRun r = run_cli({ "scan", "--record", record });
    QVERIFY2(r.exit_code == 0, qPrintable(r.err));
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The header plus three unit rows; SkipEmptyParts drops the empty piece after the final
    // newline.
    QCOMPARE(lines.size(), 4);
    const QStringList columns = { "IP", "MAC", "MODEL", "SERIAL", "FIRMWARE", "PORT" };
    // simplified collapses the padding, so this checks only the names and order of the headings;
    // alignment is checked below.
    QVERIFY2(lines[0].simplified() == columns.join(' '), qPrintable(lines[0]));
    const int mac_column = lines[0].indexOf("MAC");
    const int port_column = lines[0].indexOf("PORT");
    for (int n = 0; n < 3; ++n) {
        const QString line = lines[n + 1];
        // Each MAC must start in exactly the same column as the MAC heading.
        QCOMPARE(line.indexOf(mac_to_str(sim->unit_config(n).mac)), mac_column);
        // PORT is the last column with nothing after the number, so the rest of the line from the
        // heading's column must equal the port.
        QCOMPARE(line.mid(port_column), QString::number(sim->unit_config(n).tcp_port));
        // The address must be followed by a space, so a longer address that merely begins with it
        // does not pass.
        QVERIFY2(line.startsWith(sim->unit_config(n).ip + ' '), qPrintable(line));
    }
}

void TestCliScan::watch_reports_changes()
{
    start_units(2);
    // The process keeps running while the test acts on the segment, and p.out grows as events
    // arrive.
    CliProcess p({ "scan", "--watch", "--format", "json", "--record", record });
    QList<QJsonObject> events;
    // Reparses all of p.out on every call and refills events, so after any call events holds every
    // event so far. A line that is not JSON becomes an empty object.
    const auto count_of = [&](const QString &event) {
        events.clear();
        for (const QByteArray &line : p.out.split('\n')) {
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object();
        }
        return int(std::count_if(events.cbegin(), events.cend(),
            [&](const QJsonObject &e) { return e.value("event").toString() == event; }));
    };
    // QTRY evaluates count_of again and again until it holds or CLI_HANG_MS runs out, so each step
    // waits for the watch to notice the change.
    QTRY_VERIFY2_WITH_TIMEOUT(count_of("new") == 2, p.out.constData(), CLI_HANG_MS);
    // Powering unit 1 down must give exactly one offline event, and powering it up again one
    // online event.
    sim->set_powered(1, false);
    QTRY_VERIFY2_WITH_TIMEOUT(count_of("offline") == 1, p.out.constData(), CLI_HANG_MS);
    sim->set_powered(1, true);
    QTRY_VERIFY2_WITH_TIMEOUT(count_of("online") == 1, p.out.constData(), CLI_HANG_MS);
    for (const QJsonObject &e : events) {
        QVERIFY2(!e.value("time").toString().isEmpty(), "an event without its time");
        if (e.value("event").toString() != "new")
            QCOMPARE(e.value("mac").toString(), mac_to_str(sim->unit_config(1).mac));
    }
    // Two new, one offline and one online event: nothing else may have been reported in this
    // phase.
    QCOMPARE(events.size(), 4);

    // Unit 0 given a new address behind the watch's back (its restart may also show as
    // offline and online again).
    const QString old_ip = sim->unit_ip(0);
    const QString mac = mac_to_str(sim->unit_config(0).mac);
    // A short restart, so the moved unit answers at its new address well within the waits.
    sim->set_reboot_ms(100);
    SingleIPWorker move(old_ip, 0, MOVED_IP, mac);
    move.start();
    // The move has to finish within CLI_HANG_MS before the watch is asked for the address event.
    QVERIFY(move.wait(CLI_HANG_MS));
    QTRY_VERIFY2_WITH_TIMEOUT(count_of("address") == 1, p.out.constData(), CLI_HANG_MS);
    // The count of 1 just reached means find_if finds the event, so the dereference always has an
    // element.
    const QJsonObject moved = *std::find_if(events.cbegin(), events.cend(),
        [](const QJsonObject &e) { return e.value("event").toString() == "address"; });
    QCOMPARE(moved.value("mac").toString(), mac);
    QCOMPARE(moved.value("ip").toString(), MOVED_IP);
    QCOMPARE(moved.value("old_ip").toString(), old_ip);

    // The interrupt must end the watch with 130. Still only two new events: the moved unit shows
    // as an address change, not as a new unit.
    p.interrupt();
    QCOMPARE(p.finish(), 130);
    QCOMPARE(count_of("new"), 2);
}

void TestCliScan::exit_codes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("port_taken");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<int>("expected");

    // Expected codes: 0 when units were found, 1 when none answered, 2 for a usage error, 3 for a
    // bad subnet or a held discovery port, and 130 after SIGINT, which is 128 plus signal number
    // 2.
    QTest::newRow("found") << QStringList { "scan" } << 1 << false << false << 0;
    QTest::newRow("none answers") << QStringList { "scan" } << 0 << false << false << 1;
    QTest::newRow("usage: unknown format")
        << QStringList { "scan", "--format", "xml" } << 1 << false << false << 2;
    QTest::newRow("usage: unknown command") << QStringList { "sacn" } << 1 << false << false << 2;
    QTest::newRow("usage: no command") << QStringList {} << 1 << false << false << 2;
    QTest::newRow("usage: set without terminal or --yes")
        << QStringList { "set", "--ip", "10.10.10.50", "--to", "10.10.10.60" } << 1 << false
        << false << 2;
    QTest::newRow("usage: --cycles 0")
        << QStringList { "scan", "--cycles", "0" } << 1 << false << false << 2;
    QTest::newRow("bad subnet") << QStringList { "scan", "--subnet", "10.10.x" } << 1 << false
                                << false << 3;
    // A host name is refused with 3, like a malformed subnet.
    QTest::newRow("subnet as a host name, never looked up")
        << QStringList { "scan", "--subnet", "localhost" } << 1 << false << false << 3;
    QTest::newRow("port 8082 taken") << QStringList { "scan" } << 1 << true << false << 3;
    // A thousand cycles keep the scan running long enough to be interrupted.
    QTest::newRow("SIGINT") << QStringList { "scan", "--cycles", "1000" } << 1 << false << true
                            << 130;
}

void TestCliScan::exit_codes()
{
    QFETCH(QStringList, args);
    QFETCH(int, units);
    QFETCH(bool, port_taken);
    QFETCH(bool, interrupt);
    QFETCH(int, expected);
    // The "none answers" row starts zero units.
    start_units(units);
    // The socket lives until the end of the function, so the port stays held while the program
    // runs. DontShareAddress stops the program from binding it too.
    QUdpSocket holder;
    if (port_taken)
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, DISCOVERY_PORT, QUdpSocket::DontShareAddress));
    // The no-command row stays empty, so the program sees no argument at all, not even --record.
    if (!args.isEmpty())
        args << "--record" << record;

    CliProcess p(args);
    if (interrupt) {
        // The request has reached the segment, so the handler is in place.
        QTRY_VERIFY_WITH_TIMEOUT(sim->datagrams_received() > 0, CLI_HANG_MS);
        p.interrupt();
    }
    const int code = p.finish();
    QVERIFY2(code == expected, qPrintable(QStringLiteral("exit %1, stderr: ").arg(code) + p.err));
    // Every usage error must point the user to --help.
    if (expected == 2)
        QVERIFY2(p.err.contains("--help"), qPrintable(p.err));
    // Every non-zero exit must give its reason on stderr.
    if (expected != 0)
        QVERIFY2(!p.err.isEmpty(), "no reason given on stderr");
}

void TestCliScan::help_and_version()
{
    // The top-level help must name every command and the exit status section, including 130.
    const CliRun top = run_cli({ "--help" });
    QCOMPARE(top.exit_code, 0);
    for (const char *word : { "scan", "set", "batch", "record", "Exit status", "130" })
        QVERIFY2(top.out.contains(word), word);

    // Options that each command's own help must list.
    const QList<QPair<QString, QStringList>> commands = {
        { "scan", { "--subnet", "--cycles", "--format", "--watch", "--record" } },
        { "set", { "--to", "--ip", "--mac", "--subnet", "--port", "--yes", "--record" } },
        { "batch", { "--base", "--count", "--subnet", "--next", "--yes", "--record" } },
        { "record", { "--format", "--since", "--record" } },
    };
    for (const auto &[command, options] : commands) {
        const CliRun r = run_cli({ command, "--help" });
        QCOMPARE(r.exit_code, 0);
        const QString text = QString::fromUtf8(r.out);
        // Each command's help must open with a usage line that names that command.
        QVERIFY2(text.startsWith("Usage: brelvix-ipconfig-cli " + command), qPrintable(text));
        for (const QString &option : options)
            QVERIFY2(text.contains(option), qPrintable(command + " --help lacks " + option));
        QVERIFY2(text.contains("Exit status") && text.contains("130"), qPrintable(text));
    }

    const CliRun version = run_cli({ "--version" });
    QCOMPARE(version.exit_code, 0);
    QVERIFY2(QRegularExpression("^brelvix-ipconfig-cli \\d+\\.\\d+(\\.\\d+)?\n$")
                 .match(QString::fromUtf8(version.out))
                 .hasMatch(),
        version.out.constData());
}

void TestCliScan::links_no_gui_library()
{
    QProcess ldd;
    ldd.start("ldd", { CLI });
    // When ldd cannot be run, the test is skipped rather than failed.
    if (!ldd.waitForStarted())
        QSKIP("ldd is not installed");
    QVERIFY(ldd.waitForFinished(CLI_HANG_MS));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    // libQt5… or libQt6…, as built.
    const QString qt = QStringLiteral("libQt") + QString::number(QT_VERSION_MAJOR);
    // Core must be listed, which shows the list was read at all; Gui and Widgets must not be.
    QVERIFY2(libraries.contains(qt + "Core"), qPrintable(libraries));
    QVERIFY2(!libraries.contains(qt + "Gui"), qPrintable(libraries));
    QVERIFY2(!libraries.contains(qt + "Widgets"), qPrintable(libraries));
}

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cli_scan.moc"
