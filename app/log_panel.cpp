#include "app/log_panel.h"

#include "app/ip_config_tool.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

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

namespace {
void append_entry(QTextEdit *box, LogKind kind, const QString &text)
{
    const QString html = log_entry_html(kind, QTime::currentTime().toString("HH:mm:ss"), text);
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    // One paragraph per entry: every entry after the first opens a new block.
    if (!box->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertHtml(html);
    box->moveCursor(QTextCursor::End);
    box->ensureCursorVisible();
}
} // namespace

void IPConfigTool::log_msg(const QString &text)
{
    append_entry(log_box, LogKind::Plain, text);
}

void IPConfigTool::log_ok(const QString &text)
{
    append_entry(log_box, LogKind::Success, text);
}

void IPConfigTool::log_err(const QString &text)
{
    append_entry(log_box, LogKind::Error, text);
}
