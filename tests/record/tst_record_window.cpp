// The record as the window keeps it: the rows of a single change and of a batch with
// faulty units (and the Record dialog listing them), the files the File menu writes,
// Ctrl+C in the table, and a record that cannot be written. Runs in a private network
// namespace with simulated units.
#include "app/ip_config_tool.h"
#include "record/provisioning_record.h"
#include "record/record_dialog.h"
#include "support/batch_support.h"
#include "support/modal.h"
#include "support/window_probe.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int CHANGE_BOUND_MS = 30000;
constexpr int BATCH_BOUND_MS = 120000;

RecordLocation sqlite_at(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

QVector<RecordRow> stored_rows(const ProvisioningRecord &record)
{
    QString error;
    const std::optional<QVector<RecordRow>> rows = record.rows(&error);
    return rows ? *rows : QVector<RecordRow>();
}

int row_with_serial(const IPConfigTool &w, const QString &serial)
{
    for (int row = 0; row < w.device_table->rowCount(); ++row)
        if (cell(w, row, COL_SERIAL) == serial)
            return row;
    return -1;
}
} // namespace

class TestRecordWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void single_change_rows_data();
    void single_change_rows();
    void batch_rows();
    void files_and_copy();
    void unwritable_record();

private:
    // A window scanning `units`, keeping its record in _dir; the scan has listed them all.
    bool _open(const QList<SimUnitConfig> &units, const QString &record_path, QString *why);
    void _close();

    QTemporaryDir _dir;
    std::unique_ptr<SimSegment> _sim;
    std::unique_ptr<ProvisioningRecord> _record;
    std::unique_ptr<IPConfigTool> _window;
};

void TestRecordWindow::initTestCase()
{
    QApplication::setStyle("Fusion");
    register_device_metatypes();
    register_record_metatypes();
    QVERIFY(_dir.isValid());
}

bool TestRecordWindow::_open(
    const QList<SimUnitConfig> &units, const QString &record_path, QString *why)
{
    _sim = std::make_unique<SimSegment>();
    _sim->set_reboot_ms(SIM_REBOOT_MS);
    for (const SimUnitConfig &unit : units)
        _sim->add_unit(unit);
    if (!_sim->start(why))
        return false;
    _record = std::make_unique<ProvisioningRecord>(sqlite_at(record_path));
    _window = std::make_unique<IPConfigTool>();
    _window->set_record(_record.get());
    _window->show();
    _window->btn_scan->click();
    if (!QTest::qWaitFor(
            [&] { return _window->device_table->rowCount() == units.size(); }, CHANGE_BOUND_MS)) {
        *why = "the scan did not list every unit";
        return false;
    }
    return true;
}

void TestRecordWindow::_close()
{
    _window.reset();
    _record.reset();
    _sim.reset();
}

void TestRecordWindow::single_change_rows_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("detail");
    QTest::newRow("ok") << -1 << "ok"
                        << "";
    QTest::newRow("write refused") << int(SimFault::RefuseWrite) << "fail"
                                   << "Write config failed (resp=b'\\x01')";
}

void TestRecordWindow::single_change_rows()
{
    QFETCH(int, fault);
    QFETCH(QString, result);
    QFETCH(QString, detail);
    SimUnitConfig unit = make_sim_unit(0, SIM_FIRST_UNIT_IP);
    if (fault >= 0)
        unit.faults.insert(SimFault(fault));
    QString why;
    QVERIFY2(
        _open({ unit }, _dir.filePath(QTest::currentDataTag()) + ".sqlite", &why), qPrintable(why));
    IPConfigTool &w = *_window;
    w.device_table->selectRow(0);
    w.single_ip->setText("10.10.10.120");
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.set_single_ip();
    }
    QTRY_VERIFY_WITH_TIMEOUT(stored_rows(*_record).size() == 1, CHANGE_BOUND_MS);
    const RecordRow row = stored_rows(*_record).first();
    QCOMPARE(row.program, QString("window"));
    QCOMPARE(row.operation, QString("single"));
    QCOMPARE(row.batch_id, QString());
    QCOMPARE(row.target_number, 0);
    QCOMPARE(row.mac, mac_to_str(unit.mac));
    QCOMPARE(row.serial_number, unit.serial_number);
    QCOMPARE(row.model, unit.product_model);
    QCOMPARE(row.firmware, QString("1.2.0.15"));
    QCOMPARE(row.ip_before, unit.ip);
    QCOMPARE(row.ip_target, QString("10.10.10.120"));
    QCOMPARE(row.result, result);
    QCOMPARE(row.detail, detail);
    QVERIFY2(row.time.endsWith('Z') && row.time.size() == 24, qPrintable(row.time));
    QCOMPARE(row.station, QSysInfo::machineHostName());
    _close();
}

// Units presented one at a time: ok, a refused save (warn), a refused write (fail), no
// unit at all (fail, empty MAC), and Abort during the last target's search (aborted).
void TestRecordWindow::batch_rows()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {}, { "refuse-save" }, { "refuse-write" } }, &error),
        qPrintable(error));
    ProvisioningRecord record(sqlite_at(_dir.filePath("batch.sqlite")));
    IPConfigTool w;
    w.set_record(&record);
    w.show();
    // Unverified, so the refused save stays a warning (tst_verified_changes has the rest).
    w.verify_changes->setChecked(false);
    w.batch_base_ip->setText("10.10.10.101");
    w.batch_count->setValue(5);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.start_batch();
    }
    auto *worker = w.findChild<BatchIPWorker *>();
    QVERIFY(worker);
    // The operator: unplugs the unit just handled and presents the next, if any.
    connect(
        worker, &BatchIPWorker::wait_for_user, &segment,
        [&segment](int index, int, const QString &) {
            segment.set_powered(index - 1, false);
            if (index < segment.unit_count())
                segment.set_powered(index, true);
        },
        Qt::DirectConnection);
    ModalAnswerer operator_answers(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(log_count(w, "[5/5] Target IP: ") == 1, BATCH_BOUND_MS);
    w.abort_batch();
    QTRY_VERIFY_WITH_TIMEOUT(log_count(w, "Batch complete: ") == 1, BATCH_BOUND_MS);

    const QVector<RecordRow> rows = stored_rows(record);
    QCOMPARE(rows.size(), 5);
    const QStringList results = { "ok", "warn", "fail", "fail", "aborted" };
    const QStringList details = { "", "Flash save may have failed", "Write failed",
        "No device found", "Batch ended before this target was done" };
    for (int i = 0; i < rows.size(); ++i) {
        const RecordRow &row = rows[i];
        QCOMPARE(row.program, QString("window"));
        QCOMPARE(row.operation, QString("batch"));
        QCOMPARE(row.batch_id, rows[0].batch_id);
        QCOMPARE(row.target_number, i + 1);
        QCOMPARE(row.ip_target, QStringLiteral("10.10.10.%1").arg(101 + i));
        QCOMPARE(row.result, results[i]);
        QCOMPARE(row.detail, details[i]);
        if (i < 3) {
            QCOMPARE(row.mac, unit_mac_text(segment, i));
            QCOMPARE(row.serial_number, segment.unit_config(i).serial_number);
            QCOMPARE(row.ip_before, make_sim_unit(i, SIM_FIRST_UNIT_IP).ip);
        } else {
            QCOMPARE(row.mac, QString());
        }
    }
    QVERIFY(!rows[0].batch_id.isEmpty());

    // View → Record… lists the run (its picture is the README's).
    QAction *show_record = nullptr;
    for (QAction *action : w.findChildren<QAction *>())
        if (action->text() == QStringLiteral("Record…"))
            show_record = action;
    QVERIFY(show_record);
    QString count_text;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<RecordDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        count_text = dialog->count_label->text();
        dialog->grab().save(QDir::current().absoluteFilePath("record_dialog_batch.png"));
        dialog->reject();
    });
    poll.start(ModalAnswerer::POLL_MS);
    show_record->trigger(); // returns once the dialog is closed
    QCOMPARE(count_text, QStringLiteral("5 rows"));
}

void TestRecordWindow::files_and_copy()
{
    QString why;
    QVERIFY2(_open({ make_sim_unit(0, SIM_FIRST_UNIT_IP), make_sim_unit(1, SIM_FIRST_UNIT_IP) },
                 _dir.filePath("files.sqlite"), &why),
        qPrintable(why));
    IPConfigTool &w = *_window;

    // Ctrl+C in the table: the header and the selected rows, tab-separated.
    w.device_table->setFocus();
    w.device_table->selectRow(row_with_serial(w, "SN0002"));
    QTest::keyClick(w.device_table, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("#\tStatus\tDevice IP\tModel\t编号\tFirmware"));
    QCOMPARE(lines[1].split('\t').mid(1),
        (QStringList { "Online", "10.10.10.51", "BX-16", "SN0002", "1.2.0.15" }));

    // A row from an earlier run and one from this one.
    RecordRow old = new_record_row("window", "single");
    old.time = "2020-01-01T00:00:00.000Z";
    old.mac = "02:00:00:00:00:09";
    old.result = "ok";
    QVERIFY(_record->append(old));
    w.device_table->clearSelection();
    w.device_table->selectRow(row_with_serial(w, "SN0001"));
    w.single_ip->setText("10.10.10.121");
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.set_single_ip();
        QCOMPARE(confirm.seen().size(), 1);
        QCOMPARE(confirm.seen().first().title, QString("Confirm"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(stored_rows(*_record).size() == 2,
        qPrintable(QApplication::clipboard()->text() + w.log_box->toPlainText()), CHANGE_BOUND_MS);
    // The worker's [OK] line is queued to the window; the row may be stored before it shows.
    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, "[OK] IP changed: "), 1, CHANGE_BOUND_MS);

    QString error;
    const QString all_csv = _dir.filePath("all.csv");
    QVERIFY2(w.export_record_to(all_csv, false, &error), qPrintable(error));
    QFile csv(all_csv);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFtime,station,program,operation,batch_id,"));
    QCOMPARE(bytes.count("\r\n"), 3);

    const QString run_json = _dir.filePath("run.json");
    QVERIFY2(w.export_record_to(run_json, true, &error), qPrintable(error));
    QFile json(run_json);
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonArray run = QJsonDocument::fromJson(json.readAll()).array();
    QCOMPARE(run.size(), 1);
    QCOMPARE(run[0].toObject().value("serial_number").toString(), QString("SN0001"));
    QCOMPARE(run[0].toObject().value("ip_target").toString(), QString("10.10.10.121"));

    // The log, one entry a line, each with its time.
    const QString log_path = _dir.filePath("log.txt");
    QVERIFY2(w.save_log_to(log_path, &error), qPrintable(error));
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList log_lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(log_lines.size(), log_entries(w).size());
    for (const QString &line : log_lines)
        QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ").match(line).hasMatch(),
            qPrintable(line));
    QVERIFY(log_lines.join('\n').contains(
        QStringLiteral("[OK] IP changed: 10.10.10.50 → 10.10.10.121")));
    _close();
}

// A record that cannot be written: the change completes, the log says why in red, the
// row is kept, and closing the window offers to export it.
void TestRecordWindow::unwritable_record()
{
    QString why;
    // A folder where a file is: neither the folder nor the database can be made.
    QFile blocker(_dir.filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY2(_open({ make_sim_unit(0, SIM_FIRST_UNIT_IP) },
                 _dir.filePath("not-a-folder/record.sqlite"), &why),
        qPrintable(why));
    IPConfigTool &w = *_window;
    w.device_table->selectRow(0);
    w.single_ip->setText("10.10.10.122");
    w.verify_changes->setChecked(false); // the status bar keeps "Done: "
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.set_single_ip();
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        log_texts(w).filter(QRegularExpression("^Record: ")).size(), 1, CHANGE_BOUND_MS);
    QCOMPARE(log_count(w, "[OK] IP changed: 10.10.10.50 → 10.10.10.122"), 1);
    QCOMPARE(w.statusBar()->currentMessage(), QString("Done: 10.10.10.122"));
    for (const LogEntry &e : log_entries(w)) {
        if (e.text.startsWith("Record: "))
            QCOMPARE(e.colour, QString("#c62828"));
    }
    QCOMPARE(_record->unwritten_rows().size(), 1);
    QCOMPARE(_record->unwritten_rows().first().ip_target, QString("10.10.10.122"));

    // Closing: the offer to export; Cancel keeps the window, Discard lets it go.
    {
        ModalAnswerer answer(QMessageBox::Cancel);
        QVERIFY(!w.close());
        QCOMPARE(answer.seen().size(), 1);
        QCOMPARE(answer.seen().first().title, QString("Unwritten Record Rows"));
        QVERIFY2(answer.seen().first().text.startsWith("1 row(s) of the provisioning record"),
            qPrintable(answer.seen().first().text));
    }
    {
        ModalAnswerer answer(QMessageBox::Discard);
        QVERIFY(w.close());
    }
    _close();
}

QTEST_MAIN(TestRecordWindow)
#include "tst_record_window.moc"
