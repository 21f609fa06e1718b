// The window's side of a single-device address change: checks, confirmation, and the
// worker's reports shown in the log and the status bar.
#include "assignment/single_change.h"

#include "app/ip_config_tool.h"
#include "app/plain_box.h"
#include "assignment/single_ip_worker.h"
#include "record/record_row.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>

#include <QStringList>

#include <set>

namespace {
void warn(QWidget *parent, const QString &title, const QString &text)
{
    exec_plain_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

QString labels(const QVector<DeviceInfo> &units)
{
    QStringList out;
    for (const DeviceInfo &info : units)
        out << unit_label(info);
    return out.join(QStringLiteral(", "));
}
} // namespace

QString single_change_question(
    const DeviceInfo &unit, const QString &new_ip, const AddressClash &clash)
{
    QString out = QStringLiteral("Set IP for device?\n\n编号: ") + unit.serial_number
        + QStringLiteral("\nCurrent IP: ") + unit.ip + QStringLiteral("\nNew IP: ") + new_ip;
    if (!clash.holding_new.isEmpty())
        out += QStringLiteral("\n\nWarning: ") + new_ip + QStringLiteral(" is already used by ")
            + labels(clash.holding_new) + QLatin1Char('.');
    if (!clash.sharing.isEmpty())
        out += QStringLiteral("\n\nNote: ") + unit.ip + QStringLiteral(" is also used by ")
            + labels(clash.sharing)
            + QStringLiteral(". Only one of them can be reached there. Nothing is written unless "
                             "the unit that answers reports the MAC of ")
            + unit_label(unit) + QLatin1Char('.');
    return out;
}

void IPConfigTool::set_single_ip()
{
    std::set<int> rows;
    for (const QModelIndex &cell : device_table->selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    if (rows.empty()) {
        warn(this, "No Selection", "Select a device from the table first.");
        return;
    }
    if (rows.size() > 1) {
        warn(this, "Multiple Selected", "Select only one device.");
        return;
    }
    const int row = *rows.begin();
    if (row >= _devices.size())
        return; // a row the device list does not know; the table is filled only from it

    // Copies: the device list may change while the worker runs.
    const DeviceInfo info = _devices.at(row).info;
    const QString current_ip = info.ip;
    const QString serial = info.serial_number;
    const quint16 port = static_cast<quint16>(info.tcp_port);

    const QString new_ip = single_ip->text().trimmed();
    if (new_ip.isEmpty()) {
        warn(this, "Invalid IP", "Enter a valid IP address.");
        return;
    }

    _stop_scan(); // no-op unless a scan runs; scan_status keeps its text

    const QString question
        = single_change_question(info, new_ip, _devices.address_clash(info, new_ip));
    if (exec_plain_box(
            this, QMessageBox::Question, "Confirm", question, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return; // also when the window went away meanwhile

    log_msg(QStringLiteral("Setting IP: ") + current_ip + QStringLiteral(" → ") + new_ip
        + QStringLiteral("  (编号=") + serial + QLatin1Char(')'));
    statusBar()->showMessage("Setting IP...");

    _start_single_worker(new SingleIPWorker(current_ip, port, new_ip, info.mac), info);
}

void IPConfigTool::_start_single_worker(SingleIPWorker *worker, const DeviceInfo &unit)
{
    worker->set_record(_record, QString::fromLatin1(RECORD_PROGRAM_WINDOW), unit);
    worker->set_verification(verify_changes->isChecked(), subnet_input->text().trimmed());
    _connect_current(worker, &SingleIPWorker::log_entry, &_single_generation,
        [this](LogKind kind, const QString &text) { log_line(kind, text); });
    _connect_current(worker, &SingleIPWorker::status_text, &_single_generation,
        [this](const QString &text) { statusBar()->showMessage(text); });
    // finished is the worker's last signal, so every report has been shown by then. Not
    // through _connect_current: its handler would take QThread's private-signal tag, which
    // a queued call hands over as a null reference.
    const quint64 generation = _single_generation;
    connect(
        worker, &QThread::finished, this,
        [this, worker, generation] {
            if (_single_generation != generation)
                return; // the window is closing and deletes the worker itself
            _single_workers.removeOne(worker);
            worker->wait();
            delete worker;
        },
        Qt::QueuedConnection);
    _single_workers.append(worker);
    worker->start();
}

void IPConfigTool::_end_single_changes_for_exit()
{
    // Cut every change short and wait for it: no report may reach a window that is gone.
    ++_single_generation;
    for (SingleIPWorker *worker : qAsConst(_single_workers))
        worker->request_stop();
    for (SingleIPWorker *worker : qAsConst(_single_workers)) {
        worker->wait();
        delete worker;
    }
    _single_workers.clear();
}
