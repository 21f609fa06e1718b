/*
 * Turns record rows into the bytes of a CSV or JSON export. record_csv writes the byte order mark,
 * a header line from record_field_names() and one line per row from record_field_texts(), with
 * every cell passed through csv_cell. record_json writes each row as an object keyed by
 * RECORD_FIELDS. Every value in it is a JSON string except target_number, which is written as a
 * bare number or null.
 */
#include "record/record_export.h"

namespace {
const char UTF8_BOM[] = "\xEF\xBB\xBF";
const char CSV_LINE_END[] = "\r\n";

// The first characters a spreadsheet reads as the start of a formula (or, tab and CR,
// skips to find one).
bool starts_like_formula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
}

void append_csv_line(QByteArray &out, const QStringList &cells)
{
    QStringList escaped;
    for (const QString &cell : cells)
        escaped.append(csv_cell(cell));
    out += escaped.join(QLatin1Char(',')).toUtf8();
    out += CSV_LINE_END;
}

// A JSON string: quote, backslash and control characters escaped; the rest as UTF-8
// (converted in one piece, so that surrogate pairs stay whole).
QByteArray json_string(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}
} // namespace

QString csv_cell(const QString &text)
{
    // A leading apostrophe is added before the quoting check, so "=1+2" becomes "'=1+2", and
    // "-5,x" becomes "'-5,x" and is then quoted because of its comma.
    const QString cell = starts_like_formula(text) ? QLatin1Char('\'') + text : text;
    const bool quote = cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"'))
        || cell.contains(QLatin1Char('\r')) || cell.contains(QLatin1Char('\n'));
    if (!quote)
        return cell;
    // Example: a"b,c holds a quote and a comma, so it comes out as "a""b,c", with the inner quote
    // doubled and the whole cell wrapped in quotes.
    return QLatin1Char('"') + QString(cell).replace(QLatin1Char('"'), QLatin1String("\"\""))
        + QLatin1Char('"');
}

QByteArray record_csv(const QVector<RecordRow> &rows)
{
    // The mark comes first, ahead of the header line, so a spreadsheet sees it before any text.
    QByteArray out = UTF8_BOM;
    append_csv_line(out, record_field_names());
    for (const RecordRow &row : rows)
        append_csv_line(out, record_field_texts(row));
    return out;
}

QByteArray record_json(const QVector<RecordRow> &rows)
{
    QByteArray out = "[";
    for (int r = 0; r < rows.size(); ++r) {
        // Only objects after the first are preceded by a comma, so the array never has a leading
        // or trailing comma.
        out += r == 0 ? "\n  {" : ",\n  {";
        const QStringList texts = record_field_texts(rows[r]);
        for (int i = 0; i < RECORD_FIELD_COUNT; ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            out += json_string(QLatin1String(RECORD_FIELDS[i])) + ": ";
            // The number is taken from the row itself rather than from its text, because
            // record_field_texts leaves it empty for 0; here 0 becomes null and 3 becomes 3,
            // unquoted.
            if (i != RECORD_TARGET_NUMBER_FIELD)
                out += json_string(texts[i]);
            else if (rows[r].target_number == 0)
                out += "null";
            else
                out += QByteArray::number(rows[r].target_number);
        }
        out += "\n  }";
    }
    // No rows gives "[]" plus a line feed; with rows, the closing bracket goes on its own line
    // after the last object.
    out += rows.isEmpty() ? "]\n" : "\n]\n";
    return out;
}
