#pragma once

#include <QString>

enum class LogKind { Plain, Success, Error };

// Escapes only what rich text would read as markup: '<', '>' and '&'.
QString escape_log_text(const QString &text);

// The rich-text paragraph of one log entry, e.g.
// "<span style='color:#888'>[10:15:02]</span> <span style='color:#2E7D32'>text</span>".
QString log_entry_html(LogKind kind, const QString &time, const QString &text);
