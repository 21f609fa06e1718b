// Reading address plans: both CSV separators, a byte order mark, quoting, MACs written
// with "-", JSON, every kind of unreadable line and plan, and the configuration a row
// makes of the one read from a unit.
#include "discovery/discovery_datagram.h"
#include "plan/plan_parser.h"
#include "plan/plan_text.h"
#include "plan_lines.h"

#include <QtTest>

namespace {
// Returns an optional address as dotted text, or "-" when no address was read, so an absent value
// never looks like an empty one.
QString ip_text(const std::optional<Ipv4Octets> &ip)
{
    return ip ? ip_to_str(ip->data(), 4) : QStringLiteral("-");
}

// "line|serial|mac|ip|mask|gateway|remote_ip|remote_udp_port|label"
QString describe(const PlanRow &row)
{
    return QStringList { QString::number(row.line), row.serial_number, row.mac, ip_text(row.ip),
        ip_text(row.mask), ip_text(row.gateway), ip_text(row.remote_ip),
        row.remote_udp_port ? QString::number(*row.remote_udp_port) : QStringLiteral("-"),
        row.label }
        .join(QLatin1Char('|'));
}

// One entry per row, in the plan's order, so comparing against an expected list checks the rows'
// count and order as well as their contents.
QStringList describe(const AddressPlan &plan)
{
    QStringList out;
    for (const PlanRow &row : plan.rows)
        out << describe(row);
    return out;
}

// The byte order mark some editors write at the start of a UTF-8 file; prepended to plans to show
// the parser reads past it into the header or the JSON.
const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");
} // namespace

// Each test pairs a _data slot, which adds one named row per case, with a slot of the same name
// that QTest runs once per row and reads through QFETCH.
class TestPlanParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void good_plans_data();
    void good_plans();
    void unreadable_lines_data();
    void unreadable_lines();
    void unreadable_plans_data();
    void unreadable_plans();
    void planned_config_data();
    void planned_config();
};

void TestPlanParser::good_plans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("comma, LF") << QByteArray("serial_number,ip,label\n"
                                             "SN0001,10.10.10.101,Pole 1\n"
                                             "SN0002,10.10.10.102,Pole 2\n")
                               << QStringList { "2|SN0001||10.10.10.101|-|-|-|-|Pole 1",
                                      "3|SN0002||10.10.10.102|-|-|-|-|Pole 2" };
    // The separator is taken from the header, here ";", and the CR of each CRLF must not stay in
    // the last cell.
    QTest::newRow("semicolon, CRLF, byte order mark")
        << (BOM
               + "mac;ip;mask;gateway\r\n"
                 "02:00:00:00:00:01;192.168.1.50;255.255.255.128;192.168.1.126\r\n")
        << QStringList { "2||02:00:00:00:00:01|192.168.1.50|255.255.255.128|192.168.1.126|-|-|" };
    // The MAC comes out joined by ":" and in upper case, whichever form it was typed in.
    QTest::newRow("MAC with - in lower case")
        << QByteArray("mac,ip\n02-00-00-0a-bc-ff,10.10.10.5\n")
        << QStringList { "2||02:00:00:0A:BC:FF|10.10.10.5|-|-|-|-|" };
    // With ";" as separator, a comma inside a label is plain text and splits nothing.
    QTest::newRow("semicolon plan whose labels hold commas")
        << QByteArray("serial_number;ip;label\nSN1;10.0.0.2;North, pole 3\n")
        << QStringList { "2|SN1||10.0.0.2|-|-|-|-|North, pole 3" };
    QTest::newRow("quoting: separator, doubled quote, line break")
        << QByteArray("serial_number,ip,label\n"
                      "SN1,10.0.0.2,\"gate, \"\"east\"\"\"\n"
                      "SN2,10.0.0.3,\"two\nlines\"\n"
                      "SN3,10.0.0.4,\n")
        << QStringList { "2|SN1||10.0.0.2|-|-|-|-|gate, \"east\"",
               "3|SN2||10.0.0.3|-|-|-|-|two\nlines", "5|SN3||10.0.0.4|-|-|-|-|" };
    QTest::newRow("blank lines and empty spreadsheet rows skipped")
        << QByteArray("\nserial_number;ip;label\n;;\n\nSN1;10.0.0.2;x\n;;\n")
        << QStringList { "5|SN1||10.0.0.2|-|-|-|-|x" };
    // The header's last cell is empty after trimming, and the row's cell under it is empty too.
    QTest::newRow("keys in any case, cells trimmed, a column without a name") << QByteArray(
        " Serial_Number , IP ,\nSN1 , 10.0.0.2 ,\n") << QStringList { "2|SN1||10.0.0.2|-|-|-|-|" };
    // Cells missing at the end of a row read as empty, so the label is empty rather than the row
    // failing.
    QTest::newRow("fewer cells than the header") << QByteArray(
        "serial_number,ip,label\nSN1,10.0.0.2\n") << QStringList { "2|SN1||10.0.0.2|-|-|-|-|" };
    QTest::newRow("every key")
        << QByteArray("serial_number,mac,ip,mask,gateway,remote_ip,remote_udp_port,label\n"
                      "SN1,02:00:00:00:00:01,10.0.0.2,255.255.0.0,10.0.0.254,10.0.9.9,2368,A\n")
        << QStringList {
               "2|SN1|02:00:00:00:00:01|10.0.0.2|255.255.0.0|10.0.0.254|10.0.9.9|2368|A"
           };
    QTest::newRow("JSON, numbers for port and serial, lines of the objects")
        << QByteArray("[\n"
                      "  {\"serial_number\": \"SN1\", \"ip\": \"10.0.0.2\", \"label\": \"[a]\"},\n"
                      "  {\n"
                      "    \"mac\": \"02-00-00-00-00-02\",\n"
                      "    \"ip\": \"10.0.0.3\",\n"
                      "    \"remote_udp_port\": 2368\n"
                      "  },\n"
                      "  {\"serial_number\": 1234, \"ip\": \"10.0.0.4\", \"mask\": null}\n"
                      "]\n")
        << QStringList { "2|SN1||10.0.0.2|-|-|-|-|[a]", "3||02:00:00:00:00:02|10.0.0.3|-|-|-|2368|",
               "8|1234||10.0.0.4|-|-|-|-|" };
    QTest::newRow("JSON with a byte order mark")
        << (BOM + "[{\"mac\":\"02:00:00:00:00:01\",\"ip\":\"10.0.0.2\"}]")
        << QStringList { "1||02:00:00:00:00:01|10.0.0.2|-|-|-|-|" };
}

// A good plan must have no problems at all; on failure the message lists them.
void TestPlanParser::good_plans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    const AddressPlan plan = parse_address_plan(bytes);
    QVERIFY2(plan.problems.isEmpty(), qPrintable(problem_lines(plan.problems).join('\n')));
    QCOMPARE(describe(plan), rows);
}

// Each case holds lines that are each skipped with a problem naming the line, while the other
// lines still give rows; "readable" counts those rows.
void TestPlanParser::unreadable_lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<int>("readable");

    const QByteArray header = "serial_number,mac,ip,mask,remote_udp_port\n";
    QTest::newRow("each line its own fault")
        << (header
               + ",,10.0.0.2,,\n" // 2
                 "SN3,,,,\n" // 3
                 "SN4,,10.0.0.256,,\n" // 4
                 "SN5,,10.0.0.5,255.255.255,\n" // 5
                 "SN6,02:00:00:00:00,10.0.0.6,,\n" // 6
                 "SN7,,10.0.0.7,,65536\n" // 7
                 "SN8,,10.0.0.8,,12,extra\n" // 8
                 "SN9,\"02:00\"x,10.0.0.9,,\n" // 9
                 "SN10,,10.0.0.10,,\n") // 10, readable
        << QStringList { "line 2: cannot be read: neither serial_number nor mac",
               "line 3: cannot be read: no ip",
               "line 4: cannot be read: \"ip\" is not an IPv4 address (four numbers 0 to 255)",
               "line 5: cannot be read: \"mask\" is not an IPv4 address (four numbers 0 to 255)",
               "line 6: cannot be read: mac is not six hexadecimal pairs joined by \":\" or "
               "\"-\"",
               "line 7: cannot be read: remote_udp_port is not a number from 0 to 65535",
               "line 8: cannot be read: a value in a column the header does not name",
               "line 9: cannot be read: a quote left open, or text after a closing quote" }
        << 1;
    QTest::newRow("a quote left open takes the rest of the file")
        << (header + "SN1,,10.0.0.1,,\nSN2,\"02:00,10.0.0.2,,\nSN3,,10.0.0.3,,\n")
        << QStringList { "line 3: cannot be read: a quote left open, or text after a closing "
                         "quote" }
        << 1;
    QTest::newRow("JSON: not an object, not text")
        << QByteArray("[\n  \"SN1\",\n  {\"serial_number\": \"SN2\", \"ip\": true},\n"
                      "  {\"serial_number\": \"SN3\", \"ip\": \"10.0.0.3\"}\n]")
        << QStringList { "line 2: cannot be read: not an object",
               "line 3: cannot be read: \"ip\" is neither text nor a number" }
        << 1;
    // 1e300 and 2368.5 are numbers but not whole ones, so they get the type message, while -1 is
    // whole but outside 0 to 65535 and gets the range message; no row survives.
    QTest::newRow("JSON: numbers that are no whole number, a port out of range")
        << QByteArray(
               "[{\"serial_number\": 1e300, \"ip\": \"10.0.0.1\"},\n"
               " {\"serial_number\": \"SN2\", \"ip\": \"10.0.0.2\", \"remote_udp_port\": 2368.5},\n"
               " {\"serial_number\": \"SN3\", \"ip\": \"10.0.0.3\", \"remote_udp_port\": -1}]")
        << QStringList { "line 1: cannot be read: \"serial_number\" is neither text nor a number",
               "line 2: cannot be read: \"remote_udp_port\" is neither text nor a number",
               "line 3: cannot be read: remote_udp_port is not a number from 0 to 65535" }
        << 0;
}

// Line problems must all be non-fatal, which is what lets the plan keep its readable rows.
void TestPlanParser::unreadable_lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, problems);
    QFETCH(int, readable);
    const AddressPlan plan = parse_address_plan(bytes);
    QCOMPARE(problem_lines(plan.problems), problems);
    QCOMPARE(plan.rows.size(), readable);
    for (const PlanProblem &p : plan.problems)
        QVERIFY(!is_fatal(p.kind));
}

// Each case is a plan refused as a whole; its expected problems come in the order the parser
// reports them.
void TestPlanParser::unreadable_plans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("problems");

    // Spaces and line breaks alone count as an empty file.
    QTest::newRow("empty") << QByteArray(" \n\n")
                           << QStringList { "not a plan (neither CSV nor JSON): an empty file" };
    // The size is given because the embedded zero bytes would otherwise end the literal at the
    // first one.
    QTest::newRow("binary") << QByteArray("PK\x03\x04\0\0", 6)
                            << QStringList { "not a plan (neither CSV nor JSON): binary data" };
    // The missing ip column and the unknown key are both reported, the missing column first.
    QTest::newRow("no ip column") << QByteArray("serial_number,address\nSN1,10.0.0.1\n")
                                  << QStringList { "line 1: no \"ip\" column",
                                         "line 1: unknown key \"address\" (known: serial_number, "
                                         "mac, ip, mask, gateway, remote_ip, remote_udp_port, "
                                         "label)" };
    QTest::newRow("unknown key") << QByteArray("\nserial_number;ip;pole\nSN1;10.0.0.1;3\n")
                                 << QStringList { "line 2: unknown key \"pole\" (known: "
                                                  "serial_number, mac, ip, mask, gateway, "
                                                  "remote_ip, remote_udp_port, label)" };
    // Keys compare without case, so "IP" repeats "ip"; the message names the key in lower case.
    QTest::newRow("a key twice") << QByteArray("ip,mac,IP\n10.0.0.1,02:00:00:00:00:01,x\n")
                                 << QStringList { "line 1: the key \"ip\" twice" };
    // A header with no unit rows is refused, and since no single line is at fault the message
    // carries no line.
    QTest::newRow("header only") << QByteArray("serial_number,ip\r\n")
                                 << QStringList { "the plan names no unit" };
    QTest::newRow("JSON object") << QByteArray("{\"ip\": \"10.0.0.1\"}")
                                 << QStringList { "line 1: not a plan (neither CSV nor JSON): a "
                                                  "JSON plan is an array of objects" };
    // Qt words the syntax error; the line is ours (see below).
    QTest::newRow("JSON syntax") << QByteArray("[\n {\"ip\": \"10.0.0.1\",}\n]") << QStringList();
    // One unknown key in the second object refuses the whole plan, though the first object is
    // fine.
    QTest::newRow("JSON unknown key")
        << QByteArray("[{\"ip\": \"10.0.0.1\", \"mac\": \"02:00:00:00:00:01\"},\n"
                      " {\"ip\": \"10.0.0.2\", \"serial\": \"SN2\"}]")
        << QStringList { "line 2: unknown key \"serial\" (known: serial_number, mac, ip, mask, "
                         "gateway, remote_ip, remote_udp_port, label)" };
    QTest::newRow("JSON empty array")
        << QByteArray("[]") << QStringList { "the plan names no unit" };
}

// A refused plan has no rows, and its first problem is fatal.
void TestPlanParser::unreadable_plans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, problems);
    const AddressPlan plan = parse_address_plan(bytes);
    QVERIFY(plan.rows.isEmpty());
    QVERIFY(!plan.problems.isEmpty());
    QVERIFY(is_fatal(plan.problems.first().kind));
    const QStringList got = problem_lines(plan.problems);
    // For the syntax case, only the line and the start of the message are checked, since the rest
    // is Qt's wording.
    if (QByteArray(QTest::currentDataTag()) == "JSON syntax") {
        QCOMPARE(got.size(), 1);
        QVERIFY2(got.first().startsWith("line 2: not a plan (neither CSV nor JSON): "),
            qPrintable(got.first()));
        return;
    }
    QCOMPARE(got, problems);
}

// Each case gives the cells after "SN1," (ip, mask, gateway, remote_ip, remote_udp_port) and the
// six values the unit should be given.
void TestPlanParser::planned_config_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QStringList>("written"); // local_ip gateway subnet broadcast remote_ip port

    QTest::newRow("address only: gateway .1, mask and broadcast as read")
        << QByteArray("192.168.1.50,,,,")
        << QStringList { "192.168.1.50", "192.168.1.1", "255.255.255.0", "10.10.10.255",
               "10.10.10.2", "2368" };
    QTest::newRow("gateway given") << QByteArray("192.168.1.50,,192.168.1.254,,")
                                   << QStringList { "192.168.1.50", "192.168.1.254",
                                          "255.255.255.0", "10.10.10.255", "10.10.10.2", "2368" };
    QTest::newRow("a mask gives the broadcast address")
        << QByteArray("172.16.5.9,255.255.252.0,,,")
        << QStringList { "172.16.5.9", "172.16.5.1", "255.255.252.0", "172.16.7.255", "10.10.10.2",
               "2368" };
    QTest::newRow("remote address and port")
        << QByteArray("10.10.10.7,,,10.10.10.200,2370")
        << QStringList { "10.10.10.7", "10.10.10.1", "255.255.255.0", "10.10.10.255",
               "10.10.10.200", "2370" };
}

// Builds a one-row plan from the case's cells, then merges that row into a configuration as if
// read from a unit.
void TestPlanParser::planned_config()
{
    QFETCH(QByteArray, row);
    QFETCH(QStringList, written);
    const AddressPlan plan = parse_address_plan(
        "serial_number,ip,mask,gateway,remote_ip,remote_udp_port\nSN1," + row + "\n");
    QVERIFY2(plan.problems.isEmpty(), qPrintable(problem_lines(plan.problems).join('\n')));

    // The unit's values differ from every planned one, so each written value shows whether it came
    // from the row or from the unit.
    NetConfig read;
    read.local_ip = { 10, 10, 10, 101 };
    read.gateway = { 10, 10, 10, 1 };
    read.subnet = { 255, 255, 255, 0 };
    read.broadcast = { 10, 10, 10, 255 };
    read.remote_ip = { 10, 10, 10, 2 };
    read.mac = { 2, 0, 0, 0, 0, 1 };
    read.tcp_port = 6000;
    read.udp_port = 2369;
    read.remote_udp_port = 2368;
    read.discovery_port = 5000;
    read.broadcast_port = 2367;
    read.config_source = 3;
    read.use_flash_config = 1;
    // The "::" is needed because this class's own slot planned_config hides the free function of
    // that name.
    const NetConfig out = ::planned_config(plan.rows.first(), read);
    const QStringList got = { ip_to_str(out.local_ip.data(), 4), ip_to_str(out.gateway.data(), 4),
        ip_to_str(out.subnet.data(), 4), ip_to_str(out.broadcast.data(), 4),
        ip_to_str(out.remote_ip.data(), 4), QString::number(out.remote_udp_port) };
    QCOMPARE(got, written);
    // Everything else as read.
    NetConfig rest = out;
    rest.local_ip = read.local_ip;
    rest.gateway = read.gateway;
    rest.subnet = read.subnet;
    rest.broadcast = read.broadcast;
    rest.remote_ip = read.remote_ip;
    rest.remote_udp_port = read.remote_udp_port;
    QVERIFY(rest == read);
}

// QTEST_APPLESS_MAIN makes a main with no QApplication, since parsing plans needs no widgets or
// event loop.
QTEST_APPLESS_MAIN(TestPlanParser)
#include "tst_plan_parser.moc"
