// The window's side of discovery: scan control and the live device table.
#include "app/ip_config_tool.h"

#include "discovery/continuous_scanner.h"
#include "discovery/segment_check.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTime>

namespace {
// Pause between the scanner's cycles: a row turns offline within about two seconds.
constexpr double SCAN_INTERVAL_S = 0.8;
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
QString unit_list(const QVector<const DeviceInfo *> &units, int most, const QString &skip_mac)
{
    QStringList names;
    int left = 0;
    for (const DeviceInfo *info : units) {
        if (info->mac == skip_mac)
            continue;
        if (names.size() < most)
            names << unit_label(*info);
        else
            ++left;
    }
    QString out = names.join(QStringLiteral(", "));
    if (left > 0)
        out += QStringLiteral(" and %1 more").arg(left);
    return out;
}
} // namespace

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
    _scanner->set_known_macs(QSet<QString>(_device_order.cbegin(), _device_order.cend()));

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
    const QString off_segment = off_segment_warning(_scanner->subnet, up_interface_addresses());
    if (!off_segment.isEmpty())
        log_err(off_segment);
    if (const QString note = multi_interface_note(_scanner->subnet, up_interface_addresses());
        !note.isEmpty())
        log_err(note);
}

void IPConfigTool::clear_devices()
{
    _device_order.clear();
    _device_info.clear();
    _noted_conflicts.clear();
    _table.clear();
    scan_status->setText(QString());
    log_msg("Cleared");
}

void IPConfigTool::_on_new_device(const DeviceInfo &info)
{
    if (_device_info.contains(info.mac)) {
        // Already listed (the row exists): a second "new" must not add a second row.
        _on_device_updated(info);
        return;
    }
    DeviceInfo stored = info;
    stored._online = true;
    stored._order = _device_order.size() + 1;
    _device_order.append(stored.mac);
    _device_info.insert(stored.mac, stored);

    _table.append_row(stored);
    log_ok(QStringLiteral("[NEW #") + QString::number(stored._order) + QStringLiteral("] ")
        + stored.ip + QStringLiteral("  编号=") + stored.serial_number + QStringLiteral("  Model=")
        + stored.product_model);
}

void IPConfigTool::_on_device_updated(const DeviceInfo &info)
{
    const auto it = _device_info.find(info.mac);
    if (it == _device_info.end())
        return; // e.g. delivered just after a Clear
    DeviceInfo &stored = it.value();
    stored._online = true;
    stored.last_seen = info.last_seen;
    stored.source_ip = info.source_ip;
    stored.ip = info.ip;
    if (!info.firmware.isEmpty())
        stored.firmware = info.firmware;
    if (!info.serial_number.isEmpty())
        stored.serial_number = info.serial_number;
    // Rows follow _device_order and _order is the 1-based position there.
    _table.fill_row(stored._order - 1, stored);
}

void IPConfigTool::_on_cycle_complete(const DeviceMap &cycle)
{
    const QString time = QTime::currentTime().toString("HH:mm:ss");
    int online = 0;
    for (int row = 0; row < _device_order.size(); ++row) {
        DeviceInfo &stored = _device_info[_device_order.at(row)];
        const bool now_online = cycle.contains(stored.mac);
        if (now_online != stored._online) {
            stored._online = now_online;
            _table.fill_row(row, stored);
        }
        online += now_online ? 1 : 0;
    }
    _show_conflicts();
    scan_status->setText(QStringLiteral("Scan ") + time + QStringLiteral("  |  ")
        + QString::number(online) + QLatin1Char('/') + QString::number(_device_order.size())
        + QStringLiteral(" online"));
}

void IPConfigTool::_show_conflicts()
{
    // Online units by address, in table order.
    QHash<QString, QVector<const DeviceInfo *>> at;
    for (const QString &mac : qAsConst(_device_order)) {
        const DeviceInfo &info = _device_info[mac];
        if (info._online)
            at[info.ip].append(&info);
    }
    QSet<QString> conflicts;
    for (auto it = at.cbegin(); it != at.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        conflicts.insert(it.key());
        if (!_noted_conflicts.contains(it.key()))
            log_err(QStringLiteral("[CONFLICT] ") + it.key() + QStringLiteral(" is used by ")
                + QString::number(it.value().size()) + QStringLiteral(" units: ")
                + unit_list(it.value(), CONFLICT_LOG_NAMES, QString()));
    }
    _noted_conflicts = conflicts;
    for (int row = 0; row < _device_order.size(); ++row) {
        DeviceInfo &info = _device_info[_device_order.at(row)];
        const bool shared = info._online && conflicts.contains(info.ip);
        const QString tooltip = shared ? QStringLiteral("Also at ") + info.ip + QStringLiteral(": ")
                + unit_list(at.value(info.ip), CONFLICT_TOOLTIP_NAMES, info.mac)
                                       : QString();
        if (tooltip != info._conflict) {
            info._conflict = tooltip;
            _table.fill_row(row, info);
        }
    }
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
