// The checks between reading a unit's configuration and writing it.
#include "assignment/unit_checks.h"

#include <QtTest>

namespace {
// Builds a NetConfig in which only the MAC is set, so any check that reads another field sees that
// field's default.
NetConfig with_mac(std::array<quint8, 6> mac)
{
    NetConfig config;
    config.mac = mac;
    return config;
}
} // namespace

class TestUnitChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrong_unit_data();
    void wrong_unit();
    void reserved_address_data();
    void reserved_address();
};

void TestUnitChecks::wrong_unit_data()
{
    QTest::addColumn<QString>("expected_mac");
    QTest::addColumn<QString>("reason");

    // An empty reason column means the check finds no mismatch, because the test compares the
    // result with value_or(QString()).
    QTest::newRow("the same unit") << "02:00:00:00:00:05"
                                   << "";
    // The unit answers with last byte 10, printed as "0A", so this row passes only if the
    // comparison ignores letter case.
    QTest::newRow("written in lower case") << "02:00:00:00:00:0a"
                                           << "";
    // With no expected MAC there is nothing to compare against, so no reason is given.
    QTest::newRow("no MAC expected") << ""
                                     << "";
    QTest::newRow("another unit")
        << "02:00:00:00:00:06"
        << "10.10.10.200 answered as 02:00:00:00:00:0A, not the selected unit 02:00:00:00:00:06";
}

void TestUnitChecks::wrong_unit()
{
    QFETCH(QString, expected_mac);
    QFETCH(QString, reason);
    // The last byte is 5 only when the expected MAC ends in "05" and 10 otherwise. So the "0a" row
    // gets a match, while the "06" and empty rows both get 10, printed 0A in the reason.
    const NetConfig answered
        = with_mac({ 2, 0, 0, 0, 0, quint8(expected_mac.endsWith("05") ? 5 : 10) });
    const std::optional<QString> got = wrong_unit_reason("10.10.10.200", answered, expected_mac);
    QCOMPARE(got.value_or(QString()), reason);
}

void TestUnitChecks::reserved_address_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("reason");

    // Each reason is the address text followed by one of these two suffixes, so each row states
    // only which case it expects.
    const QString net = QStringLiteral(" is the network address of the unit's network");
    const QString bcast = QStringLiteral(" is the broadcast address of the unit's network");
    QTest::newRow("/24 host") << "10.10.10.101"
                              << "255.255.255.0"
                              << "";
    QTest::newRow("/24 first host") << "10.10.10.1"
                                    << "255.255.255.0"
                                    << "";
    QTest::newRow("/24 last host") << "10.10.10.254"
                                   << "255.255.255.0"
                                   << "";
    QTest::newRow("/24 .0") << "10.10.10.0"
                            << "255.255.255.0"
                            << "10.10.10.0" + net;
    QTest::newRow("/24 .255") << "10.10.10.255"
                              << "255.255.255.0"
                              << "10.10.10.255" + bcast;
    QTest::newRow("/16 .255 is a host") << "10.10.10.255"
                                        << "255.255.0.0"
                                        << "";
    QTest::newRow("/16 broadcast") << "10.10.255.255"
                                   << "255.255.0.0"
                                   << "10.10.255.255" + bcast;
    QTest::newRow("/25 upper half's network") << "10.10.10.128"
                                              << "255.255.255.128"
                                              << "10.10.10.128" + net;
    // Mask .252 makes blocks of four addresses, .4 to .7, so .7 has both host bits set and is the
    // broadcast.
    QTest::newRow("/30 broadcast") << "10.10.10.7"
                                   << "255.255.255.252"
                                   << "10.10.10.7" + bcast;
    // Neither /31 nor /32 reserves a network or broadcast address, so even .0 and .255 give no
    // reason.
    QTest::newRow("/31 has neither") << "10.10.10.0"
                                     << "255.255.255.254"
                                     << "";
    QTest::newRow("/32 has neither") << "10.10.10.255"
                                     << "255.255.255.255"
                                     << "";
}

void TestUnitChecks::reserved_address()
{
    QFETCH(QString, target);
    QFETCH(QString, mask);
    QFETCH(QString, reason);
    // Turns dotted text into four octets by splitting on dots and converting each field. Every
    // row's texts here have four fields.
    auto octets = [](const QString &text) {
        Ipv4Octets out {};
        const QStringList fields = text.split('.');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = quint8(fields[i].toUInt());
        return out;
    };
    QCOMPARE(reserved_address_reason(octets(target), octets(mask)).value_or(QString()), reason);
}

QTEST_GUILESS_MAIN(TestUnitChecks)
#include "tst_unit_checks.moc"
