#pragma once

// Reading the window's device table, status and log the way an operator sees them.

#include "app/ip_config_tool.h"
#include "discovery/continuous_scanner.h"
#include "support/log_reader.h"

#include <QTableWidget>

inline QString cell(const IPConfigTool &w, int row, int column)
{
    const QTableWidgetItem *item = w.device_table->item(row, column);
    return item ? item->text() : QStringLiteral("<no item>");
}

// Row of the unit with this serial number, or -1.
inline int row_of(const IPConfigTool &w, const QString &serial)
{
    for (int row = 0; row < w.device_table->rowCount(); ++row) {
        if (cell(w, row, COL_SERIAL) == serial)
            return row;
    }
    return -1;
}

inline int rows_with_status(const IPConfigTool &w, const QString &status)
{
    int n = 0;
    for (int row = 0; row < w.device_table->rowCount(); ++row)
        n += cell(w, row, COL_STATUS) == status ? 1 : 0;
    return n;
}

// The scanner the window started last (scanners are the window's children).
inline ContinuousScanner *current_scanner(const IPConfigTool &w)
{
    const QList<ContinuousScanner *> all
        = w.findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}
