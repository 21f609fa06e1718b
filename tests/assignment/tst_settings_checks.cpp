// The checks a settings change passes before anything is written, and the record it
// writes: masks, gateways, network and broadcast addresses, the fields it lists as changed.
#include "assignment/ip_text.h"
#include "assignment/settings_checks.h"

#include <QtTest>

namespace {
// Reads test text into octets, falling back to a default-constructed value. Every call in this
// file passes well-formed text.
Ipv4Octets octets(const QString &text)
{
    return parse_ipv4_address(text).value_or(Ipv4Octets {});
}

// A record as units come from the factory, with distinct values in every field.
NetConfig read_record()
{
    NetConfig c;
    c.local_ip = { 10, 10, 10, 101 };
    c.gateway = { 10, 10, 10, 1 };
    c.subnet = { 255, 255, 255, 0 };
    c.broadcast = { 10, 10, 10, 255 };
    c.remote_ip = { 10, 10, 10, 100 };
    c.mac = { 2, 0, 0, 0, 0, 1 };
    c.tcp_port = 6000;
    c.udp_port = 7000;
    // Retyping 7001 in the row "all typed as read" must produce no change.
    c.remote_udp_port = 7001;
    c.discovery_port = 5000;
    c.broadcast_port = 8082;
    c.config_source = 2;
    c.use_flash_config = 1;
    return c;
}

// "-" means the field was not edited. Any other text, including a blank or empty one, counts as an
// edit.
std::optional<QString> edited(const QString &text)
{
    return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
}
} // namespace

// Checks the settings rules on their own, then through apply_settings, which returns either a new
// record with the list of changed fields or an error. It also checks edit_reason, which judges an
// edit before the unit's record is known.
class TestSettingsChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masks_data();
    void masks();
    void gateways_data();
    void gateways();
    void apply_data();
    void apply();
    void remote_address_alone_keeps_every_other_field();
    void before_reading_the_unit_data();
    void before_reading_the_unit();
};

// A mask is usable only when its ones run contiguously from the top, with at least one set bit.
// For a usable mask, the broadcast is the address with every host bit set.
void TestSettingsChecks::masks_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("broadcast_of_10_10_10_101");

    QTest::newRow("/24") << "255.255.255.0" << true << "10.10.10.255";
    QTest::newRow("/16") << "255.255.0.0" << true << "10.10.255.255";
    QTest::newRow("/8") << "255.0.0.0" << true << "10.255.255.255";
    QTest::newRow("/25") << "255.255.255.128" << true << "10.10.10.127";
    // For /30, 101 is 01100101; setting the two low bits gives 01100111, which is 103.
    QTest::newRow("/30") << "255.255.255.252" << true << "10.10.10.103";
    QTest::newRow("/32") << "255.255.255.255" << true << "10.10.10.101";
    // For /1, every bit below the top one is set, so 10 becomes 127 and the other octets become
    // 255.
    QTest::newRow("/1") << "128.0.0.0" << true << "127.255.255.255";
    QTest::newRow("0.0.0.0") << "0.0.0.0" << false << "";
    QTest::newRow("hole in the ones") << "255.0.255.0" << false << "";
    QTest::newRow("ones at the end") << "0.0.0.255" << false << "";
    QTest::newRow("one stray bit") << "255.255.255.1" << false << "";
    QTest::newRow("octets swapped") << "0.255.255.255" << false << "";
}

// A reason is returned exactly when the mask is refused. The broadcast is compared only for usable
// masks.
void TestSettingsChecks::masks()
{
    QFETCH(QString, mask);
    QFETCH(bool, usable);
    QFETCH(QString, broadcast_of_10_10_10_101);
    const std::optional<QString> why = mask_reason(octets(mask));
    QVERIFY2(why.has_value() != usable, qPrintable(why.value_or("usable")));
    if (usable)
        QCOMPARE(ipv4_text(broadcast_address(octets("10.10.10.101"), octets(mask))),
            broadcast_of_10_10_10_101);
}

void TestSettingsChecks::gateways_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("reason"); // empty: accepted

    QTest::newRow("x.x.x.1") << "10.10.10.1"
                             << "10.10.10.101"
                             << "255.255.255.0"
                             << "";
    QTest::newRow("x.x.x.254") << "10.10.10.254"
                               << "10.10.10.101"
                               << "255.255.255.0"
                               << "";
    QTest::newRow("no gateway") << "0.0.0.0"
                                << "10.10.10.101"
                                << "255.255.255.0"
                                << "";
    QTest::newRow("other octet in a /16") << "10.10.20.1"
                                          << "10.10.10.101"
                                          << "255.255.0.0"
                                          << "";
    QTest::newRow("other /24") << "10.10.20.1"
                               << "10.10.10.101"
                               << "255.255.255.0"
                               << "gateway 10.10.20.1 is outside the unit's network "
                                  "10.10.10.0/24";
    QTest::newRow("other half of a /25")
        << "10.10.10.1"
        << "10.10.10.200"
        << "255.255.255.128"
        << "gateway 10.10.10.1 is outside the unit's network 10.10.10.128/25";
    QTest::newRow("the unit itself") << "10.10.10.101"
                                     << "10.10.10.101"
                                     << "255.255.255.0"
                                     << "gateway 10.10.10.101 is the unit's own address";
    QTest::newRow("network address")
        << "10.10.10.0"
        << "10.10.10.101"
        << "255.255.255.0"
        << "gateway 10.10.10.0 is the network address of the unit's network";
    QTest::newRow("broadcast address")
        << "10.10.10.255"
        << "10.10.10.101"
        << "255.255.255.0"
        << "gateway 10.10.10.255 is the broadcast address of the unit's network";
}

void TestSettingsChecks::gateways()
{
    QFETCH(QString, gateway);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, reason);
    // An accepted gateway yields an empty string, which matches the rows with an empty reason.
    QCOMPARE(
        gateway_reason(octets(gateway), octets(address), octets(mask)).value_or(QString()), reason);
}

void TestSettingsChecks::apply_data()
{
    // "-": the field is not edited.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("remote_ip");
    QTest::addColumn<QString>("remote_port");
    QTest::addColumn<QString>("changes"); // changes_text with "; "
    QTest::addColumn<QString>("error");

    // Columns are address, mask, gateway, remote address, remote port, the expected change list
    // and the expected error prefix. An empty error means the edit must be accepted.
    QTest::newRow("nothing edited") << "-"
                                    << "-"
                                    << "-"
                                    << "-"
                                    << "-"
                                    << ""
                                    << "";
    // Values typed exactly as read are not listed as changes.
    QTest::newRow("all typed as read") << "10.10.10.101"
                                       << "255.255.255.0"
                                       << "10.10.10.1"
                                       << "10.10.10.100"
                                       << "7001"
                                       << ""
                                       << "";
    QTest::newRow("wider mask: the broadcast follows")
        << "-"
        << "255.255.0.0"
        << "-"
        << "-"
        << "-"
        << "mask 255.255.255.0 → 255.255.0.0; broadcast 10.10.10.255 → 10.10.255.255"
        << "";
    QTest::newRow("new network, gateway in it")
        << "192.168.1.50"
        << "-"
        << "192.168.1.254"
        << "-"
        << "-"
        << "address 10.10.10.101 → 192.168.1.50; gateway 10.10.10.1 → 192.168.1.254; "
           "broadcast 10.10.10.255 → 192.168.1.255"
        << "";
    // A blank gateway clears the gateway, writing 0.0.0.0.
    QTest::newRow("empty gateway: none") << "-"
                                         << "-"
                                         << " "
                                         << "-"
                                         << "-"
                                         << "gateway 10.10.10.1 → 0.0.0.0"
                                         << "";
    QTest::newRow("where it sends to") << "-"
                                       << "-"
                                       << "-"
                                       << "10.10.10.1"
                                       << "2368"
                                       << "remote address 10.10.10.100 → 10.10.10.1; "
                                          "remote UDP port 7001 → 2368"
                                       << "";
    QTest::newRow("new network, old gateway")
        << "192.168.1.50"
        << "-"
        << "-"
        << "-"
        << "-"
        << ""
        << "gateway 10.10.10.1 is outside the unit's network 192.168.1.0/24";
    QTest::newRow("narrower mask leaves the gateway out")
        << "10.10.10.200"
        << "255.255.255.128"
        << "-"
        << "-"
        << "-"
        << ""
        << "gateway 10.10.10.1 is outside the unit's network 10.10.10.128/25";
    QTest::newRow("address is the broadcast address")
        << "10.10.10.255"
        << "-"
        << "-"
        << "-"
        << "-"
        << ""
        << "address: 10.10.10.255 is the broadcast address of the unit's network";
    QTest::newRow("address is the network address of a /16")
        << "10.10.0.0"
        << "255.255.0.0"
        << "-"
        << "-"
        << "-"
        << ""
        << "address: 10.10.0.0 is the network address of the unit's network";
    QTest::newRow("non-contiguous mask")
        << "-"
        << "255.0.255.0"
        << "-"
        << "-"
        << "-"
        << ""
        << "mask: 255.0.255.0 is not a contiguous mask (ones, then zeros, e.g. 255.255.255.0)";
    // Only the field's prefix is compared, because the text after it comes from the address
    // parser.
    QTest::newRow("address malformed") << "10.10.10"
                                       << "-"
                                       << "-"
                                       << "-"
                                       << "-"
                                       << ""
                                       << "address: ";
    QTest::newRow("remote address malformed") << "-"
                                              << "-"
                                              << "-"
                                              << "10.10.10.300"
                                              << "-"
                                              << ""
                                              << "remote address: ";
    // Ports must lie between 1 and 65535, and the message quotes the text exactly as typed.
    QTest::newRow("port 0") << "-"
                            << "-"
                            << "-"
                            << "-"
                            << "0"
                            << ""
                            << "remote UDP port: \"0\" is not a port 1 to 65535";
    QTest::newRow("port too large") << "-"
                                    << "-"
                                    << "-"
                                    << "-"
                                    << "65536"
                                    << ""
                                    << "remote UDP port: \"65536\" is not a port 1 to 65535";
}

// On an error, no record may be returned. On success, each listed change must match the new
// record, and every field not listed must keep its value from the read record.
void TestSettingsChecks::apply()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, remote_ip);
    QFETCH(QString, remote_port);
    QFETCH(QString, changes);
    QFETCH(QString, error);

    // The edit fields are positional, in the order address, mask, gateway, remote address, remote
    // port.
    const SettingsResult r = apply_settings(read_record(),
        { edited(address), edited(mask), edited(gateway), edited(remote_ip), edited(remote_port) });
    if (!error.isEmpty()) {
        QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
        QVERIFY(!r.config);
        return;
    }
    QVERIFY2(r.config, qPrintable(r.error));
    QCOMPARE(changes_text(r.changes, "; "), changes);
    // The record written holds what the list says, and nothing else changed.
    NetConfig expected = read_record();
    for (const FieldChange &c : r.changes)
        QCOMPARE(net_field_text(*r.config, c.field), c.after);
    for (NetField field : net_fields()) {
        const bool listed = std::any_of(r.changes.cbegin(), r.changes.cend(),
            [&](const FieldChange &c) { return c.field == field; });
        if (!listed)
            QCOMPARE(net_field_text(*r.config, field), net_field_text(expected, field));
    }
}

void TestSettingsChecks::remote_address_alone_keeps_every_other_field()
{
    // A unit whose own settings would not pass today's checks still gets a new destination
    // without the rest being rewritten or refused.
    NetConfig odd = read_record();
    odd.gateway = { 192, 168, 7, 1 };
    odd.broadcast = { 10, 10, 255, 255 };
    // Only the remote address is edited, so neither the gateway check nor the broadcast
    // recomputation touches the odd fields.
    const SettingsResult r = apply_settings(odd, { {}, {}, {}, QStringLiteral("10.10.10.1"), {} });
    QVERIFY2(r.config, qPrintable(r.error));
    NetConfig expected = odd;
    expected.remote_ip = { 10, 10, 10, 1 };
    QVERIFY(*r.config == expected);
    // A single change, the remote address; the broadcast is not recomputed.
    QCOMPARE(r.changes.size(), 1);
}

// A refused row must also be refused by settings_configure against the read record, with the same
// message prefix. Accepted rows are not taken any further.
void TestSettingsChecks::before_reading_the_unit_data()
{
    // "-": the field is not given. What needs the unit's own address or mask passes here
    // and is left to apply_settings.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("remote_ip");
    QTest::addColumn<QString>("remote_port");
    QTest::addColumn<QString>("reason"); // empty: nothing found; else how it begins

    QTest::newRow("remote address alone") << "-"
                                          << "-"
                                          << "-"
                                          << "10.10.10.2"
                                          << "-"
                                          << "";
    QTest::newRow("address, mask and gateway that fit") << "192.168.1.50"
                                                        << "255.255.255.0"
                                                        << "192.168.1.1"
                                                        << "-"
                                                        << "-"
                                                        << "";
    QTest::newRow("no gateway") << "-"
                                << "-"
                                << ""
                                << "-"
                                << "-"
                                << "";
    QTest::newRow("gateway alone: needs the unit's record") << "-"
                                                            << "-"
                                                            << "10.99.0.1"
                                                            << "-"
                                                            << "-"
                                                            << "";
    // Whether .255 is a broadcast address depends on a mask that is not given here, so the check
    // is left for later.
    QTest::newRow("address alone: needs the unit's mask") << "10.10.10.255"
                                                          << "-"
                                                          << "-"
                                                          << "-"
                                                          << "-"
                                                          << "";
    QTest::newRow("gateway and mask: needs the unit's address") << "-"
                                                                << "255.255.255.0"
                                                                << "10.99.0.1"
                                                                << "-"
                                                                << "-"
                                                                << "";
    QTest::newRow("mask with a hole")
        << "-"
        << "255.0.255.0"
        << "-"
        << "-"
        << "-"
        << "mask: 255.0.255.0 is not a contiguous mask (ones, then zeros, e.g. 255.255.255.0)";
    QTest::newRow("mask 0.0.0.0") << "-"
                                  << "0.0.0.0"
                                  << "-"
                                  << "-"
                                  << "-"
                                  << "mask: 0.0.0.0 is no usable mask";
    QTest::newRow("address is the broadcast of the mask given")
        << "10.10.10.255"
        << "255.255.255.0"
        << "-"
        << "-"
        << "-"
        << "address: 10.10.10.255 is the broadcast address of the unit's network";
    QTest::newRow("gateway outside the network given")
        << "10.10.10.50"
        << "255.255.255.0"
        << "10.10.11.1"
        << "-"
        << "-"
        << "gateway 10.10.11.1 is outside the unit's network 10.10.10.0/24";
    QTest::newRow("gateway malformed") << "-"
                                       << "-"
                                       << "10.10.10"
                                       << "-"
                                       << "-"
                                       << "gateway: ";
    QTest::newRow("remote port 0") << "-"
                                   << "-"
                                   << "-"
                                   << "-"
                                   << "0"
                                   << "remote UDP port: \"0\" is not a port 1 to 65535";
}

void TestSettingsChecks::before_reading_the_unit()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, remote_ip);
    QFETCH(QString, remote_port);
    QFETCH(QString, reason);
    const SettingsEdit edit { edited(address), edited(mask), edited(gateway), edited(remote_ip),
        edited(remote_port) };
    // Judges the edit alone; a present result is the reason for refusing it.
    const std::optional<QString> why = edit_reason(edit);
    if (reason.isEmpty()) {
        QVERIFY2(!why, qPrintable(why.value_or(QString())));
        return;
    }
    QVERIFY2(why && why->startsWith(reason), qPrintable(why.value_or("nothing found")));
    // Whatever the unit holds, the change would refuse it as well.
    const ConfigChoice choice = settings_configure(edit)(read_record());
    QVERIFY(!choice.config);
    QVERIFY2(choice.error.startsWith(reason), qPrintable(choice.error));
}

QTEST_GUILESS_MAIN(TestSettingsChecks)
#include "tst_settings_checks.moc"
