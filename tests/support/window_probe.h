#pragma once

// Reading the window's device table, status and log the way an operator sees them.

#include "app/ip_config_tool.h"
#include "discovery/continuous_scanner.h"

#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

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

struct LogEntry
{
    QString text; // as shown: "[HH:MM:SS] message"
    QString colour; // of the message part, "#rrggbb"; empty for the default (plain) colour
};

inline QVector<LogEntry> log_entries(const IPConfigTool &w)
{
    QVector<LogEntry> out;
    for (QTextBlock block = w.log_box->document()->begin(); block.isValid(); block = block.next()) {
        LogEntry entry { block.text(), QString() };
        // The first fragment is the grey time; the colour that matters is the message's.
        QTextBlock::iterator it = block.begin();
        QTextCharFormat last;
        for (++it; !it.atEnd(); ++it)
            last = it.fragment().charFormat();
        if (last.hasProperty(QTextFormat::ForegroundBrush))
            entry.colour = last.foreground().color().name();
        out.append(entry);
    }
    return out;
}

inline int log_count(const IPConfigTool &w, const QString &part)
{
    int n = 0;
    for (const LogEntry &e : log_entries(w))
        n += e.text.contains(part) ? 1 : 0;
    return n;
}

// The scanner the window started last (scanners are the window's children).
inline ContinuousScanner *current_scanner(const IPConfigTool &w)
{
    const QList<ContinuousScanner *> all
        = w.findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}
