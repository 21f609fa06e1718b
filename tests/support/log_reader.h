#pragma once

// The window's log as the operator sees it: one entry a paragraph, its text after the
// "[HH:MM:SS] " stamp and the colour of that text.

#include "app/ip_config_tool.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVector>

struct LogEntry
{
    QString text; // after the stamp, white space as the log shows it
    QString colour; // "#rrggbb"; empty for a plain entry
};

// Every entry, oldest first; an empty log has none.
inline QVector<LogEntry> log_entries(const IPConfigTool &w)
{
    const int stamp_length = 11; // "[HH:MM:SS] "
    QVector<LogEntry> out;
    for (QTextBlock block = w.log_box->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue; // the one paragraph of an empty log
        LogEntry entry { block.text().mid(stamp_length), QString() };
        // The first fragment is the grey time; the colour that matters is the text's.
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

// The texts of the entries from index `first` on.
inline QStringList log_texts(const IPConfigTool &w, int first = 0)
{
    QStringList texts;
    const QVector<LogEntry> entries = log_entries(w);
    for (int i = first; i < entries.size(); ++i)
        texts.append(entries.at(i).text);
    return texts;
}

// How many entries contain `part`.
inline int log_count(const IPConfigTool &w, const QString &part)
{
    return log_texts(w).filter(part).size();
}

// The entries for a failure message, each with its colour.
inline QString log_dump(const IPConfigTool &w)
{
    QString out = QStringLiteral("log:");
    for (const LogEntry &entry : log_entries(w))
        out += QLatin1Char('\n') + entry.text
            + (entry.colour.isEmpty() ? QString() : QStringLiteral("  {") + entry.colour + '}');
    return out;
}
