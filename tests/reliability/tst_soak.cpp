// Soak: 1000 Start/Stop Scan toggles of the window, then 200 discovery cycles of 50 units
// churning (going silent and coming back, powered off and on, re-addressed through the
// command protocol). Run under AddressSanitizer + LeakSanitizer by the CI's sanitizer
// pass: no leak, no row beyond the distinct MACs, every unit's final state right.
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"
#include "discovery/scan_recorder.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "support/window_probe.h"
#include "tools/unit-sim/sim_segment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTime>
#include <QtTest>

#include <memory>

namespace {
const QString SUBNET = QStringLiteral("10.10.10");
// Units alternate between two address ranges when re-addressed: .11-.60 and .111-.160.
constexpr int FIRST_HOST_A = 11;
constexpr int FIRST_HOST_B = 111;

constexpr int TOGGLES = 1000;
constexpr int TOGGLE_UNITS = 5;
// Every this many toggles the scan runs until a cycle has completed, so rows are listed
// and refreshed; in between, a stop falls into every part of a cycle's first 50 ms.
constexpr int TOGGLES_PER_FULL_CYCLE = 100;
constexpr int TOGGLE_GAP_STEPS = 10;
constexpr int TOGGLE_GAP_STEP_MS = 5;

constexpr int CHURN_UNITS = 50;
constexpr int CHURN_CYCLES = 200;
// Chances per unit and cycle, in percent: a unit goes silent or comes back, is powered
// off or on again. Units come back more often than they go, so most of the segment
// answers at any time (about three in four).
constexpr int GO_SILENT_PERCENT = 5;
constexpr int COME_BACK_PERCENT = 25;
constexpr int POWER_OFF_PERCENT = 3;
constexpr int POWER_ON_PERCENT = 30;
constexpr int READDRESSED_PER_CYCLE = 2;
// Fixed, so a failure can be replayed.
constexpr quint32 CHURN_SEED = 20240611;

// Bounds that only a hang or a lost reply reaches.
constexpr int CYCLE_BOUND_MS = 20000;
constexpr int REPLY_BOUND_MS = 2000;
constexpr int UNIT_BACK_BOUND_MS = 10000;

const QRegularExpression SUMMARY("^Scan \\d\\d:\\d\\d:\\d\\d  \\|  (\\d+)/(\\d+) online$");

QString host_ip(int host)
{
    return SUBNET + QLatin1Char('.') + QString::number(host);
}

int thread_count()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QString summary_counts(const IPConfigTool &w)
{
    const QRegularExpressionMatch m = SUMMARY.match(w.scan_status->text());
    if (!m.hasMatch())
        return QStringLiteral("not a summary: ") + w.scan_status->text();
    return m.captured(1) + QLatin1Char('/') + m.captured(2);
}

int scanner_objects(const IPConfigTool &w)
{
    return w.findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly).size();
}

// What the test expects of one unit.
struct UnitModel
{
    bool powered = true;
    bool silent = false;
    QString ip; // where it is now
    QString shown_ip; // what its row shows: the address of its last reply
    bool answers() const { return powered && !silent; }
};

// One discovery cycle made the way the scanner makes it: a DiscoverySocket sends two
// requests, every datagram goes through parse_discovery_response, a MAC not reported
// before is found (with first_seen), others are updated, and the cycle map ends the
// cycle. The reports leave through the signals of the window's own scanner object, from
// a thread of their own, so the window's connections deliver them queued and in order.
// Only the receive phase differs: the scanner's lasts 0.8 s by design (200 cycles would
// take six minutes); this one ends once every reply the segment owes has arrived.
class FastCycle
{
public:
    FastCycle(ContinuousScanner *reports, const QString &subnet)
        : _reports(reports)
        , _subnet(subnet)
    { }

    // Runs one cycle on a thread and returns the replies heard.
    int run(int expected_replies)
    {
        int heard = 0;
        std::unique_ptr<QThread> thread(QThread::create([&] { heard = _cycle(expected_replies); }));
        thread->start();
        thread->wait();
        return heard;
    }

private:
    int _cycle(int expected_replies)
    {
        DeviceMap cycle;
        int heard = 0;
        try {
            DiscoverySocket socket;
            for (int i = 0; i < 2; ++i)
                socket.send_request(_subnet);
            QByteArray data;
            QString sender;
            while (heard < expected_replies && socket.receive(&data, &sender, REPLY_BOUND_MS)) {
                std::optional<DeviceInfo> info = parse_discovery_response(data, sender);
                if (!info)
                    continue;
                ++heard;
                info->last_seen = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
                cycle.insert(info->mac, *info);
                if (!_known.contains(info->mac)) {
                    info->first_seen = info->last_seen;
                    _known.insert(info->mac);
                    Q_EMIT _reports->device_found(*info);
                } else {
                    Q_EMIT _reports->device_updated(*info);
                }
            }
        } catch (const ProtocolError &e) {
            Q_EMIT _reports->error_occurred(QString::fromStdString(e.what()));
        }
        Q_EMIT _reports->cycle_complete(cycle);
        return heard;
    }

    ContinuousScanner *_reports;
    const QString _subnet;
    QSet<QString> _known;
};

// Gives a unit a new address the way the tool does: GET, SET readdressed, SAVE, RESET.
bool readdress(const QString &from, const QString &to, QString *why)
{
    try {
        CommandConnection conn(from, TCP_DEFAULT_PORT);
        const std::optional<NetConfig> config
            = protocol::_parse_net_config(tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET));
        if (!config) {
            *why = "unreadable configuration at " + from;
            return false;
        }
        const QStringList octets = to.split('.');
        const Ipv4Octets target { { quint8(octets[0].toUInt()), quint8(octets[1].toUInt()),
            quint8(octets[2].toUInt()), quint8(octets[3].toUInt()) } };
        const std::optional<QByteArray> set = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET,
            protocol::_build_set_payload(readdressed(*config, target)));
        const std::optional<QByteArray> save = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SAVE_FLASH);
        if (!set || !set->startsWith('\0') || !save || !save->startsWith('\0')) {
            *why = "write or save refused at " + from;
            return false;
        }
        tcp_send_only(conn, TCP_CMD_RESET_DEVICE);
        return true;
    } catch (const std::exception &e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
}
} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void start_stop_toggles();
    void churning_units();

private:
    // Every row against the model: one per unit, status, address, and the summary.
    bool rows_match(const IPConfigTool &w, const QVector<UnitModel> &units, QString *why) const;
};

void TestSoak::initTestCase()
{
    QApplication::setStyle("Fusion");
    register_device_metatypes();
    // Qt 6 runs work of its own on its global thread pool while the window shows, and the
    // pool's idle threads stay 30 s; ended soon, they are not counted as scanners left behind.
    QThreadPool::globalInstance()->setExpiryTimeout(100);
}

bool TestSoak::rows_match(
    const IPConfigTool &w, const QVector<UnitModel> &units, QString *why) const
{
    if (w.device_table->rowCount() != units.size()) {
        *why = QString("%1 rows for %2 units").arg(w.device_table->rowCount()).arg(units.size());
        return false;
    }
    int online = 0;
    QSet<QString> serials;
    for (int row = 0; row < units.size(); ++row) {
        const QString serial = cell(w, row, COL_SERIAL);
        serials.insert(serial);
        const int n = serial.mid(2).toInt() - 1; // "SN0001" is unit 0
        if (n < 0 || n >= units.size()) {
            *why = QString("row %1 shows serial %2").arg(row).arg(serial);
            return false;
        }
        const UnitModel &u = units[n];
        const QString status = u.answers() ? "Online" : "Offline";
        if (cell(w, row, COL_STATUS) != status || cell(w, row, COL_IP) != u.shown_ip
            || cell(w, row, COL_ORDER) != QString::number(row + 1)) {
            *why = QString("row %1 (%2): %3 %4 #%5, expected %6 %7")
                       .arg(row)
                       .arg(serial, cell(w, row, COL_STATUS), cell(w, row, COL_IP),
                           cell(w, row, COL_ORDER), status, u.shown_ip);
            return false;
        }
        online += u.answers() ? 1 : 0;
    }
    if (serials.size() != units.size()) {
        *why = QString("%1 distinct serials in %2 rows").arg(serials.size()).arg(units.size());
        return false;
    }
    const QString counts = QString("%1/%2").arg(online).arg(units.size());
    if (summary_counts(w) != counts) {
        *why = QString("status %1, expected %2").arg(w.scan_status->text(), counts);
        return false;
    }
    return true;
}

void TestSoak::start_stop_toggles()
{
    SimSegment sim;
    for (int n = 0; n < TOGGLE_UNITS; ++n)
        sim.add_unit(make_sim_unit(n, host_ip(FIRST_HOST_A)));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    IPConfigTool w;
    w.show();
    const int threads_before = thread_count();
    QElapsedTimer clock;
    clock.start();

    for (int i = 0; i < TOGGLES; ++i) {
        w.btn_scan->click();
        QVERIFY2(w.btn_scan->text() == "Stop Scan", qPrintable(QString("toggle %1").arg(i)));
        if (i % TOGGLES_PER_FULL_CYCLE == 0) {
            ScanRecorder rec(current_scanner(w));
            QVERIFY(rec.wait_for(ScanEvent::Cycle, 1, CYCLE_BOUND_MS));
        } else {
            QTest::qWait((i % TOGGLE_GAP_STEPS) * TOGGLE_GAP_STEP_MS);
        }
        w.btn_scan->click();
        QVERIFY2(w.btn_scan->text() == "Start Scan", qPrintable(QString("toggle %1").arg(i)));
        QVERIFY2(w.btn_clear->isEnabled(), qPrintable(QString("toggle %1").arg(i)));
    }
    // Scanners replaced while still ending go once they have ended.
    QTRY_COMPARE(scanner_objects(w), 1);
    QTRY_COMPARE(thread_count(), threads_before);

    qInfo("%d toggles in %lld ms", TOGGLES, clock.elapsed());

    // One more scan shows every unit once, online, at its address.
    w.btn_scan->click();
    ScanRecorder rec(current_scanner(w));
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 1, CYCLE_BOUND_MS));
    QVector<UnitModel> units(TOGGLE_UNITS);
    for (int n = 0; n < TOGGLE_UNITS; ++n)
        units[n].ip = units[n].shown_ip = sim.unit_ip(n);
    QVERIFY2(rows_match(w, units, &error), qPrintable(error));
    w.btn_scan->click();
    QCOMPARE(log_count(w, "[NEW #"), TOGGLE_UNITS);
    QCOMPARE(log_count(w, "Scanning started..."), TOGGLES + 1);
}

void TestSoak::churning_units()
{
    SimSegment sim;
    sim.set_reboot_ms(0);
    QVector<UnitModel> units(CHURN_UNITS);
    for (int n = 0; n < CHURN_UNITS; ++n) {
        sim.add_unit(make_sim_unit(n, host_ip(FIRST_HOST_A)));
        units[n].ip = units[n].shown_ip = sim.unit_ip(n);
    }
    IPConfigTool w;
    w.show();
    // The window's own scanner object, with the window's own connections; its thread is
    // ended at once (no unit is up yet) and it carries the fast cycles' reports. Ended
    // behind the window's back: a Stop Scan would make the window drop its reports.
    w.btn_scan->click();
    ContinuousScanner *reports = current_scanner(w);
    reports->stop();
    QVERIFY(reports->wait(CYCLE_BOUND_MS));
    QCoreApplication::processEvents();
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    int handled = 0;
    connect(reports, &ContinuousScanner::cycle_complete, this, [&handled] { ++handled; });
    FastCycle cycle(reports, SUBNET);
    QElapsedTimer clock;
    clock.start();
    QRandomGenerator random(CHURN_SEED);
    int readdressed_total = 0;
    int silenced_total = 0;
    int powered_off_total = 0;
    for (int c = 0; c < CHURN_CYCLES; ++c) {
        if (c > 0) {
            for (int n = 0; n < CHURN_UNITS; ++n) {
                UnitModel &u = units[n];
                const int silence_flip = u.silent ? COME_BACK_PERCENT : GO_SILENT_PERCENT;
                if (int(random.bounded(100)) < silence_flip) {
                    u.silent = !u.silent;
                    silenced_total += u.silent ? 1 : 0;
                    sim.set_fault(n, SimFault::Silent, u.silent);
                }
                const int power_flip = u.powered ? POWER_OFF_PERCENT : POWER_ON_PERCENT;
                if (int(random.bounded(100)) < power_flip) {
                    u.powered = !u.powered;
                    powered_off_total += u.powered ? 0 : 1;
                    sim.set_powered(n, u.powered);
                }
            }
            for (int k = 0; k < READDRESSED_PER_CYCLE; ++k) {
                const int n = int(random.bounded(CHURN_UNITS));
                UnitModel &u = units[n];
                if (!u.powered)
                    continue;
                const QString to = host_ip(
                    (u.ip == host_ip(FIRST_HOST_A + n) ? FIRST_HOST_B : FIRST_HOST_A) + n);
                QVERIFY2(readdress(u.ip, to, &error), qPrintable(error));
                QTRY_VERIFY_WITH_TIMEOUT(
                    sim.unit_ip(n) == to && !sim.unit_state(n).rebooting, UNIT_BACK_BOUND_MS);
                u.ip = to;
                ++readdressed_total;
            }
        }
        int expected = 0;
        for (UnitModel &u : units) {
            if (u.answers()) {
                expected += 2; // one reply per request
                u.shown_ip = u.ip;
            }
        }
        const int heard = cycle.run(expected);
        QVERIFY2(heard == expected,
            qPrintable(QString("cycle %1: %2 of %3 replies").arg(c).arg(heard).arg(expected)));
        QTRY_COMPARE_WITH_TIMEOUT(handled, c + 1, CYCLE_BOUND_MS);
        QVERIFY2(
            rows_match(w, units, &error), qPrintable(QString("cycle %1: %2").arg(c).arg(error)));
    }
    qInfo("%d cycles of %d units in %lld ms: %d re-addressed, %d went silent, %d powered off",
        CHURN_CYCLES, CHURN_UNITS, clock.elapsed(), readdressed_total, silenced_total,
        powered_off_total);
    QVERIFY2(readdressed_total > 0 && silenced_total > 0 && powered_off_total > 0,
        "the churn exercised every kind of change");
    QCOMPARE(log_count(w, "[NEW #"), CHURN_UNITS);

    // The window's real scanner, at window speed, agrees with the fast cycles.
    w.btn_scan->click();
    ScanRecorder rec(current_scanner(w));
    QVERIFY(rec.wait_for(ScanEvent::Cycle, 2, CYCLE_BOUND_MS));
    QVERIFY2(rows_match(w, units, &error), qPrintable(error));
    w.btn_scan->click();
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
