// Checking a plan against itself and the units on the segment: every problem with its
// line, the row states ("done" only from a configuration read from the unit), the units
// the plan does not name, and the apply's work made of the check.
#include "discovery/discovery_datagram.h"
#include "plan/plan_apply.h"
#include "plan/plan_parser.h"
#include "plan/plan_steps.h"
#include "plan/plan_text.h"
#include "plan_lines.h"

#include <QtTest>

namespace {
// "02:00:00:00:00:01 10.10.10.50 SN0001": a unit as discovery reports it.
DeviceInfo unit(const QString &description)
{
    // Fields are split on single spaces. A missing field becomes an empty string through value()
    // instead of going out of range.
    const QStringList parts = description.split(QLatin1Char(' '));
    DeviceInfo info;
    info.mac = parts.value(0);
    info.ip = parts.value(1);
    // The reply's source is taken to be the unit's own address.
    info.source_ip = info.ip;
    info.serial_number = parts.value(2);
    // Every test unit reports port 6000, which the shared-address queue's port is expected to
    // carry.
    info.tcp_port = 6000;
    return info;
}

QVector<DeviceInfo> units(const QStringList &descriptions)
{
    QVector<DeviceInfo> out;
    for (const QString &description : descriptions)
        out << unit(description);
    return out;
}

// Parses the plan text, then checks it against the described units. `read` maps MAC text to
// configurations read from units; it is empty by default, so no row can be "done" unless one is
// given.
PlanCheck check(const QByteArray &plan_text, const QStringList &segment,
    const QMap<QString, NetConfig> &read = {})
{
    return check_plan(parse_address_plan(plan_text), units(segment), read);
}

// Gives the state texts in row order, one per readable row.
QStringList states(const PlanCheck &c)
{
    QStringList out;
    for (const PlanRowCheck &row : c.rows)
        out << plan_state_text(row.state);
    return out;
}

// Three units at distinct addresses, one factory-fresh pair at .10.
const QStringList SEGMENT = { "02:00:00:00:00:01 10.10.10.51 SN0001",
    "02:00:00:00:00:02 10.10.10.52 SN0002", "02:00:00:00:00:03 10.10.10.53 SN0003",
    "02:00:00:00:00:04 10.10.10.10 SN0004", "02:00:00:00:00:05 10.10.10.10 SN0005" };

NetConfig config_of(const QString &ip, const QString &gateway)
{
    NetConfig c;
    // Expects exactly four dotted numbers; text with fewer parts would index past the split list.
    const auto octets = [](const QString &text) {
        const QStringList f = text.split('.');
        return Ipv4Octets { quint8(f[0].toUInt()), quint8(f[1].toUInt()), quint8(f[2].toUInt()),
            quint8(f[3].toUInt()) };
    };
    c.local_ip = octets(ip);
    c.gateway = octets(gateway);
    c.subnet = { 255, 255, 255, 0 };
    c.broadcast = { 10, 10, 10, 255 };
    c.mac = { 2, 0, 0, 0, 0, 1 };
    return c;
}
} // namespace

class TestPlanCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void problems_data();
    void problems();
    void done_needs_a_read_configuration_data();
    void done_needs_a_read_configuration();
    void unplanned_units_are_listed();
    void reading_problems_are_kept();
    void apply_steps_order_and_queue();
    void shared_address_answers();
    void steps_wait_for_a_shared_address();
    void changes_of_a_write();
    void confirmation_claims_only_what_is_checked_data();
    void confirmation_claims_only_what_is_checked();
};

void TestPlanCheck::problems_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QStringList>("states");

    const QByteArray header = "serial_number,mac,ip,mask,gateway\n";
    QTest::newRow("a good plan") << (header
        + "SN0001,,10.10.10.101,,\n"
          ",02-00-00-00-00-02,10.10.10.102,,\n"
          "SN0003,02:00:00:00:00:03,10.10.10.103,,\n")
                                 << QStringList() << QStringList { "change", "change", "change" };
    QTest::newRow("two rows for one unit")
        << (header
               + "SN0001,,10.10.10.101,,\n"
                 "SN0001,,10.10.10.102,,\n" // 3: the serial again
                 ",02:00:00:00:00:02,10.10.10.103,,\n"
                 ",02:00:00:00:00:02,10.10.10.104,,\n" // 5: the MAC again
                 "SN0002,,10.10.10.105,,\n") // 6: the unit of line 4, by its serial
        << QStringList { "line 3: the unit is planned already on line 2",
               "line 5: the unit is planned already on line 4",
               "line 6: the unit is planned already on line 4" }
        << QStringList { "change", "problem", "change", "problem", "problem" };
    QTest::newRow("two rows with one address")
        << (header + "SN0001,,10.10.10.101,,\nSN0002,,10.10.10.101,,\n")
        << QStringList { "line 3: the address is planned already on line 2" }
        << QStringList { "change", "problem" };
    QTest::newRow("network and broadcast addresses")
        << (header
               + "SN0001,,10.10.10.0,,\n"
                 "SN0002,,10.10.10.255,,\n"
                 "SN0003,,192.168.1.127,255.255.255.128,192.168.1.1\n"
                 "SN0004,,192.168.1.128,255.255.255.128,192.168.1.129\n")
        << QStringList { "line 2: 10.10.10.0 is the network address of the unit's network",
               "line 3: 10.10.10.255 is the broadcast address of the unit's network",
               "line 4: 192.168.1.127 is the broadcast address of the unit's network",
               "line 5: 192.168.1.128 is the network address of the unit's network" }
        << QStringList { "problem", "problem", "problem", "problem" };
    QTest::newRow("a mask that is not contiguous")
        << (header + "SN0001,,10.10.10.101,255.0.255.0,\nSN0002,,10.10.10.102,255.255.255.252,\n")
        << QStringList { "line 2: the mask is not contiguous",
               "line 3: the gateway 10.10.10.1 is outside the address's network" }
        << QStringList { "problem", "problem" };
    QTest::newRow("gateways outside the network")
        << (header
               + "SN0001,,10.10.10.101,,10.10.11.1\n"
                 "SN0002,,10.10.10.200,255.255.255.128,\n" // the derived .1 is not in .128/25
                 "SN0003,,10.10.10.201,255.255.255.128,10.10.10.129\n")
        << QStringList { "line 2: the gateway 10.10.11.1 is outside the address's network",
               "line 3: the gateway 10.10.10.1 is outside the address's network" }
        << QStringList { "problem", "problem", "change" };
    // SN0002 holds .52 and has no row, so the address stays taken.
    QTest::newRow("an address another unit holds")
        << (header + "SN0001,,10.10.10.52,,\n")
        << QStringList { "line 2: the address is held by SN0002 (02:00:00:00:00:02), which the "
                         "plan does not move away" }
        << QStringList { "problem" };
    QTest::newRow("an address its holder leaves")
        << (header + "SN0001,,10.10.10.52,,\nSN0002,,10.10.10.60,,\n") << QStringList()
        << QStringList { "change", "change" };
    QTest::newRow("a holder that cannot leave holds")
        << (header + "SN0001,,10.10.10.52,,\nSN0002,,10.10.10.0,,\n")
        << QStringList { "line 2: the address is held by SN0002 (02:00:00:00:00:02), which the "
                         "plan does not move away",
               "line 3: 10.10.10.0 is the network address of the unit's network" }
        << QStringList { "problem", "problem" };
    QTest::newRow("a swap waits on itself")
        << (header + "SN0001,,10.10.10.52,,\nSN0002,,10.10.10.51,,\nSN0003,,10.10.10.60,,\n")
        << QStringList { "line 2: the planned moves wait on each other in a ring (this one "
                         "waits for line 3): plan one of them to a free address first",
               "line 3: the planned moves wait on each other in a ring (this one waits for "
               "line 2): plan one of them to a free address first" }
        << QStringList { "problem", "problem", "change" };
    // Units not found are problems too, so the plan is not applicable.
    QTest::newRow("a unit not on the segment")
        << (header + "SN0099,,10.10.10.101,,\n,02:00:00:00:00:99,10.10.10.102,,\n")
        << QStringList { "line 2: not on the segment", "line 3: not on the segment" }
        << QStringList { "not found", "not found" };
    // SN0004 and SN0005 both answer at 10.10.10.10. Their rows get "shared address" and no
    // problem.
    QTest::newRow("units sharing an address")
        << (header + "SN0004,,10.10.10.104,,\nSN0005,,10.10.10.105,,\n") << QStringList()
        << QStringList { "shared address", "shared address" };
    QTest::newRow("serial number and MAC of different units")
        << (header + "SN0001,02:00:00:00:00:02,10.10.10.101,,\n")
        << QStringList { "line 2: the serial number and the mac name different units (SN0002 "
                         "(02:00:00:00:00:02))" }
        << QStringList { "problem" };
}

void TestPlanCheck::problems()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, problems);
    QFETCH(QStringList, states);
    // The check is run with no read configurations, so no row here can be "done".
    const PlanCheck c = check(plan, SEGMENT);
    QCOMPARE(problem_lines(c.problems), problems);
    QCOMPARE(::states(c), states);
    // A plan is applicable exactly when the check lists no problems.
    QCOMPARE(c.applicable(), problems.isEmpty());
}

void TestPlanCheck::done_needs_a_read_configuration_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("read_gateway");
    QTest::addColumn<QString>("state");

    // The plan leaves the gateway out, so it is derived as 10.10.10.1. Only a read configuration
    // with that gateway and the current address makes the row "done".
    QTest::newRow("not read") << false << "10.10.10.1"
                              << "change";
    QTest::newRow("read, as planned") << true << "10.10.10.1"
                                      << "done";
    QTest::newRow("read, another gateway") << true << "10.10.10.254"
                                           << "change";
}

void TestPlanCheck::done_needs_a_read_configuration()
{
    QFETCH(bool, read);
    QFETCH(QString, read_gateway);
    QFETCH(QString, state);
    const QByteArray plan = "serial_number,ip\nSN0001,10.10.10.51\n";
    QMap<QString, NetConfig> configs;
    if (read)
        configs.insert("02:00:00:00:00:01", config_of("10.10.10.51", read_gateway));
    const PlanCheck before = check(plan, SEGMENT);
    // Before any reading, the one planned unit is listed to be read, identified by its MAC.
    QCOMPARE(units_to_read(before).size(), 1);
    QCOMPARE(units_to_read(before).first().mac, QString("02:00:00:00:00:01"));
    const PlanCheck c = check(plan, SEGMENT, configs);
    QCOMPARE(states(c), QStringList { state });
}

void TestPlanCheck::unplanned_units_are_listed()
{
    // SN0004 is planned; SN0005 shares its address and is in no row.
    const PlanCheck c
        = check("serial_number,ip\nSN0001,10.10.10.101\nSN0004,10.10.10.104\n", SEGMENT);
    QVERIFY(c.applicable());
    QStringList unplanned;
    for (const DeviceInfo &u : c.unplanned)
        unplanned << u.serial_number;
    // Unplanned units appear in segment order.
    QCOMPARE(unplanned, QStringList({ "SN0002", "SN0003", "SN0005" }));
    // Only the shared address gets an entry, holding the one unplanned unit there.
    QCOMPARE(c.unplanned_at_shared.keys(), QStringList { "10.10.10.10" });
    QCOMPARE(c.unplanned_at_shared.value("10.10.10.10").size(), 1);
    QCOMPARE(c.unplanned_at_shared.value("10.10.10.10").first().serial_number, QString("SN0005"));
}

void TestPlanCheck::reading_problems_are_kept()
{
    const PlanCheck c = check("serial_number,ip\nSN0001,10.10.10.101\nSN0002,10.10.10\n"
                              "SN0003,10.10.10.101\n",
        SEGMENT);
    QVERIFY(c.readable());
    QCOMPARE(problem_lines(c.problems),
        QStringList({ "line 3: cannot be read: \"ip\" is not an IPv4 address (four numbers 0 to "
                      "255)",
            "line 4: the address is planned already on line 2" }));
    QCOMPARE(states(c), QStringList({ "change", "problem" }));

    // A header with neither serial_number nor mac leaves the plan unreadable, with no rows at all.
    const PlanCheck unreadable = check("ip,pole\n10.10.10.1,3\n", SEGMENT);
    QVERIFY(!unreadable.readable());
    QVERIFY(unreadable.rows.isEmpty());
}

void TestPlanCheck::apply_steps_order_and_queue()
{
    // SN0001 goes to SN0002's address, which SN0002 leaves; the pair at .10 is a queue.
    const PlanCheck c = check("serial_number,ip,label\n"
                              "SN0001,10.10.10.52,first\n"
                              "SN0002,10.10.10.60,second\n"
                              "SN0004,10.10.10.104,\n"
                              "SN0005,10.10.10.105,\n",
        SEGMENT);
    QVERIFY2(c.applicable(), qPrintable(problem_lines(c.problems).join('\n')));
    const PlanApplySteps steps = plan_apply_steps(c);
    // SN0002 must leave .52 before SN0001 can take it, so SN0002's write comes first. SN0001's
    // write lists SN0002's MAC as the one to leave first.
    QCOMPARE(steps.writes.size(), 2);
    QCOMPARE(steps.writes[0].unit.serial_number, QString("SN0002"));
    QCOMPARE(steps.writes[1].unit.serial_number, QString("SN0001"));
    QCOMPARE(steps.writes[1].leave_first, QStringList { "02:00:00:00:00:02" });
    // Both planned units at .10 form one queue rather than separate writes. The queue keeps the
    // units' reported port.
    QCOMPARE(steps.shared.size(), 1);
    QCOMPARE(steps.shared[0].ip, QString("10.10.10.10"));
    QCOMPARE(steps.shared[0].port, quint16(6000));
    QCOMPARE(steps.shared[0].waiting.size(), 2);
    QVERIFY(steps.shared[0].unplanned.isEmpty());
    QVERIFY(steps.done.isEmpty());
}

void TestPlanCheck::steps_wait_for_a_shared_address()
{
    // SN0003 goes to the pair's address, so after the pair; SN0001 to SN0003's, so after
    // SN0003; SN0002 waits for nobody.
    const PlanCheck c = check("serial_number,ip\n"
                              "SN0001,10.10.10.53\n"
                              "SN0002,10.10.10.62\n"
                              "SN0003,10.10.10.10\n"
                              "SN0004,10.10.10.104\n"
                              "SN0005,10.10.10.105\n",
        SEGMENT);
    QVERIFY2(c.applicable(), qPrintable(problem_lines(c.problems).join('\n')));
    const PlanApplySteps steps = plan_apply_steps(c);
    // The count includes both queued units, so all five planned units are counted.
    QCOMPARE(units_to_change(steps), 5);
    QStringList order;
    for (const PlanStep &step : plan_step_sequence(steps)) {
        QStringList lines;
        for (int line : step.lines())
            lines << QString::number(line);
        order << (step.kind == PlanStep::Kind::SharedAddress ? step.queue.ip + ':' : QString())
                + lines.join(',');
    }
    QCOMPARE(order, (QStringList { "3", "10.10.10.10:5,6", "4", "2" }));
}

void TestPlanCheck::shared_address_answers()
{
    const PlanCheck c = check("serial_number,ip\nSN0004,10.10.10.104\n", SEGMENT);
    PlanApplySteps steps = plan_apply_steps(c);
    QCOMPARE(steps.shared.size(), 1);
    SharedAddressQueue &queue = steps.shared[0];
    QCOMPARE(queue.unplanned.size(), 1);
    PlanWrite write;
    // Both the unplanned SN0005 and an unknown MAC give NotPlanned; neither changes the queue.
    QCOMPARE(take_answering(queue, "02:00:00:00:00:05", &write), SharedAnswer::NotPlanned);
    QCOMPARE(take_answering(queue, "02:00:00:00:00:77", &write), SharedAnswer::NotPlanned);
    QCOMPARE(take_answering(queue, "02:00:00:00:00:04", &write), SharedAnswer::Planned);
    QCOMPARE(write.row.line, 2);
    QVERIFY(queue.waiting.isEmpty());
    // The changed unit answers at its old address again: ARP has not caught up yet.
    QCOMPARE(take_answering(queue, "02:00:00:00:00:04", &write), SharedAnswer::NotWaiting);
}

void TestPlanCheck::changes_of_a_write()
{
    const AddressPlan plan = parse_address_plan(
        "mac,ip,mask,remote_udp_port\n02:00:00:00:00:01,192.168.1.50,255.255.255.128,2370\n");
    QCOMPARE(plan.rows.size(), 1);
    const NetConfig read = config_of("10.10.10.51", "10.10.10.1");
    QStringList got;
    for (const SettingChange &s : config_changes(read, planned_config(plan.rows[0], read)))
        got << s.name + ' ' + s.from + " -> " + s.to;
    // Changes follow a fixed order: local_ip, gateway, subnet, broadcast, remote_udp_port. The
    // read configuration's port was never set, so it shows 0.
    QCOMPARE(got,
        QStringList({ "local_ip 10.10.10.51 -> 192.168.1.50", "gateway 10.10.10.1 -> 192.168.1.1",
            "subnet 255.255.255.0 -> 255.255.255.128", "broadcast 10.10.10.255 -> 192.168.1.127",
            "remote_udp_port 0 -> 2370" }));
    got.clear();
    // These come from the plan row alone, with no read configuration, in the same order as above.
    for (const SettingChange &s : planned_settings(plan.rows[0]))
        got << s.name + ' ' + s.to;
    QCOMPARE(got,
        QStringList({ "local_ip 192.168.1.50", "gateway 192.168.1.1", "subnet 255.255.255.128",
            "broadcast 192.168.1.127", "remote_udp_port 2370" }));
}

void TestPlanCheck::confirmation_claims_only_what_is_checked_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("says");
    QTest::newRow("verified") << true << "restarted and verified at its planned address";
    QTest::newRow("verification off") << false << "not verified: verification is off";
}

void TestPlanCheck::confirmation_claims_only_what_is_checked()
{
    QFETCH(bool, verify);
    QFETCH(QString, says);
    // Called with 5 units to change, 1 done already, and verification on or off. The expected text
    // must match what verification actually checks.
    const QString text = plan_confirmation_text(5, 1, verify);
    QVERIFY2(text.startsWith("Change 5 unit(s) as the plan says?"), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(text.contains("1 unit(s) are done already"), qPrintable(text));
}

// The test needs no application object.
QTEST_APPLESS_MAIN(TestPlanCheck)
#include "tst_plan_check.moc"
