#pragma once

// The window's live device table: one row per unit in order of discovery, filled from
// the device list. Widgets only; the list itself is the window's.

#include "discovery/device_list.h"

#include <QStringList>

class QTableWidget;
class QWidget;

// The table's columns, in order.
enum Column { COL_ORDER, COL_STATUS, COL_IP, COL_MODEL, COL_SERIAL, COL_FIRMWARE, COLUMN_COUNT };

// The header label of each Column.
QStringList device_table_labels();

class DeviceTable
{
public:
    // Creates the table widget (owned by its Qt parent once placed in a layout).
    DeviceTable();
    DeviceTable(const DeviceTable &) = delete;
    DeviceTable &operator=(const DeviceTable &) = delete;

    QTableWidget *widget() const { return _table; }

    // A new last row for a unit just listed; its text columns are widened to it before
    // the table is next painted.
    void append_row(const ListedDevice &entry);
    // Shows a unit in an existing row; an address other online units share (a non-empty
    // conflict_tooltip, which names them) gets a warning colour.
    void fill_row(int row, const ListedDevice &entry, const QString &conflict_tooltip);
    void clear();
    // The selected rows as tab-separated text with a header line, one line each, for a
    // spreadsheet; what Ctrl+C in the table copies.
    QString selected_rows_text() const;

private:
    // Widens the text columns to the rows added since the last call.
    void _fit_new_rows();

    QTableWidget *_table;
    // First row the text columns have not been widened to yet; -1 when none is waiting.
    int _unfitted_row = -1;
};
