/*
 * Turns the bytes of a plan file into an AddressPlan of rows and problems. parse_address_plan
 * strips a UTF-8 byte order mark, rejects binary or empty input, and picks JSON or CSV by the
 * first non-space character. Each reader first checks the keys as a whole (the CSV header, the
 * keys of the JSON objects) and returns with no rows when any key is wrong. It then turns each
 * line or array element into a map from key to trimmed text, and row_from validates that map into
 * a PlanRow or a single UnreadableLine problem carrying the line. A plan with neither rows nor
 * problems gets NoRows.
 */
#include "plan/plan_parser.h"

#include "assignment/ip_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {
const QByteArray UTF8_BOM = QByteArrayLiteral("\xEF\xBB\xBF");
const QString KEY_SERIAL = QStringLiteral("serial_number");
const QString KEY_MAC = QStringLiteral("mac");
const QString KEY_IP = QStringLiteral("ip");
const QString KEY_MASK = QStringLiteral("mask");
const QString KEY_GATEWAY = QStringLiteral("gateway");
const QString KEY_REMOTE_IP = QStringLiteral("remote_ip");
const QString KEY_REMOTE_UDP_PORT = QStringLiteral("remote_udp_port");
const QString KEY_LABEL = QStringLiteral("label");

PlanProblem problem(PlanProblemKind kind, int line, const QString &detail = QString())
{
    PlanProblem p;
    p.kind = kind;
    p.line = line;
    p.detail = detail;
    return p;
}

PlanProblem unreadable(int line, PlanLineFault fault, const QString &key = QString())
{
    // The failing key goes into detail so the problem can point at its column; faults tied to no
    // single key leave detail empty.
    PlanProblem p = problem(PlanProblemKind::UnreadableLine, line, key);
    p.fault = fault;
    return p;
}

AddressPlan fatal(PlanProblem p)
{
    AddressPlan plan;
    plan.problems << p;
    return plan;
}

// One line of the plan as key and value texts (trimmed); a key that is absent or empty
// means "not given".
using Values = QMap<QString, QString>;

std::optional<Ipv4Octets> address_of(const QString &text)
{
    return parse_ipv4_address(text);
}

// The row a line's values give, or the problem that keeps it from being read.
std::optional<PlanRow> row_from(const Values &values, int line, PlanProblem *fault)
{
    // Checks run in a fixed order (unit, MAC, address, mask, gateway, remote address, port), and
    // the first failure ends the line, so a line reports at most one fault.
    PlanRow row;
    row.line = line;
    row.serial_number = values.value(KEY_SERIAL);
    row.label = values.value(KEY_LABEL);
    const QString mac = values.value(KEY_MAC);
    if (row.serial_number.isEmpty() && mac.isEmpty()) {
        *fault = unreadable(line, PlanLineFault::NoUnit);
        return std::nullopt;
    }
    if (!mac.isEmpty()) {
        static const QRegularExpression six_pairs(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
        // Normalised before matching, so "aa-bb-cc-dd-ee-ff" becomes "AA:BB:CC:DD:EE:FF" and
        // passes, while "aabbccddeeff" or five pairs fail. check_plan looks up this normalised
        // form in its MAC map.
        row.mac = mac.toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
        if (!six_pairs.match(row.mac).hasMatch()) {
            *fault = unreadable(line, PlanLineFault::BadMac, KEY_MAC);
            return std::nullopt;
        }
    }
    const QString ip = values.value(KEY_IP);
    if (ip.isEmpty()) {
        *fault = unreadable(line, PlanLineFault::NoAddress, KEY_IP);
        return std::nullopt;
    }
    const std::optional<Ipv4Octets> address = address_of(ip);
    if (!address) {
        *fault = unreadable(line, PlanLineFault::BadAddress, KEY_IP);
        return std::nullopt;
    }
    row.ip = *address;
    // The optional addresses share one loop through pointers to their fields; an empty value
    // leaves a field unset rather than failing.
    const std::pair<const QString *, std::optional<Ipv4Octets> *> optional_addresses[] = {
        { &KEY_MASK, &row.mask },
        { &KEY_GATEWAY, &row.gateway },
        { &KEY_REMOTE_IP, &row.remote_ip },
    };
    for (const auto &[key, field] : optional_addresses) {
        const QString text = values.value(*key);
        if (text.isEmpty())
            continue;
        *field = address_of(text);
        if (!*field) {
            *fault = unreadable(line, PlanLineFault::BadAddress, *key);
            return std::nullopt;
        }
    }
    const QString port = values.value(KEY_REMOTE_UDP_PORT);
    if (!port.isEmpty()) {
        bool number = false;
        // Decimal only. "65536" converts, but it is over 65535 and gives BadPort.
        const uint value = port.toUInt(&number, 10);
        if (!number || value > 65535) {
            *fault = unreadable(line, PlanLineFault::BadPort, KEY_REMOTE_UDP_PORT);
            return std::nullopt;
        }
        row.remote_udp_port = quint16(value);
    }
    return row;
}

void add_row(AddressPlan &plan, const Values &values, int line)
{
    PlanProblem fault;
    // Either the row or its single fault is added, never both.
    if (std::optional<PlanRow> row = row_from(values, line, &fault))
        plan.rows << *row;
    else
        plan.problems << fault;
}

// --- CSV ---

struct CsvRecord
{
    int line = 0; // where the record starts
    QStringList cells;
    bool bad_quoting = false;
};

// RFC 4180 records; a quoted cell may hold separators, quotes (doubled) and line ends.
QVector<CsvRecord> csv_records(const QString &text, QChar separator)
{
    QVector<CsvRecord> records;
    CsvRecord record;
    record.line = 1;
    QString cell;
    bool quoted = false;
    bool after_quote = false; // a quoted cell just closed: only white space may follow
    // line counts every line end seen, including those inside quoted cells, so each record's line
    // is where it starts, even after a multi-line cell.
    int line = 1;
    // Runs after line has been advanced, so the next record starts on the new line. It always adds
    // the current cell, so every record has at least one cell.
    const auto end_record = [&] {
        record.cells << cell;
        records << record;
        record = CsvRecord();
        record.line = line;
        cell.clear();
        after_quote = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote ("b""c" gives b"c) and a single
            // quote closes the cell; separators and line ends here are plain text.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
                after_quote = true;
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote opening after text in the cell, as in ab"c", or after a closed quote marks
            // the record bad, but parsing goes on. Spaces before an opening quote are dropped by
            // clear().
            if (after_quote || !cell.trimmed().isEmpty())
                record.bad_quoting = true;
            quoted = true;
            cell.clear();
        } else if (c == separator) {
            record.cells << cell;
            cell.clear();
            after_quote = false;
        } else if (c == QLatin1Char('\r') && i + 1 < text.size()
            && text[i + 1] == QLatin1Char('\n')) {
            continue;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            ++line;
            end_record();
        } else {
            // After a closed quote only white space may follow until the separator; that space is
            // kept in the cell and trimmed later by the callers.
            if (after_quote && !c.isSpace())
                record.bad_quoting = true;
            cell += c;
        }
    }
    // Text that ends inside quotes marks the last record bad. The final record is emitted only
    // when something is pending, so a trailing line end adds no empty record.
    if (quoted)
        record.bad_quoting = true;
    if (quoted || !cell.isEmpty() || !record.cells.isEmpty())
        end_record();
    return records;
}

bool is_blank(const CsvRecord &record)
{
    return std::all_of(record.cells.cbegin(), record.cells.cend(),
        [](const QString &cell) { return cell.trimmed().isEmpty(); });
}

// The header's separator: the one that makes an "ip" column; else the one the header
// line uses more; a comma on a tie.
QChar csv_separator(const QString &text)
{
    // The header is the first line that is not blank. Lines are split on LF only; a CR left at the
    // end is removed by the trims.
    QString header;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        header = line;
        if (!line.trimmed().isEmpty())
            break; // blank lines before the header are skipped like blank rows
    }
    // Quotes are stripped and case is ignored, so IP or "ip" names the column.
    const auto names_ip = [&](QChar separator) {
        for (const QString &name : header.split(separator))
            if (name.trimmed().remove(QLatin1Char('"')).compare(KEY_IP, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    const bool comma = names_ip(QLatin1Char(','));
    const bool semicolon = names_ip(QLatin1Char(';'));
    // If only one reading gives an ip column, it wins. Example: ip;mask,gateway split on ';'
    // yields ip, but split on ',' yields ip;mask, so ';' is chosen. Otherwise the more frequent
    // character decides.
    if (comma != semicolon)
        return semicolon ? QLatin1Char(';') : QLatin1Char(',');
    return header.count(QLatin1Char(';')) > header.count(QLatin1Char(',')) ? QLatin1Char(';')
                                                                           : QLatin1Char(',');
}

AddressPlan parse_csv(const QString &text)
{
    // The separator is decided once, from the header, and applies to every record.
    QVector<CsvRecord> records = csv_records(text, csv_separator(text));
    // Blank lines before the header are no part of the plan.
    while (!records.isEmpty() && is_blank(records.first()))
        records.removeFirst();
    if (records.isEmpty())
        return fatal(problem(PlanProblemKind::NotAPlan, 0, QStringLiteral("no header line")));
    const CsvRecord header = records.takeFirst();
    if (header.bad_quoting)
        return fatal(problem(
            PlanProblemKind::NotAPlan, header.line, QStringLiteral("the header's quoting")));

    AddressPlan plan;
    QStringList keys; // by column; empty: a column without a name, which must stay empty
    QSet<QString> seen;
    for (const QString &cell : header.cells) {
        // Keys are trimmed and lowercased, so IP and Ip match. UnknownKey keeps the cell as
        // written, DuplicateKey the lowered form. seen also takes unknown keys, so a repeated
        // unknown name is reported as unknown each time.
        const QString key = cell.trimmed().toLower();
        keys << key;
        if (key.isEmpty())
            continue;
        if (!plan_keys().contains(key))
            plan.problems << problem(PlanProblemKind::UnknownKey, header.line, cell.trimmed());
        else if (seen.contains(key))
            plan.problems << problem(PlanProblemKind::DuplicateKey, header.line, key);
        seen.insert(key);
    }
    // prepend puts NoIpColumn ahead of the key problems. Any header problem ends the parse before
    // a row is read.
    if (!seen.contains(KEY_IP))
        plan.problems.prepend(problem(PlanProblemKind::NoIpColumn, header.line));
    if (!plan.problems.isEmpty())
        return plan;

    for (const CsvRecord &record : qAsConst(records)) {
        if (is_blank(record))
            continue; // spreadsheets save empty rows as separators only
        if (record.bad_quoting) {
            plan.problems << unreadable(record.line, PlanLineFault::BadQuoting);
            continue;
        }
        Values values;
        bool extra = false;
        // Columns beyond the header get an empty key from value() and count as unnamed. A
        // non-empty cell there, or in a column whose header is blank, makes the line ExtraCells;
        // missing trailing cells just leave keys not given.
        for (int column = 0; column < record.cells.size(); ++column) {
            const QString value = record.cells[column].trimmed();
            const QString key = keys.value(column);
            if (key.isEmpty()) {
                extra = extra || !value.isEmpty();
                continue;
            }
            values.insert(key, value);
        }
        if (extra)
            plan.problems << unreadable(record.line, PlanLineFault::ExtraCells);
        else
            add_row(plan, values, record.line);
    }
    if (plan.rows.isEmpty() && plan.problems.isEmpty())
        plan.problems << problem(PlanProblemKind::NoRows, 0);
    return plan;
}

// --- JSON ---

// The line each element of the top-level array opens on, in order.
QVector<int> element_lines(const QByteArray &json)
{
    QVector<int> lines;
    int depth = 0;
    int line = 1;
    bool in_string = false;
    bool escaped = false;
    bool element_next = false;
    for (const char c : json) {
        if (c == '\n')
            ++line;
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (depth == 1 && element_next && !space && c != ']') {
            lines << line;
            element_next = false;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            element_next = depth == 1;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 1) {
            element_next = true;
        }
    }
    return lines;
}

// Whole and within the integers a double holds exactly, so the cast to qint64 is defined.
bool is_whole_number(double value)
{
    // Beyond 2^53 a double cannot hold every integer. So 8080.0 passes and becomes "8080", while
    // 1.5 and 1e20 fail.
    constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53
    return std::fabs(value) <= EXACT_LIMIT && value == std::floor(value);
}

int line_at(const QByteArray &bytes, int offset)
{
    // error.offset counts bytes, so the line is one more than the number of line ends before it.
    return int(bytes.left(offset).count('\n')) + 1;
}

AddressPlan parse_json(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return fatal(
            problem(PlanProblemKind::NotAPlan, line_at(json, error.offset), error.errorString()));
    if (!doc.isArray())
        return fatal(problem(
            PlanProblemKind::NotAPlan, 1, QStringLiteral("a JSON plan is an array of objects")));
    const QJsonArray array = doc.array();
    // lines is matched to the array by index; if the scan found fewer elements, lines.value falls
    // back to index + 1.
    const QVector<int> lines = element_lines(json);
    AddressPlan plan;
    QSet<QString> unknown;
    // First pass: each key outside plan_keys() is reported once, at the first element that uses
    // it, and any unknown key stops the parse before rows are read. Keys must match exactly here,
    // while CSV headers are lowercased. Elements that are not objects give an empty object here
    // and are reported in the second pass.
    for (int index = 0; index < array.size(); ++index) {
        const QJsonObject object = array[index].toObject();
        const int line = lines.value(index, index + 1);
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!plan_keys().contains(it.key()) && !unknown.contains(it.key())) {
                unknown.insert(it.key());
                plan.problems << problem(PlanProblemKind::UnknownKey, line, it.key());
            }
        }
    }
    if (!plan.problems.isEmpty())
        return plan;
    for (int index = 0; index < array.size(); ++index) {
        const int line = lines.value(index, index + 1);
        if (!array[index].isObject()) {
            plan.problems << unreadable(line, PlanLineFault::NotAnObject);
            continue;
        }
        const QJsonObject object = array[index].toObject();
        Values values;
        std::optional<QString> not_text;
        // Strings are trimmed as in CSV, and a whole number becomes decimal text. null counts as
        // not given. Anything else (a boolean, a fraction, an array, an object) makes the line
        // NotText, naming that key, and the line gives no row.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QJsonValue value = it.value();
            if (value.isString()) {
                values.insert(it.key(), value.toString().trimmed());
            } else if (value.isDouble() && is_whole_number(value.toDouble())) {
                // A port or a serial number written as a number.
                values.insert(it.key(), QString::number(qint64(value.toDouble())));
            } else if (!value.isNull()) {
                not_text = it.key();
                break;
            }
        }
        if (not_text)
            plan.problems << unreadable(line, PlanLineFault::NotText, *not_text);
        else
            add_row(plan, values, line);
    }
    if (plan.rows.isEmpty() && plan.problems.isEmpty())
        plan.problems << problem(PlanProblemKind::NoRows, 0);
    return plan;
}
} // namespace

const QStringList &plan_keys()
{
    // The accepted keys, all lowercase: CSV headers are lowercased to match, and JSON keys must
    // match them exactly.
    static const QStringList keys = { KEY_SERIAL, KEY_MAC, KEY_IP, KEY_MASK, KEY_GATEWAY,
        KEY_REMOTE_IP, KEY_REMOTE_UDP_PORT, KEY_LABEL };
    return keys;
}

AddressPlan parse_address_plan(const QByteArray &bytes)
{
    // The byte order mark is removed before either reader runs, so both see the text from its
    // first real character.
    const QByteArray body = bytes.startsWith(UTF8_BOM) ? bytes.mid(UTF8_BOM.size()) : bytes;
    // A NUL byte anywhere rejects the whole file before any decoding.
    if (body.contains('\0'))
        return fatal(problem(PlanProblemKind::NotAPlan, 0, QStringLiteral("binary data")));
    const QByteArray start = body.trimmed().left(1);
    if (start.isEmpty())
        return fatal(problem(PlanProblemKind::NotAPlan, 0, QStringLiteral("an empty file")));
    // A leading '{' also goes to JSON, so a single object is reported as not being an array
    // instead of being read as CSV.
    if (start == "[" || start == "{")
        return parse_json(body);
    return parse_csv(QString::fromUtf8(body));
}
