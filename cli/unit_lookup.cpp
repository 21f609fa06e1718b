/*
 * Turns the --ip, --mac, --subnet and --port options into a checked UnitQuery, then runs discovery
 * for up to LOOKUP_CYCLES cycles, gathering every reply into a DeviceList, and picks the one unit
 * the query names. unit_query_from must succeed before find_unit(query) is called; the parser
 * overload chains the two. Each failure writes its message and returns a UnitLookup with no target
 * and the exit code to end with; success returns a target with exit code 0. A unit is refused when
 * another online unit was heard at its address.
 */
#include "cli/unit_lookup.h"

#include "assignment/ip_text.h"
#include "cli/cli_common.h"
#include "cli/discovery_run.h"
#include "cli/terminal.h"
#include "discovery/device_list.h"
#include "protocol/frame.h"

#include <QMap>

#include <algorithm>

namespace {
// Cycles that may pass before the unit sought is given up: a unit answers within ms, a
// second cycle covers a lost reply.
constexpr int LOOKUP_CYCLES = 3;

// Normalises a typed MAC to the list's key form: " aa-bb-cc-dd-ee-ff" becomes "AA:BB:CC:DD:EE:FF".
QString mac_key(const QString &text)
{
    return text.trimmed().toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
}

QString names(const QVector<DeviceInfo> &units)
{
    QStringList out;
    for (const DeviceInfo &u : units)
        out << printable(unit_label(u));
    return out.join(QStringLiteral(", "));
}

UnitLookup ended(int code)
{
    UnitLookup out;
    out.exit_code = code;
    return out;
}
} // namespace

void add_unit_options(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("ip"),
        QStringLiteral("The unit's present address (exactly one unit must answer there)."),
        QStringLiteral("CURRENT")));
    parser.addOption(QCommandLineOption(QStringLiteral("mac"),
        QStringLiteral("The unit's MAC (no other unit may answer at its address)."),
        QStringLiteral("MAC")));
    add_subnet_option(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("port"),
        QStringLiteral("Command port (default: the one the unit announces, else %1).")
            .arg(TCP_DEFAULT_PORT),
        QStringLiteral("P")));
}

std::optional<UnitQuery> unit_query_from(const QCommandLineParser &parser, const QString &command)
{
    const bool by_ip = parser.isSet(QStringLiteral("ip"));
    UnitQuery query;
    query.by_mac = parser.isSet(QStringLiteral("mac"));
    // Both options set, or neither, is a usage error: exactly one must choose the unit.
    if (by_ip == query.by_mac) {
        usage_error(command, QStringLiteral("give either --ip CURRENT or --mac MAC"));
        return std::nullopt;
    }
    query.ip = parser.value(QStringLiteral("ip")).trimmed();
    QString address_error;
    // The address is checked only with --ip; without it the value is the empty string and goes
    // unused.
    if (by_ip && !parse_ipv4_address(query.ip, &address_error)) {
        usage_error(command, QStringLiteral("--ip: ") + address_error);
        return std::nullopt;
    }
    query.mac = mac_key(parser.value(QStringLiteral("mac")));
    // Only the length is tested: six pairs joined by five colons make 17 characters.
    if (query.by_mac && query.mac.size() != 17) {
        usage_error(
            command, QStringLiteral("--mac: six hexadecimal pairs, e.g. 02:00:00:00:00:01"));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("port"))) {
        bool number = false;
        const int value = parser.value(QStringLiteral("port")).toInt(&number);
        if (!number || value < 1 || value > 65535) {
            usage_error(command, QStringLiteral("--port must be 1 to 65535"));
            return std::nullopt;
        }
        query.port = quint16(value);
    }
    query.subnet = subnet_from(parser);
    return query;
}

UnitLookup find_unit(
    const QCommandLineParser &parser, const QString &command, InterruptNotifier &interrupts)
{
    const std::optional<UnitQuery> query = unit_query_from(parser, command);
    return query ? find_unit(*query, interrupts) : ended(EXIT_USAGE);
}

UnitLookup find_unit(const UnitQuery &query, InterruptNotifier &interrupts)
{
    // check_subnet's result decides; a bad subnet ends with EXIT_NETWORK before the discovery run
    // is started.
    if (!check_subnet(query.subnet))
        return ended(EXIT_NETWORK);

    // Every unit heard in any cycle of the lookup, online: the refusals count a unit heard
    // once as one that may answer.
    DeviceList heard;
    DiscoveryRun run;
    run.subnet = query.subnet;
    run.cycles = LOOKUP_CYCLES;
    // Called per cycle with that cycle's replies: every reply is added to heard, and the result is
    // true only while the unit sought is still missing from this cycle.
    run.on_cycle = [&](const DeviceMap &cycle) {
        bool found = false;
        for (const DeviceInfo &info : cycle) {
            heard.add(info);
            found = found || (query.by_mac ? info.mac == query.mac : info.ip == query.ip);
        }
        return !found;
    };
    QString scan_error;
    // An interrupt or a socket failure ends the lookup before the heard units are judged.
    const DiscoveryEnd end = run_discovery(run, interrupts, &scan_error);
    if (end == DiscoveryEnd::Interrupted)
        return ended(EXIT_INTERRUPTED);
    if (end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + scan_error);
        return ended(EXIT_NETWORK);
    }

    UnitTarget target;
    if (query.by_mac) {
        if (!heard.contains(query.mac)) {
            write_err(QStringLiteral("No unit with MAC ") + query.mac
                + QStringLiteral(" answers on ") + query.subnet + QStringLiteral(".x"));
            return ended(EXIT_FAILED);
        }
        // index_of is not -1 here, since contains passed just above.
        target.unit = heard.at(heard.index_of(query.mac)).info;
        // The empty new address only serves the call; just sharing, the other online units at this
        // unit's address, is read.
        const QVector<DeviceInfo> others = heard.address_clash(target.unit, QString()).sharing;
        if (!others.isEmpty()) {
            write_err(QStringLiteral("Refused: ") + target.unit.ip
                + QStringLiteral(" is also used by ") + names(others)
                + QStringLiteral("; a connection there may reach another unit"));
            return ended(EXIT_FAILED);
        }
    } else {
        // With --ip the address must be held by exactly one heard unit: none and several are both
        // failures.
        const QVector<DeviceInfo> there = heard.online_at(query.ip);
        if (there.isEmpty()) {
            write_err(QStringLiteral("No unit answers at ") + query.ip);
            return ended(EXIT_FAILED);
        }
        if (there.size() > 1) {
            write_err(QStringLiteral("Refused: ") + QString::number(there.size())
                + QStringLiteral(" units answer at ") + query.ip + QStringLiteral(": ")
                + names(there) + QStringLiteral("; choose one with --mac"));
            return ended(EXIT_FAILED);
        }
        target.unit = there.first();
    }
    // --port wins over the announced port; for example, no --port and an announced 6001 gives
    // 6001, and an announced 0 leaves 0 for the default.
    target.port = query.port != 0 ? query.port : quint16(target.unit.tcp_port);
    UnitLookup out;
    out.target = target;
    return out;
}
