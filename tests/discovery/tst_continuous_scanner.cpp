// ContinuousScanner's cycles, reports, failures and stop; runs in a private network namespace.
#include "discovery/defaults.h"
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"
#include "scan_recorder.h"
#include "tools/unit-sim/sim_segment.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtTest>

namespace {
// Generous bounds that only catch a hang; a cycle takes about two seconds.
constexpr int CYCLE_BOUND_MS = 10000;
// Also shorter than the 60 s pause in stop_during_pause, so a wait that passes there shows the
// pause was cut short rather than run out.
constexpr int STOP_BOUND_MS = 3000;

// Pads text with NUL bytes to exactly size bytes, and with truncation on it cuts a longer text:
// "M-1" at 16 becomes 3 bytes and 13 NULs.
QByteArray text_field(const QByteArray &text, int size)
{
    return text.leftJustified(size, '\0', true);
}

// A reply with the fields a test looks at; bytes as the units send them.
QByteArray reply_bytes(const QByteArray &mac, const QByteArray &serial)
{
    // The result is 74 bytes: an 8-byte head, three 16-byte text fields, 4 bytes, the 6-byte MAC
    // and 8 more bytes. Tests cut or alter it by offset, so this field order matters.
    return QByteArray::fromHex("52 41 44 4C 01 02 01 00") + text_field("LiDAR", 16)
        + text_field("M-1", 16) + text_field(serial, 16) + QByteArray::fromHex("0A 0A 0A 0B") + mac
        + QByteArray::fromHex("70 17 71 17 01 02 00 0F");
}

// Six bytes for the reply's MAC field; UNIT_MAC_TEXT is the form the scanner is expected to report
// for it.
const QByteArray UNIT_MAC = QByteArray::fromHex("02 00 00 00 AA 01");
const QString UNIT_MAC_TEXT = "02:00:00:00:AA:01";

using Replies = QVector<QList<QByteArray>>;

// A unit played by the test: answers the n-th request it hears with replies[n] (and the
// last list again for later requests).
class Responder : public QObject
{
public:
    explicit Responder(Replies replies)
        : replies_(std::move(replies))
    {
        // ShareAddress keeps the responder from taking this port exclusively from other sockets
        // bound to it.
        socket_.bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT, QAbstractSocket::ShareAddress);
        connect(&socket_, &QUdpSocket::readyRead, this, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram request = socket_.receiveDatagram();
                // Anything other than the exact request bytes is ignored and is not counted as a
                // request.
                if (request.data() != discovery_request_bytes())
                    continue;
                // requests is counted before clamping. With two lists, requests 0, 1 and 2 pick
                // lists 0, 1 and 1, and requests goes on rising to 3.
                const int n = std::min(requests++, int(replies_.size()) - 1);
                for (const QByteArray &reply : replies_.at(n))
                    socket_.writeDatagram(reply, request.senderAddress(), request.senderPort());
            }
        });
    }
    // Counts exact requests heard; setup_failure_every_cycle expects it to stay 0 when no request
    // leaves the scanner.
    int requests = 0;

private:
    Replies replies_;
    QUdpSocket socket_;
};
} // namespace

class TestContinuousScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_device_metatypes(); }
    void found_updated_and_cycle_order();
    void two_replies_of_a_new_unit_in_one_cycle();
    void known_macs_are_reported_as_updates();
    void setup_failure_every_cycle_data();
    void setup_failure_every_cycle();
    void stop_during_pause();
    void stop_during_receive_phase();
    void stop_right_after_start();
    void small_receive_buffer_noticed_once();
};

void TestContinuousScanner::found_updated_and_cycle_order()
{
    constexpr int CYCLES = 3;
    SimSegment sim;
    sim.add_unit(make_sim_unit(0, "10.10.10.11"));
    sim.add_unit(make_sim_unit(1, "10.10.10.11"));
    sim.set_powered(sim.add_unit(make_sim_unit(2, "10.10.10.11")), false);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QStringList macs { "02:00:00:00:00:01", "02:00:00:00:00:02" };

    // The pause between cycles is 0.1 here, compared with the 60.0 that stop_during_pause calls a
    // 60 s pause.
    ContinuousScanner scanner("10.10.10", 0.1);
    ScanRecorder rec(&scanner);
    scanner.start();
    // The timeout grows with the number of cycles awaited: 3 × 10000 = 30000 ms.
    QVERIFY(rec.wait_for(ScanEvent::Cycle, CYCLES, CYCLES * CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));

    QSet<QString> found;
    for (int c = 0; c < CYCLES; ++c) {
        const QVector<ScanEvent> events = rec.cycle_events(c);
        QStringList heard;
        // i + 1 < size stops before the last event, which is checked separately as the cycle's
        // Cycle report.
        for (int i = 0; i + 1 < events.size(); ++i) {
            const ScanEvent &e = events[i];
            QVERIFY2(e.kind == ScanEvent::Found || e.kind == ScanEvent::Updated,
                qPrintable(QString("cycle %1 event %2 is of kind %3").arg(c).arg(i).arg(e.kind)));
            // A unit's first report is its only device_found; every later one an update.
            QCOMPARE(e.kind == ScanEvent::Found, !found.contains(e.info.mac));
            found.insert(e.info.mac);
            heard.append(e.info.mac);
        }
        QCOMPARE(events.last().kind, ScanEvent::Cycle);
        QCOMPARE(events.last().cycle.keys(), macs); // the powered-off unit is not heard
        QCOMPARE(heard.count(macs[0]), 2); // both requests answered
        QCOMPARE(heard.count(macs[1]), 2);
    }
    // Across all three cycles, exactly the two powered units were ever found.
    QCOMPARE(found, QSet<QString>(macs.cbegin(), macs.cend()));
    QCOMPARE(rec.count(ScanEvent::Error), 0);
}

void TestContinuousScanner::two_replies_of_a_new_unit_in_one_cycle()
{
    // Datagrams that are not replies come first and must be skipped silently.
    const QByteArray reply = reply_bytes(UNIT_MAC, "FIRST");
    // The corrupted copies differ from reply in byte 0, in byte 5, or in length (left(73) is one
    // byte short), and the exact request bytes lead the list; none of them may produce an event.
    QByteArray wrong_magic = reply;
    wrong_magic[0] = 0x53;
    QByteArray request_type = reply;
    request_type[5] = 1;
    // The first request gets the junk and the FIRST reply. The second and any later request get
    // the SECOND reply, so one cycle sees both serials.
    Responder unit(
        { { discovery_request_bytes(), reply.left(73), wrong_magic, request_type, reply },
            { reply_bytes(UNIT_MAC, "SECOND") } });

    ContinuousScanner scanner("10.10.10", 0.1);
    ScanRecorder rec(&scanner);
    scanner.start();
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 1, CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));

    const QVector<ScanEvent> first = rec.cycle_events(0);
    // Three events: the junk gave nothing, FIRST is the Found, SECOND is an Updated, and the Cycle
    // comes last.
    QCOMPARE(first.size(), 3);
    QCOMPARE(first[0].kind, ScanEvent::Found);
    QCOMPARE(first[0].info.serial_number, QString("FIRST"));
    QCOMPARE(first[0].info.mac, UNIT_MAC_TEXT);
    // last_seen must be a time text of three two-digit groups separated by colons.
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(first[0].info.last_seen).hasMatch(),
        qPrintable(first[0].info.last_seen));
    QCOMPARE(first[0].info.first_seen, first[0].info.last_seen);
    QCOMPARE(first[1].kind, ScanEvent::Updated);
    QCOMPARE(first[1].info.serial_number, QString("SECOND"));
    QVERIFY2(first[1].info.first_seen.isEmpty(), "first_seen is set on the first report only");
    QCOMPARE(first[2].kind, ScanEvent::Cycle);
    QCOMPARE(first[2].cycle.keys(), QStringList { UNIT_MAC_TEXT });
    // The cycle map holds the latest reply for each MAC, not the first.
    QCOMPARE(first[2].cycle.value(UNIT_MAC_TEXT).serial_number, QString("SECOND"));
    QCOMPARE(rec.count(ScanEvent::Found), 1);
}

void TestContinuousScanner::known_macs_are_reported_as_updates()
{
    Responder unit(Replies { { reply_bytes(UNIT_MAC, "SN1") } });
    ContinuousScanner scanner("10.10.10", 0.1);
    // Set before start, so even this unit's first reply in the run is reported as an update.
    scanner.set_known_macs({ UNIT_MAC_TEXT });
    ScanRecorder rec(&scanner);
    scanner.start();
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 1, CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));
    QCOMPARE(rec.count(ScanEvent::Found), 0);
    // At least two updates, because the responder answers every request with its repeated last
    // list.
    QVERIFY(rec.count(ScanEvent::Updated) >= 2);
}

void TestContinuousScanner::setup_failure_every_cycle_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<bool>("hold_port");
    QTest::addColumn<QString>("error_part");

    // Binding DISCOVERY_PORT without sharing keeps the scanner from binding it; this row expects
    // the text 8082 in the error.
    QTest::newRow("port 8082 held without reuse") << "10.10.10" << true << "8082";
    QTest::newRow("letters in subnet") << "10.10.x" << false << "\"10.10.x\"";
    QTest::newRow("host name as subnet") << "localhost" << false << "\"localhost\"";
}

void TestContinuousScanner::setup_failure_every_cycle()
{
    QFETCH(QString, subnet);
    QFETCH(bool, hold_port);
    QFETCH(QString, error_part);

    QUdpSocket holder;
    if (hold_port)
        QVERIFY(
            holder.bind(QHostAddress::AnyIPv4, DISCOVERY_PORT, QAbstractSocket::DontShareAddress));
    Responder unit(
        Replies { { reply_bytes(UNIT_MAC, "SN1") } }); // would answer a request that got out

    ContinuousScanner scanner(subnet, 0.1);
    ScanRecorder rec(&scanner);
    scanner.start();
    // Three cycles show that the failure repeats every cycle instead of stopping the scanner.
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 3, CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));

    for (int c = 0; c < 3; ++c) {
        const QVector<ScanEvent> events = rec.cycle_events(c);
        // Each failed cycle is exactly an Error followed by a Cycle with an empty map, in that
        // order.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].kind, ScanEvent::Error);
        QVERIFY2(events[0].text.contains(error_part), qPrintable(events[0].text));
        QCOMPARE(events[1].kind, ScanEvent::Cycle);
        QVERIFY(events[1].cycle.isEmpty());
    }
    QCOMPARE(unit.requests, 0);
}

void TestContinuousScanner::stop_during_pause()
{
    // With a 60 s pause, the thread sits in the pause after its first cycle.
    ContinuousScanner scanner("10.10.10", 60.0);
    ScanRecorder rec(&scanner);
    scanner.start();
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 1, CYCLE_BOUND_MS));
    // Events are counted before the stop; processEvents below delivers anything still queued, and
    // nothing may have been added.
    const int events = rec.events.size();
    scanner.stop();
    QVERIFY2(scanner.wait(STOP_BOUND_MS), "a stop in a 60 s pause must end the thread");
    QCoreApplication::processEvents();
    QCOMPARE(rec.events.size(), events);
}

void TestContinuousScanner::stop_during_receive_phase()
{
    Responder unit(Replies { { reply_bytes(UNIT_MAC, "SN1") } });
    ContinuousScanner scanner("10.10.10", 0.1);
    ScanRecorder rec(&scanner);
    scanner.start();
    // Waiting for a Found puts the stop inside the first cycle's receive phase, before its Cycle
    // report.
    QVERIFY(rec.wait_for(ScanEvent::Found, 1, CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY2(scanner.wait(STOP_BOUND_MS), "a stop in the receive phase must end the thread");
    // QTRY_COMPARE keeps processing events until the queued Cycle has arrived.
    QTRY_COMPARE(rec.events.last().kind, ScanEvent::Cycle);
    // The cut-short cycle still reports what it heard.
    QCOMPARE(rec.count(ScanEvent::Cycle), 1);
    QVERIFY(rec.events.last().cycle.contains(UNIT_MAC_TEXT));
}

void TestContinuousScanner::stop_right_after_start()
{
    // stop follows start at once, so the thread may or may not have begun a cycle; up to one Cycle
    // is accepted.
    ContinuousScanner scanner(DEFAULT_SUBNET, SCAN_INTERVAL_S); // as the window scans
    ScanRecorder rec(&scanner);
    scanner.start();
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));
    QCoreApplication::processEvents();
    QVERIFY(rec.count(ScanEvent::Cycle) <= 1);
}

void TestContinuousScanner::small_receive_buffer_noticed_once()
{
    int granted = 0;
    {
        // The probe is scoped so that its socket is gone before the scanner opens its own; granted
        // is what this system gives such a socket.
        const DiscoverySocket probe;
        granted = probe.receive_buffer_size();
    }
    ContinuousScanner scanner("10.10.10", 0.1);
    ScanRecorder rec(&scanner);
    scanner.start();
    // Two cycles are awaited, so a notice repeated in every cycle would show as a count of 2.
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 2, CYCLE_BOUND_MS));
    scanner.stop();
    QVERIFY(scanner.wait(STOP_BOUND_MS));
    // Only a buffer that cannot hold a full /24's replies is worth a notice (a stock
    // kernel's 416 KiB can).
    const bool small = granted < DISCOVERY_FULL_SEGMENT_BUFFER_BYTES;
    QVERIFY2(416 * 1024 >= DISCOVERY_FULL_SEGMENT_BUFFER_BYTES,
        "a stock kernel's grant would give a false alarm");
    qInfo("receive buffer granted: %d KiB, a full segment needs %d KiB", granted / 1024,
        DISCOVERY_FULL_SEGMENT_BUFFER_BYTES / 1024);
    QCOMPARE(rec.count(ScanEvent::Notice), small ? 1 : 0);
    // The notice text carries the granted size in whole KiB, truncated: 300000 bytes gives 292.
    if (small)
        QVERIFY2(rec.cycle_events(0).first().text.contains(QString::number(granted / 1024)),
            qPrintable(rec.cycle_events(0).first().text));
}

// A QCoreApplication is enough here, since no widget is created.
QTEST_GUILESS_MAIN(TestContinuousScanner)
#include "tst_continuous_scanner.moc"
