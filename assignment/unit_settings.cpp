// The window's side of Unit Settings: which unit's dialog opens, from the View menu or a
// double-click on its row, and its Apply run as a single change.
#include "assignment/unit_settings_dialog.h"

#include "app/ip_config_tool.h"
#include "app/plain_box.h"
#include "assignment/change_texts.h"
#include "assignment/single_ip_worker.h"

#include <QItemSelectionModel>
#include <QStatusBar>
#include <QTableWidget>

#include <set>

void IPConfigTool::show_unit_settings()
{
    std::set<int> rows;
    for (const QModelIndex &cell : device_table->selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    if (rows.size() != 1) {
        exec_plain_box(this, QMessageBox::Warning,
            rows.empty() ? QStringLiteral("No Selection") : QStringLiteral("Multiple Selected"),
            rows.empty() ? QStringLiteral("Select a device from the table first.")
                         : QStringLiteral("Select only one device."),
            QMessageBox::Ok);
        return;
    }
    _open_unit_settings(*rows.begin());
}

void IPConfigTool::_open_unit_settings(int row)
{
    if (row < 0 || row >= _devices.size())
        return;
    // A copy: the dialog reads the unit where the table saw it, whatever the list does next.
    auto *dialog = new UnitSettingsDialog(_devices.at(row).info, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &UnitSettingsDialog::change_confirmed, this,
        [this, dialog](
            const UnitSettingsChange &change) { _change_unit_settings(dialog, change); });
    dialog->show();
}

void IPConfigTool::_change_unit_settings(
    UnitSettingsDialog *dialog, const UnitSettingsChange &change)
{
    _stop_scan(); // as before every change; scan_status keeps its text
    log_msg(settings_start_text(change.unit.ip, change.unit.serial_number));
    statusBar()->showMessage(QStringLiteral("Changing settings..."));
    // Verified at the address the unit restarts at: the one typed, else the one it has.
    const QString new_ip = change.edit.local_ip ? change.edit.local_ip->trimmed() : change.unit.ip;
    auto *worker = new SingleIPWorker(
        change.unit.ip, quint16(change.unit.tcp_port), new_ip, change.unit.mac);
    worker->set_configure(settings_configure(change.edit));
    // The dialog may be closed meanwhile: the change goes on, reported in the log only.
    connect(worker, &SingleIPWorker::log_entry, dialog, &UnitSettingsDialog::show_change_line,
        Qt::QueuedConnection);
    connect(worker, &SingleIPWorker::ended, dialog, &UnitSettingsDialog::show_change_end,
        Qt::QueuedConnection);
    _start_single_worker(worker, change.unit);
}
