/*
 * Runs the get command: it parses --format and the unit options, finds the unit with find_unit,
 * reads its record with read_unit_record_run and prints it to standard output as a padded table or
 * indented JSON. Each failure returns its own exit code before anything reaches standard output,
 * so a pipe receives either the whole record or nothing.
 */
#include "cli/get_command.h"

#include "assignment/net_config_fields.h"
#include "cli/cli_common.h"
#include "cli/unit_lookup.h"
#include "cli/unit_read_run.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The command word, used in usage errors and in the help usage line.
const QString COMMAND = QStringLiteral("get");

// "address            10.10.10.11", the names padded to the longest.
QByteArray record_table(const NetConfig &config)
{
    // The longest label is measured first, so every value starts in the same column, two spaces
    // after it.
    int width = 0;
    for (NetField field : net_fields())
        width = qMax(width, net_field_label(field).size());
    QByteArray out;
    for (NetField field : net_fields())
        out += (net_field_label(field).leftJustified(width + 2) + net_field_text(config, field))
                   .toUtf8()
            + '\n';
    return out;
}

// The NetConfig field names as keys; ports and flags as numbers.
QByteArray record_json(const NetConfig &config)
{
    QJsonObject object;
    for (NetField field : net_fields()) {
        const QString text = net_field_text(config, field);
        // Number fields are stored as JSON integers; toInt gives 0 for a text that is not a
        // number.
        if (net_field_is_number(field))
            object.insert(net_field_key(field), text.toInt());
        else
            object.insert(net_field_key(field), text);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
} // namespace

int get_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints one unit's whole network record: finds it by discovery (by its present "
        "address or its MAC), reads the record over its command port and checks that the "
        "MAC that answers is the one found. Nothing is written."));
    add_unit_options(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("format"),
        QStringLiteral("table (default) or json (keys: the record's field names)."),
        QStringLiteral("F")));
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;
    // The option has no default value of its own, so an unset --format falls back to table here.
    const QString format = parser.isSet(QStringLiteral("format"))
        ? parser.value(QStringLiteral("format"))
        : QStringLiteral("table");
    if (format != QLatin1String("table") && format != QLatin1String("json"))
        return usage_error(COMMAND, QStringLiteral("--format must be table or json"));

    const UnitLookup lookup = find_unit(parser, COMMAND, interrupts);
    // find_unit has already written any message; its exit code ends the command.
    if (!lookup.target)
        return lookup.exit_code;
    const UnitReadResult result = read_unit_record_run(*lookup.target, interrupts);
    // A Ctrl-C during the read ends with EXIT_INTERRUPTED and no failure text.
    if (result.status == UnitReadStatus::Stopped)
        return EXIT_INTERRUPTED;
    // Every other status that is not Read writes its failure text to standard error and ends with
    // EXIT_FAILED.
    if (result.status != UnitReadStatus::Read) {
        write_err(unit_read_failure_text(result));
        return EXIT_FAILED;
    }
    write_out(
        format == QLatin1String("json") ? record_json(result.config) : record_table(result.config));
    return EXIT_DONE;
}
