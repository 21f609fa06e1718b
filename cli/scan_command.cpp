/*
 * Runs discovery cycles and reports the units heard, or, with --watch, prints each change as it
 * happens. Every option is checked before any traffic: the allowed formats depend on --watch,
 * --cycles must be at least 1 and is refused with --watch, and the record location and subnet must
 * be valid. Both modes give run_discovery a DiscoveryRun with two callbacks. on_found gets each
 * newly reported unit and on_cycle gets the map at each cycle's end, and a DeviceList gathers
 * both. In the one-shot mode, the list's order of first hearing sets the output order and each
 * unit's cycle count.
 */
#include "cli/scan_command.h"

#include "cli/cli_common.h"
#include "cli/device_output.h"
#include "cli/discovery_run.h"
#include "discovery/defaults.h"
#include "discovery/device_list.h"

namespace {
const QString COMMAND = QStringLiteral("scan");

// Prints every change of the segment as it happens; ends only by Ctrl-C or a network error.
DiscoveryEnd watch(const QString &subnet, bool json, InterruptNotifier &interrupts, QString *error)
{
    DeviceList units;
    DiscoveryRun run;
    run.subnet = subnet;
    // A count of zero is used for the watch, which ends only on Ctrl-C or a network error.
    run.cycles = 0;
    // A "new" line is printed at once, and the unit is added so that later cycles can be compared
    // against it.
    run.on_found = [&](const DeviceInfo &info) {
        units.add(info);
        write_out(watch_line(QStringLiteral("new"), info, QString(), json));
    };
    run.on_cycle = [&](const DeviceMap &cycle) {
        // One change can give two lines: online or offline first, then address when the address
        // moved. The address line carries the old address.
        for (const DeviceChange &change : units.end_cycle(cycle).changes) {
            const ListedDevice &unit = units.at(change.index);
            if (change.online_changed)
                write_out(
                    watch_line(unit.online ? QStringLiteral("online") : QStringLiteral("offline"),
                        unit.info, QString(), json));
            if (!change.old_ip.isEmpty())
                write_out(watch_line(QStringLiteral("address"), unit.info, change.old_ip, json));
        }
        return true;
    };
    return run_discovery(run, interrupts, error);
}
} // namespace

int scan_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Finds the units on the segment and prints each unit heard once (data on standard "
        "output, messages on standard error). With --watch, prints one line per change "
        "(new, online, offline, address) until Ctrl-C."));
    add_subnet_option(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("cycles"),
        QStringLiteral("Discovery cycles to run (default 1; about 0.9 s each, %1 s apart).")
            .arg(SCAN_INTERVAL_S),
        QStringLiteral("N"), QStringLiteral("1")));
    parser.addOption(QCommandLineOption(QStringLiteral("format"),
        QStringLiteral("table (default), json or csv; with --watch table or json (one object "
                       "a line)."),
        QStringLiteral("FORMAT"), QStringLiteral("table")));
    parser.addOption(
        QCommandLineOption(QStringLiteral("watch"), QStringLiteral("Print changes until Ctrl-C.")));
    add_record_option(parser);
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    const bool watching = parser.isSet(QStringLiteral("watch"));
    const QString format = parser.value(QStringLiteral("format"));
    // --watch allows only table and json; csv is refused with it.
    const QStringList formats = watching
        ? QStringList { QStringLiteral("table"), QStringLiteral("json") }
        : QStringList { QStringLiteral("table"), QStringLiteral("json"), QStringLiteral("csv") };
    if (!formats.contains(format))
        return usage_error(COMMAND,
            QStringLiteral("--format must be one of ") + formats.join(QStringLiteral(", ")));
    bool number = false;
    // The default is "1", so --cycles left out passes this check even with --watch.
    const int cycles = parser.value(QStringLiteral("cycles")).toInt(&number);
    if (!number || cycles < 1)
        return usage_error(COMMAND, QStringLiteral("--cycles must be a whole number from 1"));
    // isSet tells an explicit --cycles from the default, so --watch alone is accepted.
    if (watching && parser.isSet(QStringLiteral("cycles")))
        return usage_error(COMMAND, QStringLiteral("--watch runs until Ctrl-C; no --cycles"));
    // The location is only checked here; a bad record option ends with EXIT_USAGE before any
    // traffic.
    if (!record_location_from(parser, COMMAND))
        return EXIT_USAGE;
    const QString subnet = subnet_from(parser);
    // An unusable subnet ends with EXIT_NETWORK, not EXIT_USAGE.
    if (!check_subnet(subnet))
        return EXIT_NETWORK;

    QString error;
    if (watching) {
        const DiscoveryEnd end = watch(subnet, format == QLatin1String("json"), interrupts, &error);
        if (end == DiscoveryEnd::NetworkError) {
            write_err(QStringLiteral("Scan error: ") + error);
            return EXIT_NETWORK;
        }
        // Any end of the watch other than a network error is treated as Ctrl-C.
        return EXIT_INTERRUPTED;
    }

    // A cycle's map is ordered by MAC; the order heard comes from the first reports.
    DeviceList heard;
    DiscoveryRun run;
    run.subnet = subnet;
    run.cycles = cycles;
    run.on_found = [&](const DeviceInfo &info) {
        heard.add(info);
    };
    run.on_cycle = [&](const DeviceMap &cycle) {
        heard.end_cycle(cycle);
        return true;
    };
    const DiscoveryEnd end = run_discovery(run, interrupts, &error);
    QVector<HeardUnit> units; // in the order first heard
    // The units are collected before the error check, but on a network error they are not printed.
    for (int i = 0; i < heard.size(); ++i)
        units.append(HeardUnit { heard.at(i).info, heard.at(i).cycles_heard });
    if (end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + error);
        return EXIT_NETWORK;
    }
    // json and csv are written even with no units; the table is skipped when empty.
    if (format == QLatin1String("json"))
        write_out(units_json(units));
    else if (format == QLatin1String("csv"))
        write_out(units_csv(units));
    else if (!units.isEmpty())
        write_out(units_table(units));
    // The count goes to standard error in every format, so standard output holds data only.
    write_err(QString::number(units.size()) + QStringLiteral(" unit(s) heard"));
    if (end == DiscoveryEnd::Interrupted)
        return EXIT_INTERRUPTED;
    // Ctrl-C takes precedence over the count. For example, three cycles with nothing heard print
    // "0 unit(s) heard" and end with EXIT_FAILED.
    return units.isEmpty() ? EXIT_FAILED : EXIT_DONE;
}
