// The single-device change through the window, against simulated units: checks and their
// boxes, the confirmation, the log and status bar, what reaches the unit, and closing the
// window while a change runs.
#include "app/ip_config_tool.h"
#include "support/log_reader.h"
#include "support/modal.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"
#include "support/unreachable_unit.h"
#include "support/window_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {
const QString FIRST_UNIT_IP = QStringLiteral("10.10.10.11");
constexpr int NO_FAULT = -1;
// Generous bounds that only a hang runs into: a scan cycle takes about 2 s, a change to an
// unreachable unit about 5 s.
constexpr int FIND_UNITS_MS = 15000;
constexpr int CHANGE_DONE_MS = 20000;
// Closing must not wait for the 5 s connect time-out.
constexpr int CLOSE_BOUND_MS = 1000;

const char RED[] = "#c62828";
const char GREEN[] = "#2e7d32";

// A message as the log shows it: rich text collapses runs of white space.
QString as_shown(const QString &message)
{
    return message.simplified();
}

// Running change workers of this process, found by the thread name QThread gives them (the
// class name); one that outlived the window would still be counted.
int worker_threads()
{
    int count = 0;
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "SingleIPWorker")
            ++count;
    }
    return count;
}

QString status_of(const IPConfigTool &w)
{
    return w.statusBar()->currentMessage();
}

// A window with its table filled by a real scan of the simulated units; the scan keeps
// running.
struct ScannedWindow
{
    SimSegment sim;
    std::unique_ptr<IPConfigTool> window;

    bool start(const QList<SimUnitConfig> &units, QString *why)
    {
        sim.set_reboot_ms(200);
        if (!start_units(sim, units, why))
            return false;
        window = std::make_unique<IPConfigTool>();
        window->show();
        window->btn_scan->click();
        const bool listed = QTest::qWaitFor(
            [&] { return window->device_table->rowCount() == units.size(); }, FIND_UNITS_MS);
        if (!listed) {
            *why = QString("the scan listed %1 of %2 units")
                       .arg(window->device_table->rowCount())
                       .arg(units.size());
            return false;
        }
        return true;
    }

    // A unit the table lists but that never answered: as if it had been seen and then
    // powered off.
    void add_unreachable_row(const QString &serial)
    {
        DeviceInfo info;
        info.ip = UNREACHABLE_IP;
        info.mac = "02:00:00:00:99:99";
        info.serial_number = serial;
        info.tcp_port = 6000;
        QMetaObject::invokeMethod(
            window.get(), "_on_new_device", Qt::DirectConnection, Q_ARG(DeviceInfo, info));
    }

    void select_rows(const QList<int> &rows)
    {
        QTableWidget *table = window->device_table;
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Selects `rows`, types `new_ip` and presses the set button, answering every box with
    // `answer`. Returns the boxes shown; *first_new is the first log entry that came after.
    QList<SeenBox> request_change(const QList<int> &rows, const QString &new_ip,
        QMessageBox::StandardButton answer, int *first_new)
    {
        select_rows(rows);
        window->single_ip->setText(new_ip);
        *first_new = log_entries(*window).size();
        ModalAnswerer answerer(answer);
        window->set_single_ip();
        return answerer.seen();
    }
};
} // namespace

class TestSingleChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_device_metatypes(); }
    void success_then_rescan();
    void checks_before_the_change_data();
    void checks_before_the_change();
    void change_reported_data();
    void change_reported();
    void shared_address();
    void two_changes_at_once();
    void close_during_change();
};

void TestSingleChange::success_then_rescan()
{
    SimUnitConfig unit = make_sim_unit(0, FIRST_UNIT_IP);
    unit.mac = QByteArray::fromHex("02a1b2c3d4e5");
    unit.serial_number = "SN-4711";
    unit.mask = "255.255.255.0";
    unit.broadcast = "10.10.10.255";
    unit.gateway = "10.10.10.254";
    unit.remote_ip = "10.10.10.200";
    unit.tcp_port = 6000;
    unit.udp_port = 6699;
    unit.remote_udp_port = 7788;
    unit.discovery_port = 5000;
    unit.broadcast_port = 8082;
    unit.config_source = 2;
    unit.use_flash_config = 1;

    ScannedWindow bench;
    QString why;
    QVERIFY2(bench.start({ unit }, &why), qPrintable(why));
    IPConfigTool &w = *bench.window;
    QCOMPARE(w.device_table->item(0, COL_IP)->text(), FIRST_UNIT_IP);

    int first_new = 0;
    const QList<SeenBox> boxes
        = bench.request_change({ 0 }, " 10.10.10.105 ", QMessageBox::Yes, &first_new);
    QCOMPARE(boxes.size(), 1);
    const SeenBox confirm = boxes.first();
    QCOMPARE(confirm.title, QString("Confirm"));
    QCOMPARE(confirm.text,
        QStringLiteral("Set IP for device?\n\n编号: SN-4711\nCurrent IP: 10.10.10.11\nNew IP: "
                       "10.10.10.105"));
    QCOMPARE(confirm.text_format, Qt::PlainText);
    QCOMPARE(confirm.icon, QMessageBox::Question);
    QCOMPARE(confirm.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(w.btn_scan->text(), QString("Start Scan"));

    const QStringList expected = {
        as_shown(QStringLiteral("Setting IP: 10.10.10.11 → 10.10.10.105  (编号=SN-4711)")),
        as_shown("  Current: 10.10.10.11"),
        as_shown("  Config written"),
        as_shown("  Saved to flash"),
        as_shown(QStringLiteral("  [OK] IP changed: 10.10.10.11 → 10.10.10.105")),
    };
    QTRY_COMPARE_WITH_TIMEOUT(log_texts(w, first_new), expected, CHANGE_DONE_MS);
    const QVector<LogEntry> entries = log_entries(w);
    QCOMPARE(entries.last().colour, QString(GREEN));
    for (int i = first_new; i < entries.size() - 1; ++i) {
        QVERIFY2(entries.at(i).colour != RED && entries.at(i).colour != GREEN,
            qPrintable(entries.at(i).text + " is coloured " + entries.at(i).colour));
    }
    QCOMPARE(status_of(w), QString("Done: 10.10.10.105"));

    // What the unit received: read, write readdressed, save, restart; nothing else.
    QTRY_COMPARE(commands_received(bench.sim, 0), (QList<int> { 48, 49, 52, 7 }));
    const QList<QJsonObject> frames = journal_of(bench.sim, "frame", 0);
    for (const QJsonObject &frame : frames)
        QVERIFY2(frame.value("crc_ok").toBool(),
            qPrintable(QString::number(frame.value("cmd").toInt())));
    const QByteArray set_payload = QByteArray::fromHex("0a0a0a69" // new address 10.10.10.105
                                                       "0a0a0a01" // gateway from it: 10.10.10.1
                                                       "ffffff00" // mask, as read
                                                       "0a0a0aff" // broadcast, as read
                                                       "0a0a0ac8" // remote address, as read
                                                       "02a1b2c3d4e5" // MAC
                                                       "7017" // tcp_port 6000
                                                       "2b1a" // udp_port 6699
                                                       "6c1e" // remote_udp_port 7788
                                                       "8813" // discovery_port 5000
                                                       "921f" // broadcast_port 8082
                                                       "02" // config_source
                                                       "01" // use_flash_config
                                                       "0100");
    QCOMPARE(QByteArray::fromHex(frames.at(1).value("payload").toString().toLatin1()), set_payload);
    QCOMPARE(frames.at(0).value("payload").toString(), QString());
    QCOMPARE(frames.at(2).value("payload").toString(), QString());
    QCOMPARE(frames.at(3).value("payload").toString(), QString());

    // The unit comes back at its new address; a new scan shows it in the same row.
    QTRY_COMPARE_WITH_TIMEOUT(bench.sim.unit_ip(0), QString("10.10.10.105"), CHANGE_DONE_MS);
    w.btn_scan->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        w.device_table->item(0, COL_IP)->text(), QString("10.10.10.105"), FIND_UNITS_MS);
    QCOMPARE(w.device_table->rowCount(), 1);
    QCOMPARE(w.device_table->item(0, COL_ORDER)->text(), QString("1"));
}

// Two units fresh from the factory at one address and a third at the new address: the
// table and the log show the conflict, the confirmation warns, and a change of the unit
// that the connection does not reach writes nothing.
void TestSingleChange::shared_address()
{
    QList<SimUnitConfig> configs;
    for (int i = 0; i < 3; ++i)
        configs.append(make_sim_unit(i, FIRST_UNIT_IP));
    configs[1].ip = configs[0].ip; // 10.10.10.11, like unit 0
    ScannedWindow bench;
    QString why;
    QVERIFY2(bench.start(configs, &why), qPrintable(why));
    IPConfigTool &w = *bench.window;
    const QString label[] = { "SN0001 (02:00:00:00:00:01)", "SN0002 (02:00:00:00:00:02)",
        "SN0003 (02:00:00:00:00:03)" };
    const int row0 = row_of(w, "SN0001"), row1 = row_of(w, "SN0002"), row2 = row_of(w, "SN0003");

    // A cycle later the conflict is marked on both rows and logged once, in table order.
    auto conflict_lines = [&] {
        QStringList out;
        for (const LogEntry &e : log_entries(w))
            if (e.text.contains("[CONFLICT]"))
                out << e.text.mid(e.text.indexOf("[CONFLICT]"));
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(conflict_lines().size(), 1, FIND_UNITS_MS);
    const QString first = row0 < row1 ? label[0] : label[1];
    const QString second = row0 < row1 ? label[1] : label[0];
    QCOMPARE(conflict_lines().first(),
        as_shown("[CONFLICT] 10.10.10.11 is used by 2 units: " + first + ", " + second));
    QCOMPARE(log_entries(w).last().colour.isEmpty(), false);
    QCOMPARE(w.device_table->item(row0, COL_IP)->toolTip(), "Also at 10.10.10.11: " + label[1]);
    QCOMPARE(w.device_table->item(row1, COL_IP)->toolTip(), "Also at 10.10.10.11: " + label[0]);
    QCOMPARE(w.device_table->item(row2, COL_IP)->toolTip(), QString());
    const QColor normal = w.device_table->item(row2, COL_IP)->background().color();
    QVERIFY(w.device_table->item(row0, COL_IP)->background().color() != normal);
    QCOMPARE(w.device_table->item(row0, COL_STATUS)->text(), QString("Online"));
    QCOMPARE(w.device_table->item(row0, COL_MODEL)->background().color(), normal);
    // Two more cycles: noted once only.
    QSignalSpy cycles(current_scanner(w), &ContinuousScanner::cycle_complete);
    QVERIFY(cycles.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 2, FIND_UNITS_MS);
    QCOMPARE(conflict_lines().size(), 1);

    // The confirmation says both: the new address is taken, and which unit is protected.
    int first_new = 0;
    const QList<SeenBox> boxes
        = bench.request_change({ row1 }, "10.10.10.13", QMessageBox::Yes, &first_new);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text,
        QString("Set IP for device?\n\n编号: SN0002\nCurrent IP: 10.10.10.11\nNew IP: 10.10.10.13"
                "\n\nWarning: 10.10.10.13 is already used by "
            + label[2] + ".\n\nNote: 10.10.10.11 is also used by " + label[0]
            + ". Only one of them can be reached there. Nothing is written unless the unit "
              "that answers reports the MAC of "
            + label[1] + "."));
    // Unit 0 takes the connection; its MAC is not the selected unit's.
    QTRY_COMPARE_WITH_TIMEOUT(
        w.statusBar()->currentMessage(), QString("Set IP failed"), CHANGE_DONE_MS);
    QCOMPARE(log_texts(w, first_new).last(),
        as_shown("  [FAIL] 10.10.10.11 answered as 02:00:00:00:00:01, not the selected unit "
                 "02:00:00:00:00:02"));
    QCOMPARE(log_entries(w).last().colour, QString(RED));
    QCOMPARE(commands_received(bench.sim, 0), QList<int> { 48 });
    QCOMPARE(commands_received(bench.sim, 1), QList<int>());
}

void TestSingleChange::checks_before_the_change_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("serial"); // of the first unit
    QTest::addColumn<QList<int>>("select");
    QTest::addColumn<QString>("new_ip");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("box_text"); // empty: not compared

    QTest::newRow("no selection") << 1 << "SN1" << QList<int>() << "10.10.10.120"
                                  << "No Selection"
                                  << "Select a device from the table first.";
    QTest::newRow("two rows") << 2 << "SN1" << QList<int> { 0, 1 } << "10.10.10.120"
                              << "Multiple Selected"
                              << "Select only one device.";
    QTest::newRow("empty address") << 1 << "SN1" << QList<int> { 0 } << " \t "
                                   << "Invalid IP"
                                   << "Enter a valid IP address.";
    QTest::newRow("declined") << 1 << "SN1" << QList<int> { 0 } << "10.10.10.120"
                              << "Confirm"
                              << "";
    QTest::newRow("markup in the serial shown literally")
        << 1 << "<img src=x>" << QList<int> { 0 } << "10.10.10.120"
        << "Confirm"
        << QStringLiteral(
               "Set IP for device?\n\n编号: <img src=x>\nCurrent IP: 10.10.10.11\nNew IP: "
               "10.10.10.120");
}

// The window's own checks, and a declined confirmation: exactly one box, as plain text,
// and nothing logged, sent or changed. The checks before the confirmation leave the scan
// running; the confirmation has stopped it.
void TestSingleChange::checks_before_the_change()
{
    QFETCH(int, units);
    QFETCH(QString, serial);
    QFETCH(QList<int>, select);
    QFETCH(QString, new_ip);
    QFETCH(QString, box_title);
    QFETCH(QString, box_text);

    QList<SimUnitConfig> configs;
    for (int i = 0; i < units; ++i)
        configs.append(make_sim_unit(i, FIRST_UNIT_IP));
    configs[0].serial_number = serial;
    ScannedWindow bench;
    QString why;
    QVERIFY2(bench.start(configs, &why), qPrintable(why));
    IPConfigTool &w = *bench.window;
    int first_new = 0;
    const QList<SeenBox> boxes = bench.request_change(select, new_ip, QMessageBox::No, &first_new);
    QCOMPARE(boxes.size(), 1);
    const SeenBox box = boxes.first();
    QCOMPARE(box.title, box_title);
    if (!box_text.isEmpty())
        QCOMPARE(box.text, box_text);
    QCOMPARE(box.text_format, Qt::PlainText);
    const bool confirm = box_title == "Confirm";
    QCOMPARE(box.icon, confirm ? QMessageBox::Question : QMessageBox::Warning);
    if (confirm)
        QCOMPARE(box.clicked, QMessageBox::No);
    QCOMPARE(w.btn_scan->text(), confirm ? QString("Start Scan") : QString("Stop Scan"));
    QCOMPARE(w.btn_clear->isEnabled(), confirm);
    if (confirm)
        QVERIFY2(w.scan_status->text() != "Stopped", "the change must not touch scan_status");
    QCOMPARE(log_texts(w, first_new), QStringList());
    QCOMPARE(status_of(w), QString("Ready"));
    QCOMPARE(commands_received(bench.sim, 0), QList<int>());
}

// How a confirmed change reaches the log, the status bar and the unit. The worker's own
// test holds every fault and every text; these rows check the wiring: a step that fails, a
// unit that never answers and a success, each shown in its colour.
void TestSingleChange::change_reported_data()
{
    QTest::addColumn<int>("fault"); // given to the unit
    QTest::addColumn<bool>("unreachable"); // pick a listed unit that never answers instead
    QTest::addColumn<QString>("new_ip");
    QTest::addColumn<QStringList>("entries"); // exact messages; "*" at the end: a prefix
    QTest::addColumn<QString>("last_colour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<int>>("commands"); // what the simulated unit received

    QTest::newRow("SET answered 1")
        << int(SimFault::RefuseWrite) << false << "10.10.10.120"
        << QStringList { QStringLiteral("Setting IP: 10.10.10.11 → 10.10.10.120  (编号=SN1)"),
               "  Current: 10.10.10.11", "Write config failed (resp=b'\\x01')" }
        << RED << "Set IP failed" << QList<int> { 48, 49 };
    QTest::newRow("unit that does not answer")
        << NO_FAULT << true << "10.10.10.120"
        << QStringList { QStringLiteral("Setting IP: 10.10.99.99 → 10.10.10.120  (编号=SN-OFF)"),
               "Error: *" }
        << RED << "Set IP failed" << QList<int>();
    QTest::newRow("leading zeros, as typed")
        << NO_FAULT << false << "10.10.10.007"
        << QStringList { QStringLiteral("Setting IP: 10.10.10.11 → 10.10.10.007  (编号=SN1)"),
               "  Current: 10.10.10.11", "  Config written", "  Saved to flash",
               QStringLiteral("  [OK] IP changed: 10.10.10.11 → 10.10.10.007") }
        << GREEN << "Done: 10.10.10.007" << QList<int> { 48, 49, 52, 7 };
}

void TestSingleChange::change_reported()
{
    QFETCH(int, fault);
    QFETCH(bool, unreachable);
    QFETCH(QString, new_ip);
    QFETCH(QStringList, entries);
    QFETCH(QString, last_colour);
    QFETCH(QString, status);
    QFETCH(QList<int>, commands);

    SimUnitConfig unit = make_sim_unit(0, FIRST_UNIT_IP);
    unit.serial_number = "SN1";
    if (fault != NO_FAULT)
        unit.faults.insert(static_cast<SimFault>(fault));
    ScannedWindow bench;
    QString why;
    QVERIFY2(bench.start({ unit }, &why), qPrintable(why));
    IPConfigTool &w = *bench.window;
    if (unreachable)
        bench.add_unreachable_row("SN-OFF");
    int first_new = 0;
    const QList<SeenBox> boxes
        = bench.request_change({ unreachable ? 1 : 0 }, new_ip, QMessageBox::Yes, &first_new);
    QCOMPARE(boxes.size(), 1);
    const SeenBox box = boxes.first();
    QCOMPARE(box.title, QString("Confirm"));
    QCOMPARE(box.text,
        QString("Set IP for device?\n\n编号: %1\nCurrent IP: %2\nNew IP: %3")
            .arg(unreachable ? "SN-OFF" : "SN1", unreachable ? UNREACHABLE_IP : FIRST_UNIT_IP,
                new_ip));
    QCOMPARE(box.clicked, QMessageBox::Yes);
    QCOMPARE(w.btn_scan->text(), QString("Start Scan"));
    QCOMPARE(w.btn_clear->isEnabled(), true);
    QVERIFY2(w.scan_status->text() != "Stopped", "the change must not touch scan_status");

    QTRY_COMPARE_WITH_TIMEOUT(log_texts(w, first_new).size(), entries.size(), CHANGE_DONE_MS);
    const QStringList shown = log_texts(w, first_new);
    for (int i = 0; i < entries.size(); ++i) {
        const QString &want = entries.at(i);
        if (want.endsWith('*'))
            QVERIFY2(shown.at(i).startsWith(as_shown(want.chopped(1))), qPrintable(shown.at(i)));
        else
            QCOMPARE(shown.at(i), as_shown(want));
    }
    QCOMPARE(log_entries(w).last().colour, last_colour);
    // The status follows the worker's last log entry.
    QTRY_COMPARE(status_of(w), status);
    QTRY_COMPARE(commands_received(bench.sim, 0), commands);
}

void TestSingleChange::two_changes_at_once()
{
    ScannedWindow bench;
    QString why;
    QVERIFY2(
        bench.start({ make_sim_unit(0, FIRST_UNIT_IP), make_sim_unit(1, FIRST_UNIT_IP) }, &why),
        qPrintable(why));
    IPConfigTool &w = *bench.window;
    ModalAnswerer answerer(QMessageBox::Yes);

    bench.select_rows({ 0 });
    w.single_ip->setText("10.10.10.131");
    w.set_single_ip();
    bench.select_rows({ 1 });
    w.single_ip->setText("10.10.10.132");
    w.set_single_ip();
    QCOMPARE(answerer.seen().size(), 2);

    const auto succeeded = [&](const QString &from, const QString &to) {
        return log_texts(w, 0).contains(
            as_shown("  [OK] IP changed: " + from + QStringLiteral(" → ") + to));
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        succeeded("10.10.10.11", "10.10.10.131") && succeeded("10.10.10.12", "10.10.10.132"),
        CHANGE_DONE_MS);
    QTRY_COMPARE(commands_received(bench.sim, 0), (QList<int> { 48, 49, 52, 7 }));
    QTRY_COMPARE(commands_received(bench.sim, 1), (QList<int> { 48, 49, 52, 7 }));
}

void TestSingleChange::close_during_change()
{
    auto *w = new IPConfigTool;
    QPointer<IPConfigTool> alive(w);
    w->show();
    DeviceInfo info;
    info.ip = UNREACHABLE_IP;
    info.mac = "02:00:00:00:99:99";
    info.serial_number = "SN-OFF";
    QMetaObject::invokeMethod(w, "_on_new_device", Qt::DirectConnection, Q_ARG(DeviceInfo, info));
    w->device_table->selectRow(0);
    w->single_ip->setText("10.10.10.120");
    {
        ModalAnswerer answerer(QMessageBox::Yes);
        w->set_single_ip();
        QCOMPARE(answerer.seen().size(), 1);
    }
    QCOMPARE(status_of(*w), QString("Setting IP..."));
    QTRY_VERIFY_WITH_TIMEOUT(connect_to_unreachable_under_way(), CHANGE_DONE_MS);
    QCOMPARE(worker_threads(), 1);

    // The window goes as at the program's end: closed, then destroyed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    QElapsedTimer clock;
    clock.start();
    w->close();
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 10000);
    QVERIFY2(clock.elapsed() < CLOSE_BOUND_MS,
        qPrintable(QString("destroying the window took %1 ms").arg(clock.elapsed())));
    // The worker went with the window: its thread has ended (a short grace for the system to
    // reap it, far below the connect time-out it would otherwise still be in). A late
    // report to the freed window would be caught by ASan.
    QTRY_COMPARE_WITH_TIMEOUT(worker_threads(), 0, 500);
    QCoreApplication::processEvents();
}

QTEST_MAIN(TestSingleChange)
#include "tst_single_change.moc"
