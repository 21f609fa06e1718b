// Whether this computer has an interface on the units' segment, and whether more than one.
#include "discovery/segment_check.h"

#include <QHostAddress>
#include <QtTest>

// Registers the list type with Qt's meta-type system, which the QList<InterfaceAddress> data
// columns and QFETCH below need.
Q_DECLARE_METATYPE(QList<InterfaceAddress>)

namespace {
InterfaceAddress iface(const QString &name, const QString &address, int prefix, bool lo = false)
{
    return { name, QHostAddress(address).toIPv4Address(), prefix, lo };
}
} // namespace

class TestSegmentCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void warning_data();
    void warning();
    void interfaces_data();
    void interfaces();
};

void TestSegmentCheck::warning_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QList<InterfaceAddress>>("addresses");
    QTest::addColumn<QString>("warning");

    // None of the laptop's interfaces is on 10.10.10.x. Its expected text names eth0 and wlan0 but
    // not lo, so the warning leaves loopback out of its list.
    const QList<InterfaceAddress> laptop = { iface("lo", "127.0.0.1", 8, true),
        iface("eth0", "192.168.1.23", 24), iface("wlan0", "10.0.0.5", 24) };
    const QString laptop_text = "This computer: eth0 192.168.1.23/24, wlan0 10.0.0.5/24";
    QTest::newRow("on the segment")
        << "10.10.10" << (laptop + QList<InterfaceAddress> { iface("eth1", "10.10.10.1", 24) })
        << "";
    QTest::newRow("a wider network holds it")
        << "10.10.10" << QList<InterfaceAddress> { iface("eth0", "10.10.0.7", 16) } << "";
    QTest::newRow("loopback counts") << "127.255.255" << laptop << "";
    QTest::newRow("factory subnet missing")
        << "10.10.10" << laptop
        << "No network interface is on 10.10.10.x; units there cannot answer. " + laptop_text;
    QTest::newRow("a neighbouring /24 is not it")
        << "10.10.10" << QList<InterfaceAddress> { iface("eth0", "10.10.11.1", 24) }
        << "No network interface is on 10.10.10.x; units there cannot answer. This computer: "
           "eth0 10.10.11.1/24";
    // Only loopback is present, and the list reads "no IPv4 address": loopback is never named in
    // the warning text.
    QTest::newRow("no address at all")
        << "10.10.10" << QList<InterfaceAddress> { iface("lo", "127.0.0.1", 8, true) }
        << "No network interface is on 10.10.10.x; units there cannot answer. This computer: "
           "no IPv4 address";
    // Text that is not three dotted numbers gives no warning here.
    QTest::newRow("subnet text no address: the scan says so") << "10.10.x" << laptop << "";
}

void TestSegmentCheck::warning()
{
    QFETCH(QString, subnet);
    QFETCH(QList<InterfaceAddress>, addresses);
    QFETCH(QString, warning);
    // The whole warning text is compared, so wording, order and separators all matter.
    QCOMPARE(off_segment_warning(subnet, addresses), warning);
}

void TestSegmentCheck::interfaces_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QList<InterfaceAddress>>("addresses");
    QTest::addColumn<QString>("note");

    const InterfaceAddress lo = iface("lo", "127.0.0.1", 8, true);
    // The note counts interfaces, not addresses, and says nothing while only one holds the
    // segment.
    QTest::newRow("one interface: no note")
        << "10.10.10" << QList<InterfaceAddress> { lo, iface("eth0", "10.10.10.1", 24) } << "";
    QTest::newRow("cable and wireless on it")
        << "10.10.10"
        << QList<InterfaceAddress> { lo, iface("eth0", "10.10.10.1", 24),
               iface("wlan0", "10.10.10.77", 24) }
        << "10.10.10.x is on 2 interfaces: eth0, wlan0; replies may come through either";
    // eth1's /16 covers the segment and counts alongside eth0. wlan0 on 192.168.1.x does not.
    QTest::newRow("a wider network counts")
        << "10.10.10"
        << QList<InterfaceAddress> { iface("eth0", "10.10.10.1", 24),
               iface("eth1", "10.10.0.2", 16), iface("wlan0", "192.168.1.5", 24) }
        << "10.10.10.x is on 2 interfaces: eth0, eth1; replies may come through either";
    // Two addresses on the same interface name count as one interface.
    QTest::newRow("two addresses on one interface: no note")
        << "10.10.10"
        << QList<InterfaceAddress> { iface("eth0", "10.10.10.1", 24),
               iface("eth0", "10.10.10.2", 24) }
        << "";
    // The names come out sorted, not in input order: usb0, eth1, eth0 become eth0, eth1, usb0.
    QTest::newRow("three, named in order")
        << "10.10.10"
        << QList<InterfaceAddress> { iface("usb0", "10.10.10.3", 24),
               iface("eth1", "10.10.10.2", 24), iface("eth0", "10.10.10.1", 24) }
        << "10.10.10.x is on 3 interfaces: eth0, eth1, usb0; replies may come through either";
    // Unlike in the warning, loopback interfaces never count toward the note, even on 127.0.0.x.
    QTest::newRow("loopback does not count")
        << "127.0.0" << QList<InterfaceAddress> { lo, iface("lo:1", "127.0.0.2", 8, true) } << "";
    QTest::newRow("neighbouring networks do not count")
        << "10.10.10"
        << QList<InterfaceAddress> { iface("eth0", "10.10.11.1", 24),
               iface("eth1", "10.10.12.1", 24) }
        << "";
    // Unreadable subnet text gives no note, just as it gives no warning.
    QTest::newRow("subnet text no address") << "10.10.x" << QList<InterfaceAddress> {} << "";
}

void TestSegmentCheck::interfaces()
{
    QFETCH(QString, subnet);
    QFETCH(QList<InterfaceAddress>, addresses);
    QFETCH(QString, note);
    QCOMPARE(multi_interface_note(subnet, addresses), note);
}

QTEST_GUILESS_MAIN(TestSegmentCheck)
#include "tst_segment_check.moc"
