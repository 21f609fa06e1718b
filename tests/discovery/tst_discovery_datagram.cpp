// The discovery datagrams, the reply parser and the text formatters, from bytes written out.
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"

#include <QHostAddress>
#include <QtTest>

namespace {
// One reply, field by field as hex; a row changes the fields it is about.
struct Reply
{
    // Each field's hex text is joined and decoded in bytes(), so a row can swap one field for a
    // shorter or longer string to build short, long or altered datagrams.
    QByteArray header = "52 41 44 4C  01  02  01 00"; // magic LE, version, type 2, sequence
    QByteArray name = "4C 69 44 41 52 00 00 00 00 00 00 00 00 00 00 00"; // "LiDAR"
    QByteArray model = "4D 2D 31 00 00 00 00 00 00 00 00 00 00 00 00 00"; // "M-1"
    QByteArray serial = "53 4E 30 30 31 00 00 00 00 00 00 00 00 00 00 00"; // "SN001"
    QByteArray ip = "0A 0A 0A 0B"; // 10.10.10.11
    QByteArray mac = "00 1A 2B 3C 4D 5E";
    QByteArray tcp_port = "70 17"; // 6000
    QByteArray udp_port = "71 17";
    QByteArray firmware = "01 02 00 0F";
    // Empty by default, which makes the datagram exactly 74 bytes; rows put a part number or
    // trailing bytes here.
    QByteArray rest; // part number and anything after it

    QByteArray bytes() const
    {
        // QByteArray::fromHex skips characters that are not hex digits, so the spaces that group
        // the fields drop out of the result.
        return QByteArray::fromHex(
            header + name + model + serial + ip + mac + tcp_port + udp_port + firmware + rest);
    }
};

// "PN-77" padded to the 32 bytes of the part number field.
const QByteArray PART_NUMBER_HEX = "50 4E 2D 37 37" + QByteArray(27, ' ').replace(" ", " 00");

// The DeviceInfo the unmodified Reply parses to. source_ip equals ip only because the default
// sender in parse_reply_data is that same address. part_number stays empty because the default
// Reply has no part number field.
DeviceInfo expected_base()
{
    DeviceInfo info;
    info.ip = "10.10.10.11";
    info.tcp_port = 6000;
    info.mac = "00:1A:2B:3C:4D:5E";
    info.product_name = "LiDAR";
    info.product_model = "M-1";
    info.serial_number = "SN001";
    info.firmware = "1.2.0.15";
    info.source_ip = "10.10.10.11";
    return info;
}
} // namespace

class TestDiscoveryDatagram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void request_bytes();
    void parse_reply_data();
    void parse_reply();
    void formatters_take_any_count();
    void broadcast_address_data();
    void broadcast_address();
};

void TestDiscoveryDatagram::request_bytes()
{
    // The request shares the reply's first four bytes and its version, with type 1 in place of 2.
    // The row "type 1 (a request)" below checks that these bytes are not taken for a reply.
    QCOMPARE(discovery_request_bytes(), QByteArray::fromHex("52 41 44 4C 01 01 01 00"));
}

void TestDiscoveryDatagram::parse_reply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<DeviceInfo>("expected");

    const DeviceInfo base = expected_base();
    const QString sender = "10.10.10.11";
    // Adds a row that must parse. An empty from means the default sender, so only the source_ip
    // row passes its own.
    auto row = [&](const char *name, const Reply &reply, const DeviceInfo &expected,
                   const QString &from = QString()) {
        QTest::newRow(name) << reply.bytes() << (from.isEmpty() ? sender : from) << true
                            << expected;
    };
    // The expected DeviceInfo of an invalid row is never compared, because parse_reply returns as
    // soon as has_value() matches.
    auto invalid = [&](const char *name, const QByteArray &bytes) {
        QTest::newRow(name) << bytes << sender << false << DeviceInfo();
    };

    Reply r;
    // Guards the defaults: 8 header + 3×16 texts + 4 IP + 6 MAC + 2+2 ports + 4 firmware = 74, the
    // shortest length the parser accepts.
    QCOMPARE(r.bytes().size(), 74);
    row("74 bytes: no part number", r, base);
    // One byte short of the fixed part is refused rather than parsed with a field missing.
    invalid("73 bytes", r.bytes().left(73));
    invalid("empty", QByteArray());

    DeviceInfo e = base;
    r = Reply();
    r.rest = PART_NUMBER_HEX;
    e.part_number = "PN-77";
    // 74 fixed bytes plus the 32 part number bytes make 106.
    row("106 bytes: part number", r, e);
    r.rest = PART_NUMBER_HEX + "FF EE DD";
    row("bytes after the part number ignored", r, e);
    // Dropping the last " 00" leaves 31 of the 32 part number bytes. The field is then not read at
    // all, and part_number stays empty.
    r.rest = PART_NUMBER_HEX.left(PART_NUMBER_HEX.size() - 3); // 105 bytes
    row("105 bytes: no part number", r, base);

    r = Reply();
    r.header = "52 41 44 4D 01 02 01 00";
    invalid("wrong magic", r.bytes());
    r.header = "4C 44 41 52 01 02 01 00";
    // The same four magic bytes in reverse order are refused, so only the little-endian reading
    // counts.
    invalid("magic big-endian", r.bytes());
    r.header = "52 41 44 4C 01 01 01 00";
    invalid("type 1 (a request)", r.bytes());
    r.header = "52 41 44 4C 01 03 01 00";
    invalid("type 3", r.bytes());
    // Version 09 and sequence bytes 34 12 both differ from the defaults, yet the result must equal
    // base.
    r.header = "52 41 44 4C 09 02 34 12";
    row("version and sequence ignored", r, base);

    r = Reply();
    e = base;
    r.model = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    e.product_model = "";
    row("16 NULs give an empty text", r, e);

    r = Reply();
    e = base;
    r.serial = "41 42 00 43 00 00 00 00 00 00 00 00 00 00 00 00";
    // The explicit length keeps the NUL. Built from a plain C string, the text would end at AB.
    e.serial_number = QString::fromLatin1("AB\0C", 4);
    row("NUL inside a text stays", r, e);

    r = Reply();
    e = base;
    r.serial = "00 00 53 4E 00 00 00 00 00 00 00 00 00 00 00 00";
    e.serial_number = "SN";
    row("leading NULs removed", r, e);

    r = Reply();
    e = base;
    // The expected ABCD means none of the bytes between the letters remain, and neither do the
    // NULs before the lone final byte.
    r.name = "41 FF 42 E2 82 43 C0 AF 44 00 00 00 00 00 00 F0";
    e.product_name = "ABCD";
    row("invalid UTF-8 dropped", r, e);

    r = Reply();
    e = base;
    r.model = "E7 BC 96 E5 8F B7 2D 3C 62 3E 26 00 00 00 00 00";
    e.product_model = QStringLiteral("编号-<b>&");
    row("UTF-8 and markup kept as text", r, e);

    r = Reply();
    e = base;
    r.mac = "0A BC DE F0 01 FF";
    e.mac = "0A:BC:DE:F0:01:FF";
    row("MAC upper-case pairs", r, e);

    r = Reply();
    e = base;
    r.ip = "C0 A8 00 07";
    e.ip = "192.168.0.7";
    row("IP without leading zeros", r, e);
    r.ip = "FF FF FF FF";
    e.ip = "255.255.255.255";
    row("IP all 255", r, e);

    r = Reply();
    e = base;
    r.firmware = "FF 00 0A 63";
    e.firmware = "255.0.10.99";
    row("firmware bytes in decimal", r, e);

    r = Reply();
    e = base;
    // Low byte first: 39 30 reads as 0x3039, which is 12345.
    r.tcp_port = "39 30";
    e.tcp_port = 12345;
    row("tcp_port little-endian", r, e);
    r.tcp_port = "FF FF";
    e.tcp_port = 65535;
    row("tcp_port 65535", r, e);

    e = base;
    e.source_ip = "10.10.10.200";
    // The sender argument, not the IP field in the payload, supplies source_ip.
    row("source_ip is the sender", Reply(), e, "10.10.10.200");
}

void TestDiscoveryDatagram::parse_reply()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, sender);
    QFETCH(bool, valid);
    QFETCH(DeviceInfo, expected);

    // A rejected datagram gives an empty optional, never a partly filled DeviceInfo.
    const std::optional<DeviceInfo> got = parse_discovery_response(datagram, sender);
    QCOMPARE(got.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(got->ip, expected.ip);
    QCOMPARE(got->tcp_port, expected.tcp_port);
    QCOMPARE(got->mac, expected.mac);
    QCOMPARE(got->product_name, expected.product_name);
    QCOMPARE(got->product_model, expected.product_model);
    QCOMPARE(got->serial_number, expected.serial_number);
    QCOMPARE(got->part_number, expected.part_number);
    QCOMPARE(got->firmware, expected.firmware);
    QCOMPARE(got->source_ip, expected.source_ip);
    QVERIFY2(got->last_seen.isEmpty() && got->first_seen.isEmpty(),
        "the parser leaves the times to the scanner");
}

void TestDiscoveryDatagram::formatters_take_any_count()
{
    // Three octets is neither an IPv4 nor a MAC length. Both formatters still join whatever bytes
    // they get, and an empty array gives an empty string.
    const QByteArray octets = QByteArray::fromHex("0A 00 FF");
    QCOMPARE(ip_to_str(octets), QString("10.0.255"));
    QCOMPARE(mac_to_str(octets), QString("0A:00:FF"));
    QCOMPARE(ip_to_str(QByteArray()), QString());
    QCOMPARE(mac_to_str(QByteArray()), QString());
}

void TestDiscoveryDatagram::broadcast_address_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");

    // The three given octets are kept and 255 is appended, e.g. 10.10.10 gives 10.10.10.255.
    QTest::newRow("10.10.10") << "10.10.10" << true << "10.10.10.255";
    QTest::newRow("0.0.0") << "0.0.0" << true << "0.0.0.255";
    QTest::newRow("255.255.255") << "255.255.255" << true << "255.255.255.255";
    // 010 is read as ten, not as an octal eight.
    QTest::newRow("leading zero is decimal") << "010.10.10" << true << "10.10.10.255";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("two fields") << "10.10" << false << "";
    QTest::newRow("four fields") << "10.10.10.0" << false << "";
    QTest::newRow("256") << "10.256.10" << false << "";
    QTest::newRow("letter") << "10.10.x" << false << "";
    QTest::newRow("host name") << "localhost" << false << "";
    QTest::newRow("dotted name") << "units.example.com" << false << "";
    QTest::newRow("inner space") << "10. 10.10" << false << "";
    QTest::newRow("sign") << "10.+10.10" << false << "";
    QTest::newRow("empty field") << "10..10" << false << "";
    // A field of four digits is refused even though its value, 10, would fit.
    QTest::newRow("four digits") << "10.0010.10" << false << "";
    QTest::newRow("hex") << "0x0a.10.10" << false << "";
    // Only ASCII digits count; digits of other scripts make the subnet unusable.
    QTest::newRow("arabic-indic digits") << QStringLiteral("١٠.10.10") << false << "";
}

void TestDiscoveryDatagram::broadcast_address()
{
    QFETCH(QString, subnet);
    QFETCH(bool, valid);
    QFETCH(QString, address);

    const std::optional<quint32> got = discovery_broadcast_address(subnet);
    QCOMPARE(got.has_value(), valid);
    // QHostAddress(quint32) takes the address in host byte order, so the returned value is
    // compared as a host-order number.
    if (valid)
        QCOMPARE(QHostAddress(*got).toString(), address);
}

QTEST_GUILESS_MAIN(TestDiscoveryDatagram)
#include "tst_discovery_datagram.moc"
