// The simulated units' discovery side on the wire: reply bytes, who answers what, sender
// addresses, and large segments. Runs in a private network namespace (10.10.10.0/24 local).
#include "sim_probe.h"
#include "tools/unit-sim/sim_unit.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {
// BASE is the starting address handed to make_sim_unit; tests read each unit's real address back
// through unit_ip or unit_config rather than computing it from BASE.
const QString BASE = QStringLiteral("10.10.10.11");

// Spaces are stripped before QByteArray::fromHex so the byte tables below can be written in
// readable groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
} // namespace

// Every slot gets a fresh SimSegment and DiscoveryProbe from init, so units, counters and journal
// entries never carry over between tests or data rows.
class TestSimDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void reply_bytes_data();
    void reply_bytes();
    void reply_texts_by_fault_data();
    void reply_texts_by_fault();
    void which_datagrams_are_answered_data();
    void which_datagrams_are_answered();
    void replies_leave_from_unit_addresses();
    void unit_address_request_answered_there_only();
    void silent_and_powered_off_units_do_not_answer();
    void shared_address_units_all_answer();
    void large_segments_answer_without_drops_data();
    void large_segments_answer_without_drops();

private:
    // Units 0..count-1 from BASE, started, with a probe on port 8082.
    void start_units(int count);

    std::unique_ptr<SimSegment> sim;
    std::unique_ptr<DiscoveryProbe> probe;
};

// The probe is opened before any unit exists; if it cannot open, the test stops with the probe's
// own error text.
void TestSimDiscovery::init()
{
    sim = std::make_unique<SimSegment>();
    probe = std::make_unique<DiscoveryProbe>();
    QString error;
    QVERIFY2(probe->open(&error), qPrintable(error));
}

void TestSimDiscovery::cleanup()
{
    // Releases the probe before the segment, the reverse of the order init creates them in.
    probe.reset();
    sim.reset();
}

// All units are added first and the segment is started once, so every unit is configured before
// any of them can receive a request.
void TestSimDiscovery::start_units(int count)
{
    for (int n = 0; n < count; ++n)
        sim->add_unit(make_sim_unit(n, BASE));
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

// The reply is built from a fixed 74-byte part: 8 header bytes, three 16-byte texts (48), 4
// address bytes, 6 MAC bytes, two 2-byte ports and 4 firmware bytes, so 8 + 48 + 4 + 6 + 2 + 2 + 4
// = 74. A part number adds a 32-byte field, giving 106.
void TestSimDiscovery::reply_bytes_data()
{
    QTest::addColumn<QString>("part_number");
    QTest::addColumn<QByteArray>("expected");

    // magic, version 1, type 2, sequence 1; name, model, serial (16 bytes each);
    // ip 10.10.10.11; MAC; TCP port 6000; UDP port 7000; firmware 1.2.0.15
    const QByteArray common = hex("52 41 44 4C  01  02  01 00"
                                  " 42 72 65 6C 76 69 78 00 00 00 00 00 00 00 00 00" // Brelvix
                                  " 42 58 2D 31 36 00 00 00 00 00 00 00 00 00 00 00" // BX-16
                                  " 53 4E 30 30 30 31 00 00 00 00 00 00 00 00 00 00" // SN0001
                                  " 0A 0A 0A 0B  02 00 00 00 00 01  70 17  58 1B  01 02 00 0F");
    // An empty part number means the 32-byte field is left out entirely, not sent as zeros.
    QTest::newRow("74 bytes without part number") << QString() << common;
    // "PN-7781-A" is 9 bytes, so it is followed by 23 NUL bytes to fill the 32-byte field.
    QTest::newRow("106 bytes with part number") << QString("PN-7781-A")
                                                << common
            + hex("50 4E 2D 37 37 38 31 2D 41 00 00 00 00 00 00 00"
                  " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // A part number of exactly 32 bytes fills the field without a NUL.
    QTest::newRow("part number filling its field")
        << QString(32, 'P') << common + QByteArray(32, 'P');
}

// Both the raw bytes and the parsed result are checked. The hex strings are compared with
// separators so a mismatch prints byte by byte. The parse confirms part_number survives the round
// trip, including the empty and field-filling cases.
void TestSimDiscovery::reply_bytes()
{
    QFETCH(QString, part_number);
    QFETCH(QByteArray, expected);
    SimUnitConfig unit = make_sim_unit(0, BASE);
    unit.part_number = part_number;
    sim->add_unit(unit);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));

    QVERIFY(probe->send_request());
    // One entry is expected because only one unit runs; any other datagram heard before its MAC
    // would make the count wrong.
    const QList<Heard> heard = probe->listen_until(unit.mac);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0].data.toHex(' '), expected.toHex(' '));
    const auto info = parse_discovery_response(heard[0].data, heard[0].from);
    QVERIFY(info);
    QCOMPARE(info->part_number, part_number);
}

// Each row gives the exact 16-byte model and serial fields on the wire and the strings the parser
// should produce from them. For no-serial, an all-NUL field must parse as an empty string. For
// odd-texts, markup characters must pass through unchanged and the UTF-8 must decode to the
// original characters.
void TestSimDiscovery::reply_texts_by_fault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("model_field");
    QTest::addColumn<QByteArray>("serial_field");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");

    QTest::newRow("none") << QString() << hex("42 58 2D 31 36 00 00 00 00 00 00 00 00 00 00 00")
                          << hex("53 4E 30 30 30 31 00 00 00 00 00 00 00 00 00 00")
                          << QString("BX-16") << QString("SN0001");
    QTest::newRow("no-serial") << QString("no-serial")
                               << hex("42 58 2D 31 36 00 00 00 00 00 00 00 00 00 00 00")
                               << QByteArray(16, '\0') << QString("BX-16") << QString();
    // "<b>M&K</b>" and "编号-Ä1" in UTF-8.
    QTest::newRow("odd-texts") << QString("odd-texts")
                               << hex("3C 62 3E 4D 26 4B 3C 2F 62 3E 00 00 00 00 00 00")
                               << hex("E7 BC 96 E5 8F B7 2D C3 84 31 00 00 00 00 00 00")
                               << QString("<b>M&K</b>") << QString::fromUtf8("编号-Ä1");
}

void TestSimDiscovery::reply_texts_by_fault()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, model_field);
    QFETCH(QByteArray, serial_field);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    SimUnitConfig unit = make_sim_unit(0, BASE);
    // A non-empty name is turned into a SimFault and added to the unit's fault set before the
    // segment starts.
    if (!fault.isEmpty())
        unit.faults.insert(*sim_fault_from_name(fault));
    sim->add_unit(unit);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));

    QVERIFY(probe->send_request());
    const QList<Heard> heard = probe->listen_until(unit.mac);
    QCOMPARE(heard.size(), 1);
    // The model field sits at offset 24, after the 8-byte header and the 16-byte name field. The
    // serial follows 16 bytes later, at offset 40.
    QCOMPARE(heard[0].data.mid(24, 16).toHex(' '), model_field.toHex(' '));
    QCOMPARE(heard[0].data.mid(40, 16).toHex(' '), serial_field.toHex(' '));
    const auto info = parse_discovery_response(heard[0].data, heard[0].from);
    QVERIFY(info);
    QCOMPARE(info->product_model, model);
    QCOMPARE(info->serial_number, serial);
}

// From these rows, a request is answered when it is at least 8 bytes long, starts with the four
// magic bytes and has a type byte of 1. Trailing bytes are accepted, while type 0 and type 2 are
// refused.
void TestSimDiscovery::which_datagrams_are_answered_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("answered");

    QTest::newRow("request") << hex("52 41 44 4C 01 01 01 00") << true;
    // Version and sequence are not examined.
    QTest::newRow("request of version 2, sequence 9") << hex("52 41 44 4C 02 01 09 00") << true;
    QTest::newRow("request with trailing bytes") << hex("52 41 44 4C 01 01 01 00 FF FF") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("7 bytes") << hex("52 41 44 4C 01 01 01") << false;
    QTest::newRow("wrong magic") << hex("52 41 44 4D 01 01 01 00") << false;
    QTest::newRow("type 2 (a reply)") << hex("52 41 44 4C 01 02 01 00") << false;
    QTest::newRow("type 0") << hex("52 41 44 4C 01 00 01 00") << false;
    // A whole reply is long enough and carries the right magic, but its type is 2, so it must not
    // trigger an answer.
    QTest::newRow("a unit's whole reply")
        << sim_discovery_reply(make_sim_unit(0, BASE), {}) << false;
    QTest::newRow("garbage") << QByteArray("hello, units") << false;
}

// In the answered case the test waits for replies_sent to reach 1, then expects exactly one
// "discovery" journal entry and no "ignored" one. In both cases datagrams_received must be 1,
// which shows a refused datagram did reach the unit rather than being lost.
void TestSimDiscovery::which_datagrams_are_answered()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, answered);
    start_units(1);

    QVERIFY(probe->send(datagram));
    if (answered) {
        QTRY_COMPARE_WITH_TIMEOUT(sim->replies_sent(), quint64(1), HANG_BOUND_MS);
        QCOMPARE(journal_of(*sim, "discovery").size(), 1);
        QVERIFY(journal_of(*sim, "ignored").isEmpty());
    } else {
        // The entry is written once the datagram has been judged, so nothing can follow.
        QTRY_COMPARE_WITH_TIMEOUT(journal_of(*sim, "ignored").size(), 1, HANG_BOUND_MS);
        // The "ignored" entry records the length of the refused datagram, so the empty row expects
        // 0 and the 7-byte row expects 7.
        QCOMPARE(journal_of(*sim, "ignored")[0].value("size").toInt(), datagram.size());
        QCOMPARE(sim->replies_sent(), quint64(0));
        QVERIFY(journal_of(*sim, "discovery").isEmpty());
    }
    QCOMPARE(sim->datagrams_received(), quint64(1));
}

// With three units, reply n must carry unit n's MAC and come from unit n's own address. This shows
// replies arrive in unit order and each is sent from its unit's address, not a shared one.
void TestSimDiscovery::replies_leave_from_unit_addresses()
{
    start_units(3);
    QVERIFY(probe->send_request());
    const QList<Heard> heard = probe->listen_until(sim->unit_config(2).mac);
    QCOMPARE(heard.size(), 3);
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(reply_mac(heard[n]), sim->unit_config(n).mac);
        QCOMPARE(heard[n].from, sim->unit_ip(n));
    }
}

// The request is sent to unit 1's address instead of broadcast. Only unit 1 may answer, and its
// journal entry must report one answering unit.
void TestSimDiscovery::unit_address_request_answered_there_only()
{
    start_units(3);
    QVERIFY(probe->send_request(sim->unit_ip(1)));
    const QList<Heard> heard = probe->listen_until(sim->unit_config(1).mac);
    QCOMPARE(heard.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(journal_of(*sim, "discovery").size(), 1, HANG_BOUND_MS);
    QCOMPARE(journal_of(*sim, "discovery")[0].value("answering").toInt(), 1);
    // Counted once its send returns, which may be just after it arrived.
    QTRY_COMPARE_WITH_TIMEOUT(sim->replies_sent(), quint64(1), HANG_BOUND_MS);
}

// The Silent fault and power-off each stop a reply. Clearing both while the segment runs must
// bring all four units back.
void TestSimDiscovery::silent_and_powered_off_units_do_not_answer()
{
    start_units(4); // unit 3 answers last: once its reply is in, every other one is too
    sim->set_fault(0, SimFault::Silent, true);
    sim->set_powered(1, false);

    QVERIFY(probe->send_request());
    QList<Heard> heard = probe->listen_until(sim->unit_config(3).mac);
    // Units 0 and 1 are quiet, so two replies remain, and the first must come from unit 2 because
    // unit 3 answers last.
    QCOMPARE(heard.size(), 2);
    QCOMPARE(reply_mac(heard[0]), sim->unit_config(2).mac);

    sim->set_fault(0, SimFault::Silent, false);
    sim->set_powered(1, true);
    QVERIFY(probe->send_request());
    heard = probe->listen_until(sim->unit_config(3).mac);
    QCOMPARE(heard.size(), 4);
}

// All three units are given the same address. Each must still answer with its own MAC, in index
// order, and every reply must come from 10.10.10.200.
void TestSimDiscovery::shared_address_units_all_answer()
{
    for (int n = 0; n < 3; ++n) {
        SimUnitConfig unit = make_sim_unit(n, BASE);
        unit.ip = "10.10.10.200";
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));

    QVERIFY(probe->send_request());
    const QList<Heard> heard = probe->listen_until(sim->unit_config(2).mac);
    QCOMPARE(heard.size(), 3);
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(reply_mac(heard[n]), sim->unit_config(n).mac);
        QCOMPARE(heard[n].from, QString("10.10.10.200"));
    }
}

// The first row starts at .1, so 254 units fill .1 through .254. The second row puts 1000 units on
// .200.
void TestSimDiscovery::large_segments_answer_without_drops_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("same_ip");

    QTest::newRow("254 units, one address each") << 254 << false;
    QTest::newRow("1000 units at one address") << 1000 << true;
}

void TestSimDiscovery::large_segments_answer_without_drops()
{
    QFETCH(int, units);
    QFETCH(bool, same_ip);
    for (int n = 0; n < units; ++n) {
        SimUnitConfig unit = make_sim_unit(n, "10.10.10.1");
        if (same_ip)
            unit.ip = "10.10.10.200";
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));

    // replies_sent keeps counting across rounds, so round r expects units × r. For example, 1000
    // units reach 3000 after round 3.
    const int rounds = 3;
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(probe->send_request());
        const QList<Heard> heard
            = probe->listen([units](const QList<Heard> &h) { return h.size() >= units; });
        qInfo("round %d: %d of %d replies in %lld ms", round, int(heard.size()), units,
            static_cast<long long>(clock.elapsed()));
        QCOMPARE(heard.size(), units);
        QTRY_COMPARE_WITH_TIMEOUT(
            sim->replies_sent(), quint64(units) * quint64(round), HANG_BOUND_MS);
        // Counting distinct MACs shows every unit answered once. A duplicate reply standing in for
        // a lost one would leave fewer MACs than units.
        QSet<QByteArray> macs;
        for (const Heard &h : heard)
            macs.insert(reply_mac(h));
        QCOMPARE(macs.size(), units);
    }
    // No "send-failed" entry may appear in any of the rounds, so no unit's send failed under load.
    QVERIFY(journal_of(*sim, "send-failed").isEmpty());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimDiscovery)
#include "tst_sim_discovery.moc"
