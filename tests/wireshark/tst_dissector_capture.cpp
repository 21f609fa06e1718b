// The Wireshark dissector on real traffic: inside a private network namespace, dumpcap
// records lo and the veth while the unit-sim program answers the tool's own code (a scan
// cycle of the scanner thread, a single change of SingleIPWorker, a batch of two of
// BatchIPWorker); then tshark decodes the capture and every field is compared with what
// the units were configured to send and what the tool was asked to write.
#include "expected_fields.h"
#include "test_units.h"
#include "tshark_json.h"

#include "assignment/batch_ip_worker.h"
#include "assignment/single_ip_worker.h"
#include "discovery/continuous_scanner.h"
#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "support/sim_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QString UNIT_SIM = QStringLiteral(UNIT_SIM_PROGRAM);
constexpr int UNITS = 3;
// Bounds that only catch a hang; each step takes a second or two.
constexpr int START_BOUND_MS = 10000;
constexpr int STEP_BOUND_MS = 60000;
// A restarted unit stays silent for the rest of the test, so the batch's searches find
// the units not yet changed, in order.
constexpr char REBOOT_MS[] = "600000";
// Markers are datagrams to a port nobody listens on, one over lo and one over the veth.
// Once both are in the capture file, dumpcap has written everything sent before them on
// either interface: that is how the test knows the capture is running and when it may stop.
constexpr quint16 MARKER_PORT = 9;

const QString SINGLE_TARGET = QStringLiteral("10.10.10.41");
const QString BATCH_BASE = QStringLiteral("10.10.10.51");

struct Exchange
{
    QString name;
    int unit;
    QString target;
};
const QList<Exchange> EXCHANGES = {
    { "single change", 0, SINGLE_TARGET },
    { "batch, first unit", 1, "10.10.10.51" },
    { "batch, second unit", 2, "10.10.10.52" },
};

QString unit_ip(int n)
{
    return test_unit(n).value("ip").toString();
}
} // namespace

class TestDissectorCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nothing_flagged();
    void discovery_requests();
    void discovery_replies_data();
    void discovery_replies();
    void exchanges_data();
    void exchanges();
    void timestamps_follow_the_clock();

private:
    void record_traffic();
    // Sends the markers named `tag` and says whether the capture file holds both yet.
    bool markers_captured(const QString &tag);
    QList<QPair<const DissectedPacket *, DissectedPdu>> pdus(const QString &protocol) const;

    QTemporaryDir _dir;
    QProcess _sim, _dumpcap;
    QUdpSocket _marker;
    QString _capture;
    TsharkRun _run;
};

void TestDissectorCapture::initTestCase()
{
    if (tshark_program().isEmpty())
        QSKIP("tshark is not installed (Debian package tshark)");
    const QString dumpcap = QStandardPaths::findExecutable("dumpcap");
    if (dumpcap.isEmpty())
        QSKIP("dumpcap is not installed (Debian package wireshark-common)");
    QVERIFY(_dir.isValid());
    QVERIFY2(QFile::exists(UNIT_SIM), qPrintable(UNIT_SIM));
    register_device_metatypes();

    const QString config = _dir.filePath("units.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(test_units(UNITS)).toJson());
    file.close();
    QString why;
    QVERIFY2(start_until_ready(_sim, UNIT_SIM, { "--config", config, "--reboot-ms", REBOOT_MS },
                 " up, ", START_BOUND_MS, &why),
        qPrintable(why));

    _capture = _dir.filePath("traffic.pcapng");
    const QString filter
        = QStringLiteral("udp port %1 or udp port %2 or tcp port %3 or udp port %4")
              .arg(DISCOVERY_SEND_PORT)
              .arg(DISCOVERY_PORT)
              .arg(TCP_DEFAULT_PORT)
              .arg(MARKER_PORT);
    if (!start_until_ready(_dumpcap, dumpcap,
            { "-i", "lo", "-i", "v0", "-f", filter, "-w", _capture }, "Capturing on",
            START_BOUND_MS, &why)) {
        if (why.contains("ermission") || why.contains("capture privileges"))
            QSKIP(qPrintable("dumpcap may not capture here: " + why));
        QFAIL(qPrintable(why));
    }
    QTRY_VERIFY_WITH_TIMEOUT(markers_captured("start"), START_BOUND_MS);

    record_traffic();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(markers_captured("end"), START_BOUND_MS);
    stop_process(_dumpcap, START_BOUND_MS);
    QCOMPARE(_dumpcap.exitCode(), 0);

    _run = run_tshark(_capture);
    QVERIFY2(_run.error.isEmpty(), qPrintable(_run.error));
    const QString shadowed = shadowing_problem(_run);
    if (!shadowed.isEmpty())
        QSKIP(qPrintable(shadowed));
}

bool TestDissectorCapture::markers_captured(const QString &tag)
{
    const QByteArray lo = (tag + "-marker-lo").toUtf8();
    const QByteArray veth = (tag + "-marker-v0").toUtf8();
    _marker.writeDatagram(lo, QHostAddress::LocalHost, MARKER_PORT);
    _marker.writeDatagram(veth, QHostAddress("10.10.10.255"), MARKER_PORT);
    QFile file(_capture);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray written = file.readAll();
    return written.contains(lo) && written.contains(veth);
}

void TestDissectorCapture::record_traffic()
{
    {
        ContinuousScanner scanner("10.10.10", 0.0);
        QSignalSpy found(&scanner, &ContinuousScanner::device_found);
        QSignalSpy cycles(&scanner, &ContinuousScanner::cycle_complete);
        scanner.start();
        QVERIFY(cycles.wait(STEP_BOUND_MS));
        scanner.stop();
        QVERIFY(scanner.wait(STEP_BOUND_MS));
        QCOMPARE(found.count(), UNITS);
    }
    {
        SingleIPWorker worker(unit_ip(0), TCP_DEFAULT_PORT, SINGLE_TARGET);
        QStringList log;
        connect(&worker, &SingleIPWorker::log_entry, this,
            [&log](LogKind, const QString &text) { log << text; });
        QSignalSpy done(&worker, &QThread::finished);
        worker.start();
        QVERIFY(done.wait(STEP_BOUND_MS));
        QCoreApplication::processEvents(); // the queued log entries
        QVERIFY2(log.join('\n').contains("[OK]"), qPrintable(log.join('\n')));
    }
    {
        BatchIPWorker batch("10.10.10", BATCH_BASE, 2);
        // The operator: powers on the next unit (here: it is on already) and clicks OK.
        connect(
            &batch, &BatchIPWorker::wait_for_user, &batch, [&batch] { batch.user_continue(); },
            Qt::DirectConnection);
        QSignalSpy finished(&batch, qOverload<int, int>(&BatchIPWorker::finished));
        batch.start();
        QVERIFY(finished.wait(STEP_BOUND_MS));
        QCOMPARE(finished.first().at(0).toInt(), 2);
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QVERIFY(batch.wait(STEP_BOUND_MS));
    }
}

void TestDissectorCapture::cleanupTestCase()
{
    stop_process(_dumpcap, START_BOUND_MS);
    stop_process(_sim, START_BOUND_MS);
}

QList<QPair<const DissectedPacket *, DissectedPdu>> TestDissectorCapture::pdus(
    const QString &protocol) const
{
    QList<QPair<const DissectedPacket *, DissectedPdu>> out;
    for (const DissectedPacket &p : _run.packets) {
        for (const DissectedPdu &pdu : p.pdus) {
            if (pdu.protocol == protocol)
                out << qMakePair(&p, pdu);
        }
    }
    return out;
}

void TestDissectorCapture::nothing_flagged()
{
    QVERIFY(!_run.packets.isEmpty());
    for (const DissectedPacket &p : _run.packets) {
        QVERIFY2(p.lua_errors.isEmpty(), qPrintable(p.lua_errors.join('\n')));
        for (const DissectedPdu &pdu : p.pdus) {
            QVERIFY2(pdu.experts.isEmpty() && !pdu.malformed,
                qPrintable(QStringLiteral("packet %1: %2")
                               .arg(p.number)
                               .arg(pdu.expert_messages.join(", "))));
        }
    }
}

void TestDissectorCapture::discovery_requests()
{
    int requests = 0;
    for (const auto &[packet, pdu] : pdus(DISC_PROTOCOL)) {
        if (pdu.value("brelvix_disc.type") != "1")
            continue;
        ++requests;
        const QString wrong = mismatches(pdu, disc_request_fields());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(packet->ip_dst, QString("10.10.10.255"));
        QCOMPARE(packet->dst_port, int(DISCOVERY_SEND_PORT));
    }
    // The scan cycle sends its request twice; each of the batch's two searches once.
    QVERIFY2(requests >= 4, qPrintable(QString::number(requests)));
}

void TestDissectorCapture::discovery_replies_data()
{
    QTest::addColumn<int>("unit");
    for (int n = 0; n < UNITS; ++n)
        QTest::newRow(qPrintable(unit_ip(n))) << n;
}

void TestDissectorCapture::discovery_replies()
{
    QFETCH(int, unit);
    int replies = 0;
    for (const auto &[packet, pdu] : pdus(DISC_PROTOCOL)) {
        if (packet->ip_src != unit_ip(unit))
            continue;
        ++replies;
        const QString wrong = mismatches(pdu, disc_reply_fields(test_unit(unit)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(packet->dst_port, int(DISCOVERY_PORT));
    }
    // Every unit answered the scan's two requests; the batch's units answered it too.
    QVERIFY2(replies >= 2, qPrintable(QString::number(replies)));
}

void TestDissectorCapture::exchanges_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("target");
    for (const Exchange &e : EXCHANGES)
        QTest::newRow(qPrintable(e.name)) << e.unit << e.target;
}

void TestDissectorCapture::exchanges()
{
    QFETCH(int, unit);
    QFETCH(QString, target);
    const QJsonObject config = test_unit(unit);
    const QString ip = unit_ip(unit);

    QStringList sequence;
    for (const auto &[packet, pdu] : pdus(CMD_PROTOCOL)) {
        const bool request = packet->ip_dst == ip && packet->dst_port == TCP_DEFAULT_PORT;
        const bool reply = packet->ip_src == ip && packet->src_port == TCP_DEFAULT_PORT;
        if (!request && !reply)
            continue;
        const QString name = pdu.value("brelvix_cmd.command_name");
        sequence << name + (request ? " request" : " reply");
        Fields want { { "brelvix_cmd.direction", request ? "0" : "1" },
            { "brelvix_cmd.magic", "0xaa55aa55" }, { "brelvix_cmd.version", "1" },
            { "brelvix_cmd.sequence", "1" }, { "brelvix_cmd.crc.status", "1" },
            { "brelvix_cmd.crc", pdu.value("brelvix_cmd.crc.computed") } };
        if (name == "GET" && reply)
            want = merged(want, get_reply_record_fields(config));
        else if (name == "SET" && request)
            want = merged(want, set_record_fields(config, target));
        else if (reply)
            want["brelvix_cmd.status"] = "0";
        else
            want["brelvix_cmd.length"] = "0";
        const QString wrong = mismatches(pdu, want);
        QVERIFY2(wrong.isEmpty(),
            qPrintable(QStringLiteral("packet %1, %2: %3")
                           .arg(packet->number)
                           .arg(sequence.last(), wrong)));
    }
    // RESET gets no reply: the unit restarts.
    const QStringList expected { "GET request", "GET reply", "SET request", "SET reply",
        "SAVE request", "SAVE reply", "RESET request" };
    QCOMPARE(sequence, expected);
}

void TestDissectorCapture::timestamps_follow_the_clock()
{
    // Sender and capture share this machine's clock; the bound only tells a wrong field.
    constexpr qint64 BOUND_MS = 60000;
    constexpr qint64 WRAP = qint64(1) << 32;
    const auto all = pdus(CMD_PROTOCOL);
    QVERIFY(!all.isEmpty());
    for (const auto &[packet, pdu] : all) {
        const qint64 stamp = pdu.value("brelvix_cmd.timestamp").toLongLong();
        const qint64 captured = qint64(packet->time_epoch * 1000) % WRAP;
        qint64 apart = qAbs(captured - stamp);
        apart = qMin(apart, WRAP - apart);
        QVERIFY2(apart < BOUND_MS,
            qPrintable(QStringLiteral("packet %1: timestamp %2, captured at %3 (mod 2^32)")
                           .arg(packet->number)
                           .arg(stamp)
                           .arg(captured)));
    }
}

QTEST_GUILESS_MAIN(TestDissectorCapture)
#include "tst_dissector_capture.moc"
