#pragma once

#include "protocol/worker_toolkit.h"

#include <QObject>
#include <QString>
#include <QTextCursor>

class QTextEdit;

// Escapes only what rich text would read as markup: '<', '>' and '&'.
QString escape_log_text(const QString &text);

// The rich-text paragraph of one log entry, e.g.
// "<span style='color:#888'>[10:15:02]</span> <span style='color:#2E7D32'>text</span>".
QString log_entry_html(LogKind kind, const QString &time, const QString &text);

// TEXT as its entry shows it: the rich text of an entry shows each run of white space
// (other than no-break spaces) as one space, and none right after the space that follows
// the time. A paragraph separator counts as white space too, so an entry stays one
// paragraph whatever its text holds.
QString shown_log_text(const QString &text);

// Appends entries to the log box, one paragraph each, and keeps the newest in view. Each
// paragraph is written as the fragments and formats that log_entry_html()'s markup makes
// (the grey time, the coloured text, white space as shown_log_text() has it), without
// parsing markup per entry. The entries of one pass of the event loop share one edit
// block: the box lays the new paragraphs out and scrolls once, when the pass ends and
// before anything is painted (a scan that finds a whole segment logs 254 entries at once).
// The text is in the document at once; only layout and scrolling wait.
class LogAppender : public QObject
{
public:
    explicit LogAppender(QTextEdit *box);

    void append(LogKind kind, const QString &text);

private:
    void _end_batch();

    QTextEdit *_box;
    QTextCursor _cursor;
    bool _batch_open = false;
};
