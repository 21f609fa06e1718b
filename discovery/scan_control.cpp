// The window's side of discovery: scan control and the live device table.
#include "app/ip_config_tool.h"

#include "discovery/continuous_scanner.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTime>

#include <algorithm>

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

enum Column { COL_ORDER, COL_STATUS, COL_IP, COL_MODEL, COL_SERIAL, COL_FIRMWARE, COLUMN_COUNT };
} // namespace

bool IPConfigTool::_scan_running() const
{
    return _scanner && _scanner->isRunning();
}

void IPConfigTool::_stop_scan()
{
    if (!_scan_running())
        return;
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

    const quint64 generation = ++_scan_generation;
    const auto current = [this, generation] {
        return generation == _scan_generation;
    };
    connect(
        _scanner, &ContinuousScanner::device_found, this, [this, current](const DeviceInfo &info) {
            if (current())
                _on_new_device(info);
        });
    connect(_scanner, &ContinuousScanner::device_updated, this,
        [this, current](const DeviceInfo &info) {
            if (current())
                _on_device_updated(info);
        });
    connect(_scanner, &ContinuousScanner::cycle_complete, this,
        [this, current](const DeviceMap &cycle) {
            if (current())
                _on_cycle_complete(cycle);
        });
    connect(
        _scanner, &ContinuousScanner::error_occurred, this, [this, current](const QString &text) {
            if (current())
                log_err(QStringLiteral("Scan error: ") + text);
        });
    connect(_scanner, &ContinuousScanner::notice, this, [this, current](const QString &text) {
        if (current())
            log_msg(text);
    });
    _scanner->start();

    btn_scan->setText("Stop Scan");
    btn_scan->setStyleSheet(SCAN_RUNNING_STYLE);
    scan_status->setText("Scanning...");
    scan_status->setStyleSheet(STATUS_SCANNING_STYLE);
    btn_clear->setEnabled(false);
    log_msg("Scanning started...");
}

void IPConfigTool::clear_devices()
{
    _device_order.clear();
    _device_info.clear();
    device_table->setRowCount(0);
    _unfitted_row = -1; // numbering starts again at row 0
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

    const int row = device_table->rowCount();
    device_table->insertRow(row);
    _fill_row(row, stored);
    if (_unfitted_row < 0) {
        _unfitted_row = row;
        // Queued at normal priority, so it runs before the low-priority update request that
        // paints the table: the operator never sees the narrower columns.
        QMetaObject::invokeMethod(
            this, [this] { _fit_new_rows(); }, Qt::QueuedConnection);
    }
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
    _fill_row(stored._order - 1, stored);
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
            _fill_row(row, stored);
        }
        online += now_online ? 1 : 0;
    }
    scan_status->setText(QStringLiteral("Scan ") + time + QStringLiteral("  |  ")
        + QString::number(online) + QLatin1Char('/') + QString::number(_device_order.size())
        + QStringLiteral(" online"));
}

void IPConfigTool::_fit_new_rows()
{
    // The text columns start narrower than an address; widen (never narrow) them to the
    // new rows so the operator sees whole addresses and serials. Only the new rows are
    // measured, and all rows of one pass of the event loop at once: reading a section's
    // size makes Qt first re-measure the "#" and Status columns over every row; once per
    // new row that made a burst of new units quadratic (0.3 s of the window's thread for
    // 254 new units, over 4 s for 1000).
    const int first = _unfitted_row;
    _unfitted_row = -1;
    if (first < 0)
        return;
    const int grid = device_table->showGrid() ? 1 : 0; // the grid line takes a pixel of the cell
    for (const int column : { COL_IP, COL_MODEL, COL_SERIAL }) {
        int needed = 0;
        for (int row = first; row < device_table->rowCount(); ++row) {
            const QModelIndex cell = device_table->model()->index(row, column);
            needed = std::max(needed, device_table->sizeHintForIndex(cell).width() + grid);
        }
        QHeaderView *header = device_table->horizontalHeader();
        if (needed > 0 && header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

void IPConfigTool::_fill_row(int row, const DeviceInfo &info)
{
    static const QBrush ONLINE_BACKGROUND(QColor("#C8E6C9"));
    static const QBrush OFFLINE_BACKGROUND(QColor("#FFCDD2"));
    static const QBrush ONLINE_TEXT(QColor("#2E7D32"));
    static const QBrush OFFLINE_TEXT(QColor("#C62828"));

    const QString texts[COLUMN_COUNT] = {
        QString::number(info._order),
        info._online ? QStringLiteral("Online") : QStringLiteral("Offline"),
        info.ip,
        info.product_model,
        info.serial_number,
        info.firmware,
    };
    const QBrush &background = info._online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        // A row that has its cells gets them rewritten in place rather than replaced: the
        // "#" and Status columns size to their contents, and a changed cell there makes Qt
        // measure the whole column again (at 254 units and two reports per unit a cycle,
        // new cells stalled the window for more than a second). A setter given the value
        // the cell already holds changes nothing, so only real changes cost anything.
        QTableWidgetItem *item = device_table->item(row, column);
        const bool fresh = !item;
        if (fresh) {
            // QTableWidgetItem shows its text as plain text, so unit texts appear literally.
            item = new QTableWidgetItem;
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
        item->setText(texts[column]);
        item->setBackground(background);
        if (column == COL_STATUS) {
            item->setForeground(info._online ? ONLINE_TEXT : OFFLINE_TEXT);
            QFont bold;
            bold.setBold(true);
            item->setFont(bold);
        }
        if (fresh)
            device_table->setItem(row, column, item);
    }
}

void IPConfigTool::_end_scanner_for_exit()
{
    // Every scanner is a child of the window, including one replaced while still running;
    // each must have ended before the window (and with it the QThread object) goes.
    const QList<ContinuousScanner *> scanners
        = findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly);
    for (ContinuousScanner *scanner : scanners)
        scanner->stop();
    for (ContinuousScanner *scanner : scanners)
        scanner->wait();
    _scanner = nullptr;
}
