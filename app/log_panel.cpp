/*
 * Turns log entries into text in the log box. The free functions give an entry's markup and its
 * text as shown, while LogAppender writes the same result straight into the box's document through
 * its own cursor. append opens an edit block on the first entry of an event-loop pass and queues
 * _end_batch, which closes the block and scrolls to the end; _batch_open links the two.
 * IPConfigTool's four log methods simply forward to append.
 */
#include "app/log_panel.h"

#include "app/ip_config_tool.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTime>

// For example, "a<b & c" becomes "a&lt;b &amp; c"; quotes are left as they are. The 16 reserved
// characters leave room for a few escapes without reallocating.
QString escape_log_text(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

QString log_entry_html(LogKind kind, const QString &time, const QString &text)
{
    const QString stamp
        = QLatin1String("<span style='color:#888'>[") + time + QLatin1String("]</span> ");
    const QString body = escape_log_text(text);
    switch (kind) {
    case LogKind::Success:
        return stamp + QLatin1String("<span style='color:#2E7D32'>") + body
            + QLatin1String("</span>");
    case LogKind::Error:
        return stamp + QLatin1String("<span style='color:#C62828'>") + body
            + QLatin1String("</span>");
    case LogKind::Plain:
        break;
    }
    return stamp + body;
}

QString shown_log_text(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Starting true drops leading white space. For example, "  a \t b " becomes "a b ": each run
    // collapses to one space, and a trailing run still leaves one space.
    bool after_space = true; // the space after the time
    for (const QChar c : text) {
        // A no-break space falls through to the else branch and is kept as it is, however many
        // there are.
        if (c.isSpace() && c != QChar::Nbsp) {
            if (!after_space)
                out += QLatin1Char(' ');
            after_space = true;
        } else {
            out += c;
            after_space = false;
        }
    }
    return out;
}

namespace {
QTextCharFormat coloured(const char *colour)
{
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    return format;
}

const QTextCharFormat &time_format()
{
    // A function-local static, so it is built once on first use and shared by every entry.
    static const QTextCharFormat GREY = coloured("#888");
    return GREY;
}

const QTextCharFormat &body_format(LogKind kind)
{
    static const QTextCharFormat PLAIN;
    static const QTextCharFormat GREEN = coloured("#2E7D32");
    static const QTextCharFormat RED = coloured("#C62828");
    switch (kind) {
    case LogKind::Success:
        return GREEN;
    case LogKind::Error:
        return RED;
    case LogKind::Plain:
        break;
    }
    return PLAIN;
}
} // namespace

LogAppender::LogAppender(QTextEdit *box)
    : QObject(box)
    , _box(box)
    , _cursor(box->document())
{
    // The log is read-only and only grows: an undo history would keep a second copy of
    // every entry for nothing.
    box->document()->setUndoRedoEnabled(false);
}

void LogAppender::append(LogKind kind, const QString &text)
{
    // Only the first entry of a pass opens the block; later entries in the same pass join it until
    // the queued _end_batch runs.
    if (!_batch_open) {
        _batch_open = true;
        _cursor.beginEditBlock();
        // Queued at normal priority: it runs before the low-priority request that paints.
        QMetaObject::invokeMethod(
            this, [this] { _end_batch(); }, Qt::QueuedConnection);
    }
    _cursor.movePosition(QTextCursor::End);
    // One paragraph per entry: every entry after the first opens a new block.
    if (!_box->document()->isEmpty())
        _cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    _cursor.insertText(
        QLatin1Char('[') + QTime::currentTime().toString("HH:mm:ss") + QLatin1Char(']'),
        time_format());
    // The separating space is unformatted, so it is neither grey nor coloured.
    _cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    const QString body = shown_log_text(text);
    // An entry whose text was empty or all white space ends up as just its time and the space.
    if (!body.isEmpty())
        _cursor.insertText(body, body_format(kind));
}

// Closing the block lets the document lay out every entry of the pass at once. Moving the box's
// own cursor to the end then scrolls the newest entry into view.
void LogAppender::_end_batch()
{
    _batch_open = false;
    _cursor.endEditBlock();
    _box->moveCursor(QTextCursor::End);
    _box->ensureCursorVisible();
}

void IPConfigTool::log_line(LogKind kind, const QString &text)
{
    _log->append(kind, text);
}

void IPConfigTool::log_msg(const QString &text)
{
    _log->append(LogKind::Plain, text);
}

void IPConfigTool::log_ok(const QString &text)
{
    _log->append(LogKind::Success, text);
}

void IPConfigTool::log_err(const QString &text)
{
    _log->append(LogKind::Error, text);
}
