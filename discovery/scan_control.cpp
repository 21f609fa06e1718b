// The window's side of discovery: scan control and the live device table.
#include "discovery/scan_control.h"

#include "app/ip_config_tool.h"
#include "discovery/continuous_scanner.h"
#include "discovery/defaults.h"
#include "discovery/segment_check.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTime>

namespace {
// Longest the window's thread blocks for a scanner to end; its cycles are bounded by
// their own time-outs, so this is only a guard.
constexpr unsigned long SCAN_STOP_WAIT_MS = 3000;

const char SCAN_IDLE_STYLE[] = "background:#4CAF50; color:white; font-weight:bold; padding:6px;";
const char SCAN_RUNNING_STYLE[] = "background:#f44336; color:white; font-weight:bold; padding:6px;";
const char STATUS_SCANNING_STYLE[] = "color:#4CAF50; font-weight:bold;";
const char STATUS_STOPPED_STYLE[] = "color:#FF9800; font-weight:bold;";

// Units named in one conflict's log line and in one cell's tooltip; a segment of units
// fresh from the factory can put hundreds at one address.
constexpr int CONFLICT_LOG_NAMES = 20;
constexpr int CONFLICT_TOOLTIP_NAMES = 10;

// "A (..), B (..)", at most `most` of them, then how many more.
QString unit_list(const QVector<DeviceInfo> &units, int most)
{
    QStringList names;
    for (int i = 0; i < units.size() && i < most; ++i)
        names << unit_label(units.at(i));
    QString out = names.join(QStringLiteral(", "));
    if (units.size() > most)
        out += QStringLiteral(" and %1 more").arg(units.size() - most);
    return out;
}
} // namespace

QString new_device_log_text(const ListedDevice &entry)
{
    return QStringLiteral("[NEW #") + QString::number(entry.number) + QStringLiteral("] ")
        + entry.info.ip + QStringLiteral("  编号=") + entry.info.serial_number
        + QStringLiteral("  Model=") + entry.info.product_model;
}

QString conflict_log_text(const DeviceList &list, const QString &ip)
{
    const QVector<DeviceInfo> units = list.online_at(ip);
    return QStringLiteral("[CONFLICT] ") + ip + QStringLiteral(" is used by ")
        + QString::number(units.size()) + QStringLiteral(" units: ")
        + unit_list(units, CONFLICT_LOG_NAMES);
}

QString conflict_tooltip(const DeviceList &list, const ListedDevice &entry)
{
    if (entry.sharing.isEmpty())
        return QString();
    QVector<DeviceInfo> others;
    for (const QString &mac : entry.sharing)
        others.append(list.at(list.index_of(mac)).info);
    return QStringLiteral("Also at ") + entry.info.ip + QStringLiteral(": ")
        + unit_list(others, CONFLICT_TOOLTIP_NAMES);
}

QString scan_status_text(const QString &time, int online, int total)
{
    return QStringLiteral("Scan ") + time + QStringLiteral("  |  ") + QString::number(online)
        + QLatin1Char('/') + QString::number(total) + QStringLiteral(" online");
}

bool IPConfigTool::_scan_running() const
{
    return _scanner && _scanner->isRunning();
}

void IPConfigTool::_stop_scan()
{
    if (!_scan_running())
        return;
    // Reports still on their way would undo "Stopped" and mark every row offline.
    ++_scan_generation;
    _scanner->stop();
    _scanner->wait(SCAN_STOP_WAIT_MS);
    btn_scan->setText("Start Scan");
    btn_scan->setStyleSheet(SCAN_IDLE_STYLE);
    btn_clear->setEnabled(true);
}

void IPConfigTool::toggle_scan()
{
    if (_scan_running()) {
        _stop_scan();
        scan_status->setText("Stopped");
        scan_status->setStyleSheet(STATUS_STOPPED_STYLE);
        return;
    }

    ContinuousScanner *old = _scanner;
    _scanner = new ContinuousScanner(subnet_input->text().trimmed(), SCAN_INTERVAL_S, this);
    if (old) {
        // One whose stop wait ran out may still be in its last cycle: it goes when it ends
        // (or with the window), and its late reports fail the generation test below.
        if (old->isRunning())
            connect(old, &QThread::finished, old, &QObject::deleteLater);
        else
            delete old;
    }
    _scanner->set_known_macs(_devices.macs());

    ++_scan_generation;
    _connect_current(_scanner, &ContinuousScanner::device_found, &_scan_generation,
        [this](const DeviceInfo &info) { _on_new_device(info); });
    _connect_current(_scanner, &ContinuousScanner::device_updated, &_scan_generation,
        [this](const DeviceInfo &info) { _on_device_updated(info); });
    _connect_current(_scanner, &ContinuousScanner::cycle_complete, &_scan_generation,
        [this](const DeviceMap &cycle) { _on_cycle_complete(cycle); });
    _connect_current(_scanner, &ContinuousScanner::error_occurred, &_scan_generation,
        [this](const QString &text) { log_err(QStringLiteral("Scan error: ") + text); });
    _connect_current(_scanner, &ContinuousScanner::notice, &_scan_generation,
        [this](const QString &text) { log_msg(text); });
    _scanner->start();

    btn_scan->setText("Stop Scan");
    btn_scan->setStyleSheet(SCAN_RUNNING_STYLE);
    scan_status->setText("Scanning...");
    scan_status->setStyleSheet(STATUS_SCANNING_STYLE);
    btn_clear->setEnabled(false);
    log_msg("Scanning started...");
    // One read of the interfaces serves both notes.
    const QList<InterfaceAddress> interfaces = up_interface_addresses();
    const QString off_segment = off_segment_warning(_scanner->subnet, interfaces);
    if (!off_segment.isEmpty())
        log_err(off_segment);
    if (const QString note = multi_interface_note(_scanner->subnet, interfaces); !note.isEmpty())
        log_err(note);
}

void IPConfigTool::clear_devices()
{
    _devices.clear();
    _table.clear();
    scan_status->setText(QString());
    log_msg("Cleared");
    _tell_plan_windows();
}

void IPConfigTool::_fill_row(int row)
{
    const ListedDevice &entry = _devices.at(row);
    _table.fill_row(row, entry, conflict_tooltip(_devices, entry));
}

void IPConfigTool::_on_new_device(const DeviceInfo &info)
{
    if (_devices.contains(info.mac)) {
        // Already listed (the row exists): a second "new" must not add a second row.
        _on_device_updated(info);
        return;
    }
    const ListedDevice &entry = _devices.at(_devices.add(info));
    _table.append_row(entry);
    log_ok(new_device_log_text(entry));
}

void IPConfigTool::_on_device_updated(const DeviceInfo &info)
{
    const int row = _devices.update(info);
    if (row < 0)
        return; // e.g. delivered just after a Clear
    _fill_row(row);
}

void IPConfigTool::_on_cycle_complete(const DeviceMap &cycle)
{
    const QString time = QTime::currentTime().toString("HH:mm:ss");
    const CycleChanges changes = _devices.end_cycle(cycle);
    for (const DeviceChange &change : changes.changes)
        _fill_row(change.index);
    for (const QString &ip : changes.new_conflicts)
        log_err(conflict_log_text(_devices, ip));
    scan_status->setText(scan_status_text(time, changes.online, _devices.size()));
    _tell_plan_windows();
}

void IPConfigTool::_end_scanner_for_exit()
{
    // Every scanner is a child of the window, including one replaced while still running;
    // each must have ended before the window (and with it the QThread object) goes.
    ++_scan_generation;
    const QList<ContinuousScanner *> scanners
        = findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly);
    for (ContinuousScanner *scanner : scanners)
        scanner->stop();
    for (ContinuousScanner *scanner : scanners)
        scanner->wait();
    _scanner = nullptr;
}
