// The window's scan control and live device table against simulated units; runs in a
// private network namespace with the offscreen platform.
#include "scan_recorder.h"
#include "support/window_probe.h"
#include "tools/unit-sim/sim_segment.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {
// Generous bounds that only catch a hang; a cycle takes about two seconds.
constexpr int CYCLES_BOUND_MS = 20000;

// The window's stylesheets are compared as whole strings, so any change in the spacing or order of
// these properties fails the comparisons.
const QString BUTTON_IDLE = "background:#4CAF50; color:white; font-weight:bold; padding:6px;";
const QString BUTTON_RUNNING = "background:#f44336; color:white; font-weight:bold; padding:6px;";
const QString STATUS_SCANNING = "color:#4CAF50; font-weight:bold;";
const QString STATUS_STOPPED = "color:#FF9800; font-weight:bold;";
// Base address handed to make_sim_unit for every unit in these tests.
const QString UNITS_BASE = "10.10.10.11";
// Matches a status such as "Scan 14:03:27  |  3/4 online", with two spaces on each side of the
// bar. Group 1 is the online count and group 2 the total.
const QRegularExpression SUMMARY("^Scan \\d\\d:\\d\\d:\\d\\d  \\|  (\\d+)/(\\d+) online$");

// One window on a segment of simulated units, scanning on demand.
struct Bench
{
    // Declared before window, so members destroyed in reverse order take down the window and its
    // scanner before the simulated units.
    SimSegment sim;
    IPConfigTool window;
    // Replaced at each start_scan, so counts and waits always refer to the newest scanner.
    std::unique_ptr<ScanRecorder> rec; // reports of the scanner started last

    void start_scan()
    {
        QTest::mouseClick(window.btn_scan, Qt::LeftButton);
        // current_scanner is read after the click, so the recorder follows the scanner this start
        // made, not an earlier one.
        rec = std::make_unique<ScanRecorder>(current_scanner(window));
    }
    // Cycles completed by the current scanner (the window has handled each before).
    bool wait_cycles(int n) { return rec->wait_for(ScanEvent::Cycle, n, CYCLES_BOUND_MS); }
};

// Returns "online/total" from a summary status. Otherwise it returns the whole label text, so a
// failing QCOMPARE shows what the label said.
QString summary_counts(const QLabel *status)
{
    const QRegularExpressionMatch m = SUMMARY.match(status->text());
    if (!m.hasMatch())
        return "not a summary: " + status->text();
    return m.captured(1) + '/' + m.captured(2);
}
} // namespace

class TestScanWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One fixed style for every test, so colours, sizes and the saved PNG do not depend on the
    // platform's default style.
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void init();
    void found_units_listed_numbered_and_green();
    void offline_stop_and_restart_without_clear();
    void clear_renumbers_from_one();
    void readdressed_unit_keeps_its_row();
    void unusable_subnet_logged_in_red();
    void late_reports_after_stop_change_nothing();
    void off_segment_said_once();
    void unit_texts_shown_literally();
    void quick_restart_adds_no_duplicate_rows();
    void window_closed_while_scanning();
    void renders_while_scanning_to_png();

private:
    std::unique_ptr<Bench> bench;
};

void TestScanWindow::init()
{
    // init runs before each test function. Assigning to bench releases the previous test's Bench,
    // so its window and units do not carry into this test.
    bench = std::make_unique<Bench>();
    bench->window.show();
    // The tests click on the window and measure it, so they wait until it is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&bench->window));
}

void TestScanWindow::found_units_listed_numbered_and_green()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    sim.add_unit(make_sim_unit(0, UNITS_BASE));
    sim.add_unit(make_sim_unit(1, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    bench->start_scan();
    // These checks run right after the click, before any cycle has ended.
    QCOMPARE(w.scan_status->text(), QString("Scanning..."));
    QCOMPARE(w.scan_status->styleSheet(), STATUS_SCANNING);
    QCOMPARE(w.btn_scan->text(), QString("Stop Scan"));
    QCOMPARE(w.btn_scan->styleSheet(), BUTTON_RUNNING);
    QVERIFY2(!w.btn_clear->isEnabled(), "Clear is disabled while scanning");
    QCOMPARE(log_entries(w).last().text, QString("Scanning started..."));

    QVERIFY(bench->wait_cycles(1));
    // After one completed cycle both units are listed, though the order of the two rows is not
    // fixed.
    QCOMPARE(w.device_table->rowCount(), 2);
    QCOMPARE(summary_counts(w.scan_status), QString("2/2"));
    QCOMPARE(w.scan_status->styleSheet(), STATUS_SCANNING);
    for (int row = 0; row < 2; ++row) {
        const QString serial = cell(w, row, COL_SERIAL);
        // Rows may come in either order, so the unit index is chosen from the row's serial: SN0001
        // is unit 0 and anything else is unit 1. The next comparison confirms the choice.
        const int unit = serial == "SN0001" ? 0 : 1;
        const SimUnitConfig config = sim.unit_config(unit);
        QCOMPARE(serial, config.serial_number);
        // The six columns in order: row number from 1, status, address, model, serial and
        // firmware.
        const QStringList expected { QString::number(row + 1), "Online", config.ip,
            config.product_model, config.serial_number, "1.2.0.15" };
        for (int column = 0; column < expected.size(); ++column) {
            const QTableWidgetItem *item = w.device_table->item(row, column);
            QVERIFY(item);
            QCOMPARE(item->text(), expected[column]);
            QCOMPARE(item->background().color().name(), QString("#c8e6c9"));
            QVERIFY2(!(item->flags() & Qt::ItemIsEditable), "cells are read-only");
            QVERIFY(item->flags() & Qt::ItemIsSelectable);
        }
        const QTableWidgetItem *status = w.device_table->item(row, COL_STATUS);
        QCOMPARE(status->foreground().color().name(), QString("#2e7d32"));
        QVERIFY(status->font().bold());
        QVERIFY(!w.device_table->item(row, COL_IP)->font().bold());
        // Column 2 must be wider than the address text in the table's font.
        const int ip_width = w.device_table->fontMetrics().horizontalAdvance(config.ip);
        QVERIFY2(w.device_table->horizontalHeader()->sectionSize(2) > ip_width,
            "the Device IP column shows whole addresses");

        // One green entry per unit, numbered like its row; rich text shows single spaces.
        const QString entry = QString("[NEW #%1] %2 编号=%3 Model=%4")
                                  .arg(row + 1)
                                  .arg(config.ip, config.serial_number, config.product_model);
        const auto entries = log_entries(w);
        const auto it = std::find_if(
            entries.cbegin(), entries.cend(), [&](const LogEntry &e) { return e.text == entry; });
        QVERIFY2(it != entries.cend(), qPrintable("no log entry " + entry));
        QCOMPARE(it->colour, QString("#2e7d32"));
    }
    QCOMPARE(log_count(w, "[NEW"), 2);
}

void TestScanWindow::offline_stop_and_restart_without_clear()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    sim.add_unit(make_sim_unit(0, UNITS_BASE));
    const int second = sim.add_unit(make_sim_unit(1, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    QCOMPARE(w.device_table->rowCount(), 2);

    // The cycle in progress may still hear it; the one after cannot.
    sim.set_powered(second, false);
    const int seen = bench->rec->count(ScanEvent::Cycle);
    QVERIFY(bench->wait_cycles(seen + 2));
    const int row = row_of(w, "SN0002");
    QVERIFY(row >= 0);
    QCOMPARE(cell(w, row, COL_STATUS), QString("Offline"));
    for (int column = 0; column < 6; ++column)
        QCOMPARE(
            w.device_table->item(row, column)->background().color().name(), QString("#ffcdd2"));
    QCOMPARE(
        w.device_table->item(row, COL_STATUS)->foreground().color().name(), QString("#c62828"));
    QVERIFY(w.device_table->item(row, COL_STATUS)->font().bold());
    // With two rows, the other one is 1 - row.
    QCOMPARE(cell(w, 1 - row, COL_STATUS), QString("Online"));
    QCOMPARE(summary_counts(w.scan_status), QString("1/2"));

    w.toggle_scan();
    QCOMPARE(w.scan_status->text(), QString("Stopped"));
    QCOMPARE(w.scan_status->styleSheet(), STATUS_STOPPED);
    QCOMPARE(w.btn_scan->text(), QString("Start Scan"));
    QCOMPARE(w.btn_scan->styleSheet(), BUTTON_IDLE);
    QVERIFY(w.btn_clear->isEnabled());
    // The scanner's thread must already have finished when toggle_scan returns.
    QVERIFY2(!current_scanner(w)->isRunning(), "the scanner has ended after the stop");

    // Start again without Clear: the same rows come back green, nothing is new.
    const int new_entries = log_count(w, "[NEW");
    sim.set_powered(second, true);
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    QCOMPARE(w.device_table->rowCount(), 2);
    QCOMPARE(log_count(w, "[NEW"), new_entries);
    QCOMPARE(rows_with_status(w, "Online"), 2);
    // The row keeps the order number it had before the stop.
    QCOMPARE(cell(w, row_of(w, "SN0002"), COL_ORDER), QString::number(row + 1));
}

void TestScanWindow::clear_renumbers_from_one()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    const int first = sim.add_unit(make_sim_unit(0, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    // Stopped first, because Clear is disabled while scanning.
    w.toggle_scan();

    // Changed while stopped, so that after Clear only the new unit answers and must become row 1.
    const int second = sim.add_unit(make_sim_unit(1, UNITS_BASE));
    sim.set_powered(first, false);
    QTest::mouseClick(w.btn_clear, Qt::LeftButton);
    QCOMPARE(w.device_table->rowCount(), 0);
    QCOMPARE(w.scan_status->text(), QString());
    QCOMPARE(log_entries(w).last().text, QString("Cleared"));
    // The colour is empty: the Cleared entry is plain, unlike the green and red entries.
    QCOMPARE(log_entries(w).last().colour, QString());

    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    QCOMPARE(w.device_table->rowCount(), 1);
    QCOMPARE(cell(w, 0, COL_ORDER), QString("1"));
    QCOMPARE(cell(w, 0, COL_SERIAL), sim.unit_config(second).serial_number);
    // The log survives Clear, giving one [NEW #1] from the first unit before it and one from the
    // second unit after.
    QCOMPARE(log_count(w, "[NEW #1]"), 2);
    QCOMPARE(summary_counts(w.scan_status), QString("1/1"));
}

void TestScanWindow::readdressed_unit_keeps_its_row()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    const int first = sim.add_unit(make_sim_unit(0, UNITS_BASE));
    sim.add_unit(make_sim_unit(1, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    const int row = row_of(w, "SN0001");
    QVERIFY(row >= 0);

    // The same unit (same MAC) now answers from another address.
    sim.set_powered(first, false);
    SimUnitConfig moved = make_sim_unit(0, UNITS_BASE);
    moved.ip = "10.10.10.150";
    sim.add_unit(moved);
    const int seen = bench->rec->count(ScanEvent::Cycle);
    // Two more cycles, so a cycle that began before the change is not the last one checked.
    QVERIFY(bench->wait_cycles(seen + 2));

    // Still two rows and two [NEW entries: the moved unit updates its old row in place, keeping
    // its number, instead of being listed again.
    QCOMPARE(w.device_table->rowCount(), 2);
    QCOMPARE(row_of(w, "SN0001"), row);
    QCOMPARE(cell(w, row, COL_ORDER), QString::number(row + 1));
    QCOMPARE(cell(w, row, COL_IP), QString("10.10.10.150"));
    QCOMPARE(cell(w, row, COL_STATUS), QString("Online"));
    QCOMPARE(log_count(w, "[NEW"), 2);
}

void TestScanWindow::unusable_subnet_logged_in_red()
{
    IPConfigTool &w = bench->window;
    // Surrounding spaces must be trimmed; the error text below quotes the subnet without them.
    w.subnet_input->setText("  10.10.x ");
    bench->start_scan();
    // Each cycle fails on its own, so two cycles must give at least two error entries.
    QVERIFY(bench->wait_cycles(2));
    const auto entries = log_entries(w);
    int errors = 0;
    for (const LogEntry &e : entries) {
        if (!e.text.startsWith("Scan error: "))
            continue;
        ++errors;
        QCOMPARE(e.colour, QString("#c62828"));
        QVERIFY2(e.text.contains("\"10.10.x\""), qPrintable("subnet not trimmed: " + e.text));
    }
    QVERIFY2(errors >= 2, "one error entry per failing cycle");
    // A failing cycle still leaves a summary, with nothing found.
    QCOMPARE(summary_counts(w.scan_status), QString("0/0"));
}

// A scanner's report still queued when Stop is pressed neither replaces "Stopped" nor
// marks rows offline.
void TestScanWindow::late_reports_after_stop_change_nothing()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    sim.add_unit(make_sim_unit(0, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    w.toggle_scan();
    QCOMPARE(w.scan_status->text(), QString("Stopped"));

    // Emitted on this thread, the reports are queued as the scanner's own would be.
    ContinuousScanner *stopped = current_scanner(w);
    // An empty map. If the window handled it, the row would turn Offline and the status would
    // become a summary.
    Q_EMIT stopped->cycle_complete(DeviceMap());
    // Delivers the queued report before the checks.
    QApplication::processEvents();
    QCOMPARE(w.scan_status->text(), QString("Stopped"));
    QCOMPARE(cell(w, 0, COL_STATUS), QString("Online"));
}

// Start Scan on a subnet no interface of this computer is on says so once, in red, and
// scans anyway; on the namespace's own 10.10.10.x it says nothing.
void TestScanWindow::off_segment_said_once()
{
    IPConfigTool &w = bench->window;
    const QString warning = "No network interface is on 10.20.30.x; units there cannot answer.";
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    // On the namespace's own subnet nothing is said.
    QCOMPARE(log_count(w, "No network interface"), 0);
    w.toggle_scan();

    w.subnet_input->setText("10.20.30");
    bench->start_scan();
    // Two cycles pass yet the warning appears only once, so it comes with the start and not with
    // each cycle.
    QVERIFY(bench->wait_cycles(2));
    QCOMPARE(log_count(w, warning), 1);
    for (const LogEntry &e : log_entries(w)) {
        if (e.text.contains(warning)) {
            QCOMPARE(e.colour, QString("#c62828"));
            // The warning also lists this computer's interfaces, here v0 with its address and
            // prefix.
            QVERIFY2(e.text.contains("This computer: ") && e.text.contains("v0 10.10.10.1/24"),
                qPrintable(e.text));
        }
    }
    // Despite the warning, the scan keeps running.
    QCOMPARE(w.btn_scan->text(), QString("Stop Scan"));
}

void TestScanWindow::unit_texts_shown_literally()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    SimUnitConfig odd = make_sim_unit(0, UNITS_BASE);
    // Markup and entity text in unit fields. The cells and the log entry must show them character
    // for character, neither rendered nor unescaped.
    odd.product_model = "<b>M&amp;1</b>";
    odd.serial_number = "S<i>&lt;";
    sim.add_unit(odd);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    QCOMPARE(cell(w, 0, COL_MODEL), odd.product_model);
    QCOMPARE(cell(w, 0, COL_SERIAL), odd.serial_number);
    QCOMPARE(log_count(w, "编号=S<i>&lt; Model=<b>M&amp;1</b>"), 1);
}

void TestScanWindow::quick_restart_adds_no_duplicate_rows()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    sim.add_unit(make_sim_unit(0, UNITS_BASE));
    sim.add_unit(make_sim_unit(1, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bench->start_scan();
    // Waiting only for the first Found leaves the old scanner mid-cycle, with reports likely still
    // to come.
    QVERIFY(bench->rec->wait_for(ScanEvent::Found, 1, CYCLES_BOUND_MS));
    // Stop and start again without letting the old scanner's queued reports through first.
    w.toggle_scan();
    w.toggle_scan();
    w.toggle_scan();
    w.toggle_scan();
    // start_scan is bypassed here, so the recorder is attached to the last scanner by hand.
    bench->rec = std::make_unique<ScanRecorder>(current_scanner(w));
    QVERIFY(bench->wait_cycles(2));
    QCOMPARE(w.device_table->rowCount(), 2);
    QCOMPARE(log_count(w, "[NEW"), 2);
    QCOMPARE(rows_with_status(w, "Online"), 2);
    QStringList orders { cell(w, 0, COL_ORDER), cell(w, 1, COL_ORDER) };
    // Numbers 1 and 2 with no gap show that no duplicate took a number.
    QCOMPARE(orders, QStringList({ "1", "2" }));
}

void TestScanWindow::window_closed_while_scanning()
{
    SimSegment &sim = bench->sim;
    sim.add_unit(make_sim_unit(0, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Created on the heap and never shown, so deleting it mid-scan is a step of this test and not
    // part of Bench's teardown.
    auto *w = new IPConfigTool;
    QTest::mouseClick(w->btn_scan, Qt::LeftButton);
    // QPointer turns null when the scanner object is destroyed, which the check after the delete
    // relies on.
    QPointer<ContinuousScanner> scanner = current_scanner(*w);
    ScanRecorder rec(scanner);
    QVERIFY(rec.wait_for(ScanEvent::Found, 1, CYCLES_BOUND_MS));
    // A running QThread destroyed with the window would abort the program here.
    delete w;
    QVERIFY2(scanner.isNull(), "the scanner goes with the window");
    QCoreApplication::processEvents(); // reports queued to the window are dropped with it
}

void TestScanWindow::renders_while_scanning_to_png()
{
    SimSegment &sim = bench->sim;
    IPConfigTool &w = bench->window;
    for (int n = 0; n < 4; ++n)
        sim.add_unit(make_sim_unit(n, UNITS_BASE));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    w.resize(1100, 700);
    bench->start_scan();
    QVERIFY(bench->wait_cycles(1));
    // Unit 2, the third one added, goes offline, so the image shows one red row among three green
    // ones.
    sim.set_powered(2, false);
    // Two cycles past the current count, so the last cycle checked began after the power-off.
    QVERIFY(bench->wait_cycles(bench->rec->count(ScanEvent::Cycle) + 2));
    QCOMPARE(summary_counts(w.scan_status), QString("3/4"));
    // Saved in the working directory, with the path printed.
    const QString out = QDir::current().absoluteFilePath("scan_window.png");
    QVERIFY(w.grab().save(out));
    qInfo("window while scanning: %s", qPrintable(out));
}

QTEST_MAIN(TestScanWindow)
#include "tst_scan_window.moc"
