// The device list without a scanner or a window: cycles in, transitions and shared
// addresses out.
#include "discovery/device_list.h"

#include <QtTest>

namespace {
// "A=11" is unit A at 10.10.10.11; a cycle is such words separated by spaces.
DeviceInfo unit(const QString &word)
{
    // Builds a unit from "name=octet": "A=11" gives MAC 02:00:00:00:00:0A, serial SN-A and IP
    // 10.10.10.11. A word without '=', such as "B", leaves the IP as "10.10.10.", and callers use
    // such a unit only for its MAC.
    DeviceInfo info;
    const QString name = word.section(QLatin1Char('='), 0, 0);
    info.mac = QStringLiteral("02:00:00:00:00:0") + name;
    info.serial_number = QStringLiteral("SN-") + name;
    info.ip = QStringLiteral("10.10.10.") + word.section(QLatin1Char('='), 1, 1);
    return info;
}

DeviceMap cycle_of(const QString &words)
{
    // Keyed by MAC, so a name repeated in one cycle keeps only its last word.
    DeviceMap cycle;
    for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const DeviceInfo info = unit(word);
        cycle.insert(info.mac, info);
    }
    return cycle;
}

QString octet(const QString &ip)
{
    return QLatin1Char('.') + ip.section(QLatin1Char('.'), 3);
}

// "#2 offline, #1 .11>.12, #1 with #3 | conflicts .12 | 2 online"
QString render(const DeviceList &list, const CycleChanges &changes)
{
    // Each change adds up to three parts, in this order: online turn, address move, sharing
    // change. Sharing partners are named by list number, and an empty sharing set is rendered as
    // alone.
    QStringList parts;
    for (const DeviceChange &change : changes.changes) {
        const ListedDevice &entry = list.at(change.index);
        const QString who = QLatin1Char('#') + QString::number(entry.number);
        if (change.online_changed)
            parts << who + (entry.online ? QStringLiteral(" online") : QStringLiteral(" offline"));
        if (!change.old_ip.isEmpty())
            parts << who + QLatin1Char(' ') + octet(change.old_ip) + QLatin1Char('>')
                    + octet(entry.info.ip);
        if (change.sharing_changed) {
            QStringList others;
            for (const QString &mac : entry.sharing)
                others << QLatin1Char('#') + QString::number(list.at(list.index_of(mac)).number);
            parts << who
                    + (others.isEmpty() ? QStringLiteral(" alone")
                                        : QStringLiteral(" with ") + others.join(QLatin1Char(' ')));
        }
    }
    QString out = parts.join(QStringLiteral(", "));
    if (!changes.new_conflicts.isEmpty()) {
        QStringList ips;
        for (const QString &ip : changes.new_conflicts)
            ips << octet(ip);
        out += QStringLiteral(" | conflicts ") + ips.join(QLatin1Char(' '));
    }
    // The online count is appended even when nothing changed, so a quiet cycle renders as " | 2
    // online".
    return out + QStringLiteral(" | ") + QString::number(changes.online)
        + QStringLiteral(" online");
}
} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void end_cycle_data();
    void end_cycle();
    void numbering_survives_updates_and_restarts_after_clear();
    void reply_keeps_first_seen_fields();
    void address_clash_data();
    void address_clash();
};

void TestDeviceList::end_cycle_data()
{
    QTest::addColumn<bool>("updates"); // each reply also reported at once, as the window has it
    QTest::addColumn<QStringList>("cycles");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two units found, nothing changes")
        << false << QStringList { "A=11 B=12", "A=11 B=12" }
        << QStringList { " | 2 online", " | 2 online" };
    QTest::newRow("a unit stops answering and comes back")
        << false << QStringList { "A=11 B=12", "A=11", "A=11", "A=11 B=12" }
        << QStringList { " | 2 online", "#2 offline | 1 online", " | 1 online",
               "#2 online | 2 online" };
    // With updates on, B's return in the third cycle is taken by update before end_cycle, so the
    // cycle's end reports no online turn for it.
    QTest::newRow("reported at once: only the offline turn is left for the cycle's end")
        << true << QStringList { "A=11 B=12", "A=11", "A=11 B=12" }
        << QStringList { " | 2 online", "#2 offline | 1 online", " | 2 online" };
    QTest::newRow("an empty cycle (a failed one) turns every unit offline")
        << false << QStringList { "A=11 B=12", "" }
        << QStringList { " | 2 online", "#1 offline, #2 offline | 0 online" };
    QTest::newRow("a unit moves to another address")
        << false << QStringList { "A=11", "A=21" }
        << QStringList { " | 1 online", "#1 .11>.21 | 1 online" };
    QTest::newRow("two units at one address: a conflict, told once")
        << false << QStringList { "A=11 B=11 C=12", "A=11 B=11 C=12" }
        << QStringList { "#1 with #2, #2 with #1 | conflicts .11 | 3 online", " | 3 online" };
    // Numbers follow the order in which units were first added (C #1, A #2, B #3), and each unit's
    // partners appear in that number order.
    QTest::newRow("three at one address, the segment's order kept")
        << false << QStringList { "C=11 A=11 B=11" }
        << QStringList { "#1 with #2 #3, #2 with #1 #3, #3 with #1 #2 | conflicts .11 | 3 online" };
    // In the second cycle A's sharing ends and B goes offline and alone. The third cycle reports
    // the conflict again because it had ended.
    QTest::newRow("a conflict ends when one unit goes offline, and is told again later")
        << false << QStringList { "A=11 B=11", "A=11", "A=11 B=11" }
        << QStringList { "#1 with #2, #2 with #1 | conflicts .11 | 2 online",
               "#1 alone, #2 offline, #2 alone | 1 online",
               "#1 with #2, #2 online, #2 with #1 | conflicts .11 | 2 online" };
    // B is new at .11 in the second cycle while A is offline there, so no sharing and no conflict
    // arise.
    QTest::newRow("an offline unit at the address is no conflict")
        << false << QStringList { "A=11", "B=11" }
        << QStringList { " | 1 online", "#1 offline | 1 online" };
    QTest::newRow("a conflict ends when one unit moves away")
        << false << QStringList { "A=11 B=11", "A=11 B=12" }
        << QStringList { "#1 with #2, #2 with #1 | conflicts .11 | 2 online",
               "#1 alone, #2 .11>.12, #2 alone | 2 online" };
}

void TestDeviceList::end_cycle()
{
    QFETCH(bool, updates);
    QFETCH(QStringList, cycles);
    QFETCH(QStringList, expected);
    QCOMPARE(cycles.size(), expected.size());
    DeviceList list;
    QStringList got;
    for (const QString &words : qAsConst(cycles)) {
        const DeviceMap cycle = cycle_of(words);
        // The scanner's device_found for a MAC not heard before comes ahead of the map.
        for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const DeviceInfo info = unit(word);
            // A MAC not yet listed is added. A listed one is updated only in rows with updates;
            // otherwise only end_cycle sees it.
            if (!list.contains(info.mac))
                list.add(info);
            else if (updates)
                list.update(info);
        }
        // render reads entries by index from the list as it stands after end_cycle, so it must run
        // after end_cycle returns.
        got << render(list, list.end_cycle(cycle));
    }
    QCOMPARE(got, expected);
}

void TestDeviceList::numbering_survives_updates_and_restarts_after_clear()
{
    DeviceList list;
    // add returns the entry's index, while the displayed numbers start at 1, so index 1 holds
    // number 2.
    QCOMPARE(list.add(unit("A=11")), 0);
    QCOMPARE(list.add(unit("B=12")), 1);
    QCOMPARE(list.add(unit("A=13")), 0); // listed: an update, no second entry
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).info.ip, QString("10.10.10.13"));
    QCOMPARE(list.at(1).number, 2);
    QCOMPARE(list.index_of(unit("B").mac), 1);
    QCOMPARE(list.macs(), (QSet<QString> { unit("A").mac, unit("B").mac }));

    // After clear, update of an unknown MAC returns -1 and adds nothing, and numbering restarts at
    // 1 with the unit online.
    list.clear();
    QCOMPARE(list.size(), 0);
    QCOMPARE(list.update(unit("A=11")), -1); // delivered after the clear: dropped
    QCOMPARE(list.size(), 0);
    QCOMPARE(list.index_of(unit("A").mac), -1);
    QCOMPARE(list.add(unit("B=12")), 0);
    QCOMPARE(list.at(0).number, 1);
    QVERIFY(list.at(0).online);
}

void TestDeviceList::reply_keeps_first_seen_fields()
{
    DeviceInfo first = unit("A=11");
    first.product_model = "BX-16";
    first.firmware = "1.0";
    first.tcp_port = 6000;
    first.first_seen = "10:00:00";
    first.last_seen = "10:00:00";
    DeviceList list;
    list.add(first);
    // The later reply moves the unit and changes its model and port. end_cycle takes ip, source_ip
    // and last_seen from it, but keeps first_seen, serial, firmware, model and TCP port from the
    // first reply.
    DeviceInfo later = unit("A=12");
    later.serial_number.clear(); // a reply without these texts keeps the stored ones
    later.product_model = "other";
    later.tcp_port = 6100;
    later.source_ip = "10.10.10.12";
    later.last_seen = "10:00:05";
    list.end_cycle(DeviceMap { { later.mac, later } });
    const DeviceInfo &stored = list.at(0).info;
    QCOMPARE(stored.ip, QString("10.10.10.12"));
    QCOMPARE(stored.source_ip, QString("10.10.10.12"));
    QCOMPARE(stored.last_seen, QString("10:00:05"));
    QCOMPARE(stored.first_seen, QString("10:00:00"));
    QCOMPARE(stored.serial_number, QString("SN-A"));
    QCOMPARE(stored.firmware, QString("1.0"));
    QCOMPARE(stored.product_model, QString("BX-16"));
    QCOMPARE(stored.tcp_port, 6000);
    // The add does not count as a cycle; only the end_cycle that heard the unit does.
    QCOMPARE(list.at(0).cycles_heard, 1);
}

void TestDeviceList::address_clash_data()
{
    QTest::addColumn<QString>("heard"); // the last cycle
    QTest::addColumn<QString>("listed_offline"); // heard in an earlier cycle only
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("new_ip");
    QTest::addColumn<QStringList>("holding_new");
    QTest::addColumn<QStringList>("sharing");

    // Rows name units as cycle_of does, and holding_new and sharing list serial numbers in list
    // order.
    QTest::newRow("free address, own address alone")
        << "A=11 B=12"
        << ""
        << "A"
        << "10.10.10.20" << QStringList() << QStringList();
    QTest::newRow("new address held by an online unit")
        << "A=11 B=12"
        << ""
        << "A"
        << "10.10.10.12" << QStringList { "SN-B" } << QStringList();
    // B is offline after end_cycle, yet it still counts as holding .12.
    QTest::newRow("new address held by an offline unit")
        << "A=11"
        << "B=12"
        << "A"
        << "10.10.10.12" << QStringList { "SN-B" } << QStringList();
    // D was listed but not heard, so it is offline and left out of sharing, while A and C are
    // online at B's address.
    QTest::newRow("own address shared by online units only")
        << "A=11 B=11 C=11"
        << "D=11"
        << "B"
        << "10.10.10.20" << QStringList() << QStringList { "SN-A", "SN-C" };
    QTest::newRow("both at once") << "A=11 B=11 C=12"
                                  << ""
                                  << "A"
                                  << "10.10.10.12" << QStringList { "SN-C" }
                                  << QStringList { "SN-B" };
    QTest::newRow("its own address as the new one is no clash")
        << "A=11"
        << ""
        << "A"
        << "10.10.10.11" << QStringList() << QStringList();
}

void TestDeviceList::address_clash()
{
    QFETCH(QString, heard);
    QFETCH(QString, listed_offline);
    QFETCH(QString, selected);
    QFETCH(QString, new_ip);
    QFETCH(QStringList, holding_new);
    QFETCH(QStringList, sharing);
    DeviceList list;
    // Offline-only units are added first; end_cycle with only the heard units then turns them
    // offline.
    for (const DeviceInfo &info : cycle_of(listed_offline + QLatin1Char(' ') + heard))
        list.add(info);
    list.end_cycle(cycle_of(heard));
    const int index = list.index_of(unit(selected).mac);
    QVERIFY(index >= 0);
    const AddressClash clash = list.address_clash(list.at(index).info, new_ip);
    const auto serials = [](const QVector<DeviceInfo> &units) {
        QStringList out;
        for (const DeviceInfo &info : units)
            out << info.serial_number;
        return out;
    };
    QCOMPARE(serials(clash.holding_new), holding_new);
    QCOMPARE(serials(clash.sharing), sharing);
    // online_at for the unit's own address also returns the unit itself, hence one more than
    // sharing.
    const QVector<DeviceInfo> own = list.online_at(list.at(index).info.ip);
    QCOMPARE(own.size(), sharing.size() + 1);
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_device_list.moc"
