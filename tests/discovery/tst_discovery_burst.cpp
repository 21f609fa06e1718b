// A full segment: 254 simulated units answering both requests of every cycle at once.
// Runs in a private network namespace; prints what it measured with qInfo.
#include "discovery/defaults.h"
#include "scan_recorder.h"
#include "support/window_probe.h"
#include "tools/unit-sim/sim_segment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {
constexpr int UNITS = 254;
constexpr int MEASURED_CYCLES = 20;
// Generous: only there to catch a hang (a cycle takes about two seconds).
constexpr int CYCLE_BOUND_MS = 20000;

bool start_full_segment(SimSegment &sim, QString *error)
{
    for (int n = 0; n < UNITS; ++n)
        sim.add_unit(make_sim_unit(n, "10.10.10.1")); // 10.10.10.1 .. 10.10.10.254
    return sim.start(error);
}
} // namespace

class TestDiscoveryBurst : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void window_lists_every_unit_online_each_cycle();
    void replies_received_out_of_sent();
};

void TestDiscoveryBurst::window_lists_every_unit_online_each_cycle()
{
    SimSegment sim;
    QString error;
    QVERIFY2(start_full_segment(sim, &error), qPrintable(error));
    IPConfigTool w;
    w.show();

    // How long the window's thread goes without running a 5 ms timer while reports arrive.
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, this,
        [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });

    QTest::mouseClick(w.btn_scan, Qt::LeftButton);
    ContinuousScanner *scanner = current_scanner(w);
    QVERIFY(scanner);
    // Connected after the window, to the window: runs right after the window has handled
    // each cycle, and never once the window is gone.
    QStringList checks;
    QList<qint64> gaps; // longest gap up to each cycle's end, in ms
    connect(scanner, &ContinuousScanner::cycle_complete, &w, [&](const DeviceMap &cycle) {
        checks.append(QString("rows %1, online %2, heard %3, status \"%4\"")
                          .arg(w.device_table->rowCount())
                          .arg(rows_with_status(w, "Online"))
                          .arg(cycle.size())
                          .arg(w.scan_status->text()));
        gaps.append(longest_gap);
        longest_gap = 0;
    });
    since_tick.start();
    ticker.start();
    QVERIFY(QTest::qWaitFor([&] { return checks.size() >= 3; }, 3 * CYCLE_BOUND_MS));
    ticker.stop();
    w.toggle_scan();

    const QString all = QString("rows %1, online %1, heard %1").arg(UNITS);
    for (const QString &check : checks)
        QVERIFY2(check.startsWith(all) && check.endsWith(QString("%1/%1 online\"").arg(UNITS)),
            qPrintable(check));
    QCOMPARE(log_count(w, "[NEW"), UNITS);
    QStringList gap_texts;
    for (const qint64 gap : gaps)
        gap_texts.append(QString::number(gap));
    qInfo("longest gap between 5 ms timer ticks on the window's thread, per cycle: %s ms",
        qPrintable(gap_texts.join(", ")));
}

void TestDiscoveryBurst::replies_received_out_of_sent()
{
    SimSegment sim;
    QString error;
    QVERIFY2(start_full_segment(sim, &error), qPrintable(error));

    const quint64 sent_before = sim.replies_sent();
    ContinuousScanner scanner(DEFAULT_SUBNET, SCAN_INTERVAL_S); // as the window scans
    ScanRecorder rec(&scanner);
    QElapsedTimer timer;
    timer.start();
    scanner.start();
    QVERIFY(rec.wait_for(ScanEvent::Cycle, MEASURED_CYCLES, MEASURED_CYCLES * CYCLE_BOUND_MS));
    const qint64 took = timer.elapsed();
    scanner.stop();
    QVERIFY(scanner.wait(CYCLE_BOUND_MS));

    // Replies of the measured cycles only: a later cycle may have begun before the stop.
    int received = 0;
    int fewest_heard = UNITS;
    for (int c = 0; c < MEASURED_CYCLES; ++c) {
        const QVector<ScanEvent> events = rec.cycle_events(c);
        for (const ScanEvent &e : events)
            received += (e.kind == ScanEvent::Found || e.kind == ScanEvent::Updated) ? 1 : 0;
        fewest_heard = std::min(fewest_heard, int(events.last().cycle.size()));
    }
    const quint64 expected = quint64(UNITS) * 2 * MEASURED_CYCLES;
    qInfo("%d cycles, %d units: %d replies received of %llu expected (simulator sent %llu in "
          "all); fewest units heard in one cycle: %d; %.2f s per cycle",
        MEASURED_CYCLES, UNITS, received, expected, sim.replies_sent() - sent_before, fewest_heard,
        took / 1000.0 / MEASURED_CYCLES);
    QCOMPARE(rec.count(ScanEvent::Error), 0);
    QCOMPARE(rec.count(ScanEvent::Found), UNITS);
}

QTEST_MAIN(TestDiscoveryBurst)
#include "tst_discovery_burst.moc"
