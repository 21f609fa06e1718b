/*
 * Prints the provisioning record as CSV or JSON on standard output. The command checks --format
 * and --since before it reaches the record, then resolves the record's location and reads every
 * row. When --since is given, it keeps only the rows whose stored time parses and is at or after
 * that moment. Bad options end with EXIT_USAGE, and a record that cannot be read ends with
 * EXIT_NETWORK. Ctrl-C is not watched here.
 */
#include "cli/record_command.h"

#include "cli/cli_common.h"
#include "record/provisioning_record.h"
#include "record/record_export.h"

#include <QDateTime>

namespace {
const QString COMMAND = QStringLiteral("record");

// An ISO date (local midnight) or date-time (local unless it names its zone).
std::optional<QDateTime> parse_since(const QString &text)
{
    // QDate reads the first ten characters only, so a date-time would pass as its date.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // "2026-12-16" is ten characters and ends here. "2026-12-16T14:00" also gives a valid date but
    // fails the length test, so it goes on to the date-time parsers.
    if (date.isValid() && text.size() == 10)
        return QDateTime(date, QTime(0, 0));
    // ISODateWithMs is tried first, and plain ISODate only when that fails.
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}
} // namespace

int record_command(const QStringList &args, InterruptNotifier &)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the provisioning record, oldest row first: every unit the window or this "
        "program changed or tried to change."));
    parser.addOption(QCommandLineOption(QStringLiteral("format"),
        QStringLiteral("csv (default; UTF-8 with a byte order mark, CRLF) or json."),
        QStringLiteral("FORMAT"), QStringLiteral("csv")));
    parser.addOption(QCommandLineOption(QStringLiteral("since"),
        QStringLiteral("Only rows from this moment on: an ISO date (2026-12-16, local "
                       "midnight) or date-time (2026-12-16T14:00, local unless it ends in Z "
                       "or an offset)."),
        QStringLiteral("DATE")));
    add_record_option(parser);
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    const QString format = parser.value(QStringLiteral("format"));
    if (format != QLatin1String("csv") && format != QLatin1String("json"))
        return usage_error(COMMAND, QStringLiteral("--format must be csv or json"));
    std::optional<QDateTime> since;
    if (parser.isSet(QStringLiteral("since"))) {
        // Trimming comes first, so " 2026-12-16" still passes the ten-character test in
        // parse_since.
        since = parse_since(parser.value(QStringLiteral("since")).trimmed());
        if (!since)
            return usage_error(COMMAND,
                QStringLiteral("--since: not an ISO date or date-time: ")
                    + parser.value(QStringLiteral("since")));
    }
    const std::optional<RecordLocation> location = record_location_from(parser, COMMAND);
    if (!location)
        return EXIT_USAGE;

    const ProvisioningRecord record(*location);
    QString error;
    std::optional<QVector<RecordRow>> rows = record.rows(&error);
    if (!rows) {
        write_err(QStringLiteral("Record: ") + error);
        return EXIT_NETWORK;
    }
    if (since) {
        const QDateTime from = since->toUTC();
        QVector<RecordRow> kept;
        for (const RecordRow &row : qAsConst(*rows)) {
            const QDateTime time = QDateTime::fromString(row.time, Qt::ISODateWithMs);
            // A row whose time does not parse with ISODateWithMs is dropped, not kept.
            if (time.isValid() && time >= from)
                kept.append(row);
        }
        *rows = kept;
    }
    // The format was already limited to csv or json, so anything other than json is csv.
    write_out(format == QLatin1String("json") ? record_json(*rows) : record_csv(*rows));
    return EXIT_DONE;
}
