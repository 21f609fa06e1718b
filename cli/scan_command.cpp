#include "cli/scan_command.h"

#include "cli/cli_common.h"
#include "cli/device_output.h"
#include "cli/discovery_run.h"

#include <QMap>

namespace {
const QString COMMAND = QStringLiteral("scan");

struct WatchedUnit
{
    DeviceInfo info;
    bool online = true;
};

// Prints every change of the segment as it happens; ends only by Ctrl-C or a network error.
DiscoveryEnd watch(const QString &subnet, bool json, InterruptNotifier &interrupts, QString *error)
{
    QMap<QString, WatchedUnit> units;
    DiscoveryRun run;
    run.subnet = subnet;
    run.cycles = 0;
    run.on_found = [&](const DeviceInfo &info) {
        units.insert(info.mac, WatchedUnit { info, true });
        write_out(watch_line(QStringLiteral("new"), info, QString(), json));
    };
    run.on_cycle = [&](const DeviceMap &cycle) {
        for (auto it = units.begin(); it != units.end(); ++it) {
            WatchedUnit &unit = it.value();
            const auto heard = cycle.constFind(it.key());
            if (heard == cycle.cend()) {
                if (unit.online) {
                    unit.online = false;
                    write_out(watch_line(QStringLiteral("offline"), unit.info, QString(), json));
                }
                continue;
            }
            const QString old_ip = unit.info.ip;
            unit.info = heard.value();
            if (!unit.online) {
                unit.online = true;
                write_out(watch_line(QStringLiteral("online"), unit.info, QString(), json));
            }
            if (unit.info.ip != old_ip)
                write_out(watch_line(QStringLiteral("address"), unit.info, old_ip, json));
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
        QStringLiteral("Discovery cycles to run (default 1; about 0.9 s each, 0.8 s apart)."),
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
    const QStringList formats = watching
        ? QStringList { QStringLiteral("table"), QStringLiteral("json") }
        : QStringList { QStringLiteral("table"), QStringLiteral("json"), QStringLiteral("csv") };
    if (!formats.contains(format))
        return usage_error(COMMAND,
            QStringLiteral("--format must be one of ") + formats.join(QStringLiteral(", ")));
    bool number = false;
    const int cycles = parser.value(QStringLiteral("cycles")).toInt(&number);
    if (!number || cycles < 1)
        return usage_error(COMMAND, QStringLiteral("--cycles must be a whole number from 1"));
    if (watching && parser.isSet(QStringLiteral("cycles")))
        return usage_error(COMMAND, QStringLiteral("--watch runs until Ctrl-C; no --cycles"));
    if (!record_location_from(parser, COMMAND))
        return EXIT_USAGE;
    const QString subnet = subnet_from(parser);
    if (!check_subnet(subnet))
        return EXIT_NETWORK;

    QString error;
    if (watching) {
        const DiscoveryEnd end = watch(subnet, format == QLatin1String("json"), interrupts, &error);
        if (end == DiscoveryEnd::NetworkError) {
            write_err(QStringLiteral("Scan error: ") + error);
            return EXIT_NETWORK;
        }
        return EXIT_INTERRUPTED;
    }

    QVector<HeardUnit> units; // in the order first heard
    QMap<QString, int> index_of;
    DiscoveryRun run;
    run.subnet = subnet;
    run.cycles = cycles;
    const auto unit_of = [&](const DeviceInfo &info) -> HeardUnit & {
        if (!index_of.contains(info.mac)) {
            units.append(HeardUnit { info, 0 });
            index_of.insert(info.mac, units.size() - 1);
        }
        return units[index_of.value(info.mac)];
    };
    // A cycle's map is ordered by MAC; the order heard comes from the first reports.
    run.on_found = [&](const DeviceInfo &info) {
        unit_of(info);
    };
    run.on_cycle = [&](const DeviceMap &cycle) {
        for (const DeviceInfo &info : cycle) {
            HeardUnit &unit = unit_of(info);
            unit.info = info;
            ++unit.cycles_seen;
        }
        return true;
    };
    const DiscoveryEnd end = run_discovery(run, interrupts, &error);
    if (end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + error);
        return EXIT_NETWORK;
    }
    if (format == QLatin1String("json"))
        write_out(units_json(units));
    else if (format == QLatin1String("csv"))
        write_out(units_csv(units));
    else if (!units.isEmpty())
        write_out(units_table(units));
    write_err(QString::number(units.size()) + QStringLiteral(" unit(s) heard"));
    if (end == DiscoveryEnd::Interrupted)
        return EXIT_INTERRUPTED;
    return units.isEmpty() ? EXIT_FAILED : EXIT_DONE;
}
