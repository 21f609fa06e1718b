// The network configuration record: which GET replies can be read, the SET payload, and
// readdressing. Expected bytes are written out in full.
#include "protocol/net_config.h"

#include <QtTest>

#include <optional>

// Lets the parse table hold an absent reply as well as a payload.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// A GET reply from a unit at 10.10.10.101. Every 16-bit field has two different bytes,
// so a byte-order mistake shows.
const QByteArray GET_REPLY = QByteArray::fromHex("01 AA BB CC" // valid, 3 bytes not interpreted
                                                 "0A 0A 0A 65" // local_ip 10.10.10.101
                                                 "0A 0A 0A 01" // gateway 10.10.10.1
                                                 "FF FF FF 00" // subnet 255.255.255.0
                                                 "0A 0A 0A FF" // broadcast 10.10.10.255
                                                 "0A 0A 0A 02" // remote_ip 10.10.10.2
                                                 "02 00 00 00 00 07" // mac
                                                 "70 17" // tcp_port 6000
                                                 "90 1F" // udp_port 8080
                                                 "91 1F" // remote_udp_port 8081
                                                 "88 13" // discovery_port 5000
                                                 "92 1F" // broadcast_port 8082
                                                 "02" // config_source
                                                 "01"); // use_flash_config

// The record GET_REPLY must parse to. Ports come from little-endian pairs: "70 17" is 0x17 * 256 +
// 0x70 = 6000.
NetConfig expected_record()
{
    NetConfig c;
    c.local_ip = { 10, 10, 10, 101 };
    c.gateway = { 10, 10, 10, 1 };
    c.subnet = { 255, 255, 255, 0 };
    c.broadcast = { 10, 10, 10, 255 };
    c.remote_ip = { 10, 10, 10, 2 };
    c.mac = { 0x02, 0, 0, 0, 0, 0x07 };
    c.tcp_port = 6000;
    c.udp_port = 8080;
    c.remote_udp_port = 8081;
    c.discovery_port = 5000;
    c.broadcast_port = 8082;
    c.config_source = 2;
    c.use_flash_config = 1;
    return c;
}
} // namespace

class TestNetConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void set_payload_reproduces_get_fields();
    void readdressed_changes_address_and_gateway_only();
};

void TestNetConfig::parse_data()
{
    QTest::addColumn<std::optional<QByteArray>>("reply");
    QTest::addColumn<bool>("readable");

    QByteArray invalid = GET_REPLY;
    invalid[0] = '\0';
    QByteArray two = GET_REPLY;
    two[0] = '\x02';

    // 4 + 5 * 4 + 6 + 5 * 2 + 2 = 42 bytes, the smallest reply that is accepted.
    QTest::newRow("42 bytes, first byte 1") << std::make_optional(GET_REPLY) << true;
    QTest::newRow("longer, same offsets")
        << std::make_optional(QByteArray(GET_REPLY + QByteArray::fromHex("EE EE EE EE"))) << true;
    // One byte short of 42 is refused rather than read partly.
    QTest::newRow("41 bytes") << std::make_optional(GET_REPLY.left(41)) << false;
    QTest::newRow("42 bytes, first byte 0") << std::make_optional(invalid) << false;
    // The first byte must be exactly 1; any other nonzero value is refused as well.
    QTest::newRow("42 bytes, first byte 2") << std::make_optional(two) << false;
    QTest::newRow("42 zero bytes") << std::make_optional(QByteArray(42, '\0')) << false;
    QTest::newRow("empty payload") << std::make_optional(QByteArray()) << false;
    // An absent reply yields no record, so a failed exchange can be passed straight to the parser.
    QTest::newRow("no reply") << std::optional<QByteArray>() << false;
}

void TestNetConfig::parse()
{
    QFETCH(std::optional<QByteArray>, reply);
    QFETCH(bool, readable);

    // Takes the optional that tcp_send_recv returns, not a bare payload.
    const std::optional<NetConfig> config = protocol::_parse_net_config(reply);
    QCOMPARE(config.has_value(), readable);
    if (readable)
        QVERIFY(*config == expected_record());
}

void TestNetConfig::set_payload_reproduces_get_fields()
{
    const std::optional<NetConfig> config = protocol::_parse_net_config(GET_REPLY);
    QVERIFY(config);
    const QByteArray payload = protocol::_build_set_payload(*config);
    // Size is checked separately so a length error reads clearly before the byte comparison.
    QCOMPARE(payload.size(), NET_CONFIG_SET_SIZE);
    QCOMPARE(
        payload.toHex(' '), QByteArray(GET_REPLY.mid(4) + QByteArray::fromHex("01 00")).toHex(' '));
    // Spelled out in full so the check does not rest only on GET_REPLY.
    QCOMPARE(payload.toHex(' '),
        QByteArray("0a 0a 0a 65 0a 0a 0a 01 ff ff ff 00 0a 0a 0a ff "
                   "0a 0a 0a 02 02 00 00 00 00 07 70 17 90 1f 91 1f "
                   "88 13 92 1f 02 01 01 00"));
}

void TestNetConfig::readdressed_changes_address_and_gateway_only()
{
    const std::optional<NetConfig> config = protocol::_parse_net_config(GET_REPLY);
    QVERIFY(config);
    // Only the address is given; the gateway is derived from it.
    const NetConfig moved = readdressed(*config, { 192, 168, 1, 50 });

    NetConfig expected = expected_record();
    expected.local_ip = { 192, 168, 1, 50 };
    // The gateway takes the new first three octets with a last octet of 1, like the old
    // 10.10.10.1.
    expected.gateway = { 192, 168, 1, 1 };
    QVERIFY(moved == expected); // broadcast stays 10.10.10.255, mask and ports kept

    QCOMPARE(protocol::_build_set_payload(moved).toHex(' '),
        QByteArray("c0 a8 01 32 c0 a8 01 01 ff ff ff 00 0a 0a 0a ff "
                   "0a 0a 0a 02 02 00 00 00 00 07 70 17 90 1f 91 1f "
                   "88 13 92 1f 02 01 01 00"));
}

// Builds a main with a QCoreApplication; none of these cases needs a GUI.
QTEST_GUILESS_MAIN(TestNetConfig)
#include "tst_net_config.moc"
