#pragma once

#include "app/elided_label.h"
#include "discovery/device_list.h"
#include "discovery/device_table.h"
#include "protocol/worker_toolkit.h"

#include <QMainWindow>
#include <QVector>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTextEdit;
class ContinuousScanner;
class BatchIPWorker;
class ProvisioningRecord;
class LogAppender;
class SingleIPWorker;
class PlanWindow;
class UnitSettingsDialog;
struct UnitSettingsChange;

// The one main window. Construction, the log and the menus live in app/; the handlers of
// each subsystem live in that subsystem's folder (discovery/scan_control.cpp,
// assignment/single_change.cpp, assignment/batch_panel.cpp).
class IPConfigTool : public QMainWindow
{
    Q_OBJECT

public:
    explicit IPConfigTool(QWidget *parent = nullptr);
    ~IPConfigTool() override;

    // Where single changes and batches write their rows (owned by the caller, outliving
    // the window); none: nothing is recorded and the record's menu entries do nothing.
    void set_record(ProvisioningRecord *record);
    // What File → "Save Log…" and "Export Record…" write once a file is chosen
    // (app/main_menu.cpp): the log one entry a line; CSV or JSON by the file's suffix.
    bool save_log_to(const QString &path, QString *error) const;
    bool export_record_to(const QString &path, bool this_run_only, QString *error) const;
    // What File → "Open Plan…" opens once a file is chosen (plan/open_plan.cpp): a Plan
    // window beside this one, fed the segment's units at every cycle's end; none (after a
    // warning) when the file cannot be read as a plan.
    PlanWindow *open_plan_file(const QString &path);

    void log_line(LogKind kind, const QString &text);
    void log_msg(const QString &text);
    void log_ok(const QString &text);
    void log_err(const QString &text);

    // Widgets other subsystems use; each also carries its name as objectName.
    QLineEdit *subnet_input = nullptr;
    QAction *verify_changes = nullptr; // Options → Verify Changes
    QPushButton *btn_scan = nullptr;
    QPushButton *btn_clear = nullptr;
    ElidedLabel *scan_status = nullptr; // the whole status, painted elided to fit
    QTableWidget *device_table = nullptr;
    QLineEdit *single_ip = nullptr;
    QLineEdit *batch_base_ip = nullptr;
    QSpinBox *batch_count = nullptr;
    QLabel *batch_preview = nullptr;
    QPushButton *btn_abort = nullptr;
    QProgressBar *progress_bar = nullptr;
    QTextEdit *log_box = nullptr;

public Q_SLOTS:
    // Scan control and the device table (discovery/scan_control.cpp).
    void toggle_scan();
    void clear_devices();
    // Single-device change (assignment/single_change.cpp).
    void set_single_ip();
    // View → "Unit Settings…" for the selected row (assignment/unit_settings.cpp).
    void show_unit_settings();
    // Batch panel (assignment/batch_panel.cpp).
    void start_batch();
    void abort_batch();
    // File and View menus (app/main_menu.cpp).
    void save_log();
    void export_record();
    void show_record();
    void open_plan();

protected:
    // Offers to export record rows that could not be written; Cancel keeps the window.
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void _on_new_device(const DeviceInfo &info);
    void _on_device_updated(const DeviceInfo &info);
    void _on_cycle_complete(const DeviceMap &cycle);
    void _update_batch_preview();
    void _on_batch_progress(int current, int total, const QString &text);
    void _on_batch_finished(int ok, int fail);

private:
    void _build_ui();
    void _build_menu();
    void _open_unit_settings(int row); // also on a double-click of the row
    // Unit Settings' confirmed Apply, run as a single change whose reports also reach
    // the dialog while it is open (assignment/unit_settings.cpp).
    void _change_unit_settings(UnitSettingsDialog *dialog, const UnitSettingsChange &change);
    // Starts a single change's worker for `unit` (record, verification, its reports to the
    // log and the status bar); the window owns it until it has finished or the window
    // closes (assignment/single_change.cpp).
    void _start_single_worker(SingleIPWorker *worker, const DeviceInfo &unit);
    bool _offer_unwritten_rows(); // false: the operator keeps the window open
    void _tell_plan_windows(); // the online units, to every open Plan window
    void _on_batch_wait(BatchIPWorker *worker, int index, int total, const QString &text);
    // Connects a background worker's signal to a handler of this window, queued, so that
    // reports run on this thread in the order emitted. A report that arrives once
    // *generation has moved on from the value it had here (a newer scanner or batch
    // replaced the worker, or the window is closing) is dropped. Not for QThread's own
    // signals: the handler would be handed their private-signal tag, as a null reference.
    template<typename Worker, typename Signal, typename Handler>
    void _connect_current(Worker *worker, Signal signal, const quint64 *generation, Handler handler)
    {
        const quint64 expected = *generation;
        connect(
            worker, signal, this,
            [generation, expected, handler](const auto &...args) {
                if (*generation == expected)
                    handler(args...);
            },
            Qt::QueuedConnection);
    }
    // Paints one row from its unit in the device list.
    void _fill_row(int row);
    // The common steps that end a running scan; used before any talk to units.
    void _stop_scan();
    bool _scan_running() const;

    // Ending background work when the window goes away (one per subsystem).
    void _end_scanner_for_exit();
    void _end_single_changes_for_exit();
    void _end_batch_for_exit();

    LogAppender *_log = nullptr; // a child of log_box
    ContinuousScanner *_scanner = nullptr;
    BatchIPWorker *_batch_worker = nullptr;
    QVector<SingleIPWorker *> _single_workers;
    DeviceList _devices; // row i of the table shows unit i of the list
    DeviceTable _table;

    // Bumped whenever a new worker of the kind replaces the old, and when the window
    // closes; see _connect_current.
    quint64 _scan_generation = 0;
    quint64 _batch_generation = 0;
    quint64 _single_generation = 0;
    ProvisioningRecord *_record = nullptr;
    // This run's rows for the export: written here since the window opened.
    const QString _started_at;
    const QString _station;
};
