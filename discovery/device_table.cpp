#include "discovery/device_table.h"

#include "discovery/cell_size_delegate.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QShortcut>
#include <QTableWidget>

#include <set>

#include <algorithm>

QStringList device_table_labels()
{
    return { "#", "Status", "Device IP", "Model", QStringLiteral("编号"), "Firmware" };
}

DeviceTable::DeviceTable()
    : _table(new QTableWidget(0, COLUMN_COUNT))
{
    _table->setObjectName("device_table");
    _table->setAccessibleName("Devices");
    _table->setHorizontalHeaderLabels(device_table_labels());
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(COL_ORDER, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_STATUS, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSortingEnabled(false);
    _table->setItemDelegate(new CellSizeDelegate(_table));
    auto *copy = new QShortcut(QKeySequence::Copy, _table);
    copy->setContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QShortcut::activated, _table,
        [this] { QApplication::clipboard()->setText(selected_rows_text()); });
}

QString DeviceTable::selected_rows_text() const
{
    std::set<int> rows;
    for (const QModelIndex &cell : _table->selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    if (rows.empty())
        return QString();
    // A tab or line break inside a unit's text would shift the spreadsheet's cells.
    auto clean = [](QString text) {
        return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    QString out = device_table_labels().join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            const QTableWidgetItem *item = _table->item(row, column);
            cells << clean(item ? item->text() : QString());
        }
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

void DeviceTable::append_row(const ListedDevice &entry)
{
    const int row = _table->rowCount();
    _table->insertRow(row);
    fill_row(row, entry, QString());
    if (_unfitted_row < 0) {
        _unfitted_row = row;
        // Queued at normal priority, so it runs before the low-priority update request that
        // paints the table: the operator never sees the narrower columns.
        QMetaObject::invokeMethod(
            _table, [this] { _fit_new_rows(); }, Qt::QueuedConnection);
    }
}

void DeviceTable::clear()
{
    _table->setRowCount(0);
    _unfitted_row = -1; // numbering starts again at row 0
}

void DeviceTable::_fit_new_rows()
{
    // The text columns start narrower than an address; widen (never narrow) them to the
    // new rows so the operator sees whole addresses and serials. Only the new rows are
    // measured, all rows of one pass of the event loop at once: reading a section's size
    // makes Qt first measure the auto-sized "#" and Status columns over every row.
    const int first = _unfitted_row;
    _unfitted_row = -1;
    if (first < 0)
        return;
    const int grid = _table->showGrid() ? 1 : 0; // the grid line takes a pixel of the cell
    for (const int column : { COL_IP, COL_MODEL, COL_SERIAL }) {
        int needed = 0;
        for (int row = first; row < _table->rowCount(); ++row) {
            const QModelIndex cell = _table->model()->index(row, column);
            needed = std::max(needed, _table->sizeHintForIndex(cell).width() + grid);
        }
        QHeaderView *header = _table->horizontalHeader();
        if (needed > 0 && header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

void DeviceTable::fill_row(int row, const ListedDevice &entry, const QString &conflict_tooltip)
{
    static const QBrush ONLINE_BACKGROUND(QColor("#C8E6C9"));
    static const QBrush OFFLINE_BACKGROUND(QColor("#FFCDD2"));
    static const QBrush ONLINE_TEXT(QColor("#2E7D32"));
    static const QBrush OFFLINE_TEXT(QColor("#C62828"));
    static const QBrush CONFLICT_BACKGROUND(QColor("#FFB74D"));

    const DeviceInfo &info = entry.info;
    const QString texts[COLUMN_COUNT] = {
        QString::number(entry.number),
        entry.online ? QStringLiteral("Online") : QStringLiteral("Offline"),
        info.ip,
        info.product_model,
        info.serial_number,
        info.firmware,
    };
    const QBrush &background = entry.online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        // A row that has its cells gets them rewritten in place rather than replaced: the
        // "#" and Status columns size to their contents, and a changed cell there makes Qt
        // measure the whole column again. A setter given the value the cell already holds
        // changes nothing, so only real changes cost anything.
        QTableWidgetItem *item = _table->item(row, column);
        const bool fresh = !item;
        if (fresh) {
            // QTableWidgetItem shows its text as plain text, so unit texts appear literally.
            item = new QTableWidgetItem;
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
        item->setText(texts[column]);
        const bool conflict = column == COL_IP && !conflict_tooltip.isEmpty();
        item->setBackground(conflict ? CONFLICT_BACKGROUND : background);
        if (column == COL_IP && (conflict || !item->toolTip().isEmpty()))
            item->setToolTip(conflict_tooltip);
        if (column == COL_STATUS) {
            item->setForeground(entry.online ? ONLINE_TEXT : OFFLINE_TEXT);
            QFont bold;
            bold.setBold(true);
            item->setFont(bold);
        }
        if (fresh)
            _table->setItem(row, column, item);
    }
}
