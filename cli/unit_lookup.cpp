#include "cli/unit_lookup.h"

#include "assignment/ip_text.h"
#include "cli/cli_common.h"
#include "cli/discovery_run.h"
#include "cli/terminal.h"

#include <QMap>

#include <algorithm>

namespace {
// Cycles that may pass before the unit sought is given up: a unit answers within ms, a
// second cycle covers a lost reply.
constexpr int LOOKUP_CYCLES = 3;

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

QVector<DeviceInfo> units_at(
    const QMap<QString, DeviceInfo> &heard, const QString &ip, const QString &except_mac)
{
    QVector<DeviceInfo> out;
    for (const DeviceInfo &info : heard)
        if (info.ip == ip && info.mac != except_mac)
            out << info;
    return out;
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
        QStringLiteral("Command port (default: the one the unit announces, else 6000)."),
        QStringLiteral("P")));
}

UnitLookup find_unit(
    const QCommandLineParser &parser, const QString &command, InterruptNotifier &interrupts)
{
    const bool by_ip = parser.isSet(QStringLiteral("ip"));
    const bool by_mac = parser.isSet(QStringLiteral("mac"));
    if (by_ip == by_mac)
        return ended(usage_error(command, QStringLiteral("give either --ip CURRENT or --mac MAC")));
    const QString current_ip = parser.value(QStringLiteral("ip")).trimmed();
    QString address_error;
    if (by_ip && !parse_ipv4_address(current_ip, &address_error))
        return ended(usage_error(command, QStringLiteral("--ip: ") + address_error));
    const QString mac = mac_key(parser.value(QStringLiteral("mac")));
    if (by_mac && mac.size() != 17)
        return ended(usage_error(
            command, QStringLiteral("--mac: six hexadecimal pairs, e.g. 02:00:00:00:00:01")));
    quint16 port = 0;
    if (parser.isSet(QStringLiteral("port"))) {
        bool number = false;
        const int value = parser.value(QStringLiteral("port")).toInt(&number);
        if (!number || value < 1 || value > 65535)
            return ended(usage_error(command, QStringLiteral("--port must be 1 to 65535")));
        port = quint16(value);
    }
    const QString subnet = subnet_from(parser);
    if (!check_subnet(subnet))
        return ended(EXIT_NETWORK);

    QMap<QString, DeviceInfo> heard; // by MAC, as last heard
    DiscoveryRun run;
    run.subnet = subnet;
    run.cycles = LOOKUP_CYCLES;
    run.on_cycle = [&](const DeviceMap &cycle) {
        bool found = false;
        for (const DeviceInfo &info : cycle) {
            heard.insert(info.mac, info);
            found = found || (by_mac ? info.mac == mac : info.ip == current_ip);
        }
        return !found;
    };
    QString scan_error;
    const DiscoveryEnd end = run_discovery(run, interrupts, &scan_error);
    if (end == DiscoveryEnd::Interrupted)
        return ended(EXIT_INTERRUPTED);
    if (end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + scan_error);
        return ended(EXIT_NETWORK);
    }

    UnitTarget target;
    if (by_mac) {
        if (!heard.contains(mac)) {
            write_err(QStringLiteral("No unit with MAC ") + mac + QStringLiteral(" answers on ")
                + subnet + QStringLiteral(".x"));
            return ended(EXIT_FAILED);
        }
        target.unit = heard.value(mac);
        const QVector<DeviceInfo> others = units_at(heard, target.unit.ip, mac);
        if (!others.isEmpty()) {
            write_err(QStringLiteral("Refused: ") + target.unit.ip
                + QStringLiteral(" is also used by ") + names(others)
                + QStringLiteral("; a connection there may reach another unit"));
            return ended(EXIT_FAILED);
        }
    } else {
        const QVector<DeviceInfo> there = units_at(heard, current_ip, QString());
        if (there.isEmpty()) {
            write_err(QStringLiteral("No unit answers at ") + current_ip);
            return ended(EXIT_FAILED);
        }
        if (there.size() > 1) {
            write_err(QStringLiteral("Refused: ") + QString::number(there.size())
                + QStringLiteral(" units answer at ") + current_ip + QStringLiteral(": ")
                + names(there) + QStringLiteral("; choose one with --mac"));
            return ended(EXIT_FAILED);
        }
        target.unit = there.first();
    }
    target.port = port != 0 ? port : quint16(target.unit.tcp_port);
    UnitLookup out;
    out.target = target;
    return out;
}
