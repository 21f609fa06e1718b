#include "cli/set_command.h"

#include "assignment/ip_text.h"
#include "assignment/single_ip_worker.h"
#include "cli/cli_common.h"
#include "cli/discovery_run.h"
#include "cli/interrupt_notifier.h"
#include "cli/terminal.h"
#include "discovery/defaults.h"
#include "discovery/device_list.h"
#include "record/provisioning_record.h"

#include <QEventLoop>

namespace {
const QString COMMAND = QStringLiteral("set");
// Cycles that may pass before the unit sought is given up: a unit answers within ms, a
// second cycle covers a lost reply.
constexpr int LOOKUP_CYCLES = 3;

QString mac_key(const QString &text)
{
    return text.trimmed().toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
}

// "SN0005, AA:BB:CC:DD:EE:FF", or the MAC alone.
QString who(const DeviceInfo &unit)
{
    return unit.serial_number.isEmpty()
        ? unit.mac
        : printable(unit.serial_number) + QStringLiteral(", ") + unit.mac;
}

QString names(const QVector<DeviceInfo> &units)
{
    QStringList out;
    for (const DeviceInfo &u : units)
        out << printable(unit_label(u));
    return out.join(QStringLiteral(", "));
}

struct Lookup
{
    DiscoveryEnd end = DiscoveryEnd::Done;
    QString error;
    // Every unit heard in any cycle of the lookup, online: the refusals count a unit
    // heard once as one that may answer.
    DeviceList heard;
};

// Runs discovery until a cycle has heard what `found` looks for, or LOOKUP_CYCLES passed.
Lookup look_up(const QString &subnet, const std::function<bool(const DeviceMap &)> &found,
    InterruptNotifier &interrupts)
{
    Lookup lookup;
    DiscoveryRun run;
    run.subnet = subnet;
    run.cycles = LOOKUP_CYCLES;
    run.on_cycle = [&](const DeviceMap &cycle) {
        for (const DeviceInfo &info : cycle)
            lookup.heard.add(info);
        return !found(cycle);
    };
    lookup.end = run_discovery(run, interrupts, &lookup.error);
    return lookup;
}

} // namespace

int set_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gives one unit a new address: finds it by discovery (by its present address or its "
        "MAC), asks for confirmation, then reads, rewrites and saves its network "
        "configuration and restarts it. Nothing is written to a unit whose MAC is not the "
        "one found. Log lines on standard error."));
    parser.addOption(QCommandLineOption(
        QStringLiteral("to"), QStringLiteral("The new address."), QStringLiteral("NEW")));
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
    parser.addOption(
        QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask for confirmation.")));
    add_record_option(parser);
    add_verify_options(parser);
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    if (!parser.isSet(QStringLiteral("to")))
        return usage_error(COMMAND, QStringLiteral("--to NEW is needed"));
    const QString new_ip = parser.value(QStringLiteral("to")).trimmed();
    QString address_error;
    if (!parse_ipv4_address(new_ip, &address_error))
        return usage_error(COMMAND, QStringLiteral("--to: ") + address_error);
    const bool by_ip = parser.isSet(QStringLiteral("ip"));
    const bool by_mac = parser.isSet(QStringLiteral("mac"));
    if (by_ip == by_mac)
        return usage_error(COMMAND, QStringLiteral("give either --ip CURRENT or --mac MAC"));
    const QString current_ip = parser.value(QStringLiteral("ip")).trimmed();
    if (by_ip && !parse_ipv4_address(current_ip, &address_error))
        return usage_error(COMMAND, QStringLiteral("--ip: ") + address_error);
    const QString mac = mac_key(parser.value(QStringLiteral("mac")));
    if (by_mac && mac.size() != 17)
        return usage_error(
            COMMAND, QStringLiteral("--mac: six hexadecimal pairs, e.g. 02:00:00:00:00:01"));
    quint16 port = 0;
    if (parser.isSet(QStringLiteral("port"))) {
        bool number = false;
        const int value = parser.value(QStringLiteral("port")).toInt(&number);
        if (!number || value < 1 || value > 65535)
            return usage_error(COMMAND, QStringLiteral("--port must be 1 to 65535"));
        port = quint16(value);
    }
    const bool confirmed = parser.isSet(QStringLiteral("yes"));
    if (!confirmed && !stdin_is_terminal())
        return usage_error(COMMAND, QStringLiteral("no terminal to confirm on: give --yes"));
    const std::optional<RecordLocation> location = record_location_from(parser, COMMAND);
    if (!location)
        return EXIT_USAGE;
    bool verify = true;
    const std::optional<ChangeTimings> timings = verify_timings_from(parser, COMMAND, &verify);
    if (!timings)
        return EXIT_USAGE;
    const QString subnet = subnet_from(parser);
    if (!check_subnet(subnet))
        return EXIT_NETWORK;

    // Discovery first, in both ways: the worker checks the MAC of what answers before it
    // writes, and the MAC comes from here.
    const Lookup lookup = look_up(
        subnet,
        [&](const DeviceMap &cycle) {
            for (const DeviceInfo &info : cycle)
                if (by_mac ? info.mac == mac : info.ip == current_ip)
                    return true;
            return false;
        },
        interrupts);
    if (lookup.end == DiscoveryEnd::Interrupted)
        return EXIT_INTERRUPTED;
    if (lookup.end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + lookup.error);
        return EXIT_NETWORK;
    }
    DeviceInfo unit;
    if (by_mac) {
        if (!lookup.heard.contains(mac)) {
            write_err(QStringLiteral("No unit with MAC ") + mac + QStringLiteral(" answers on ")
                + subnet + QStringLiteral(".x"));
            return EXIT_FAILED;
        }
        unit = lookup.heard.at(lookup.heard.index_of(mac)).info;
        const QVector<DeviceInfo> others = lookup.heard.address_clash(unit, new_ip).sharing;
        if (!others.isEmpty()) {
            write_err(QStringLiteral("Refused: ") + unit.ip + QStringLiteral(" is also used by ")
                + names(others) + QStringLiteral("; a connection there may reach another unit"));
            return EXIT_FAILED;
        }
    } else {
        const QVector<DeviceInfo> there = lookup.heard.online_at(current_ip);
        if (there.isEmpty()) {
            write_err(QStringLiteral("No unit answers at ") + current_ip);
            return EXIT_FAILED;
        }
        if (there.size() > 1) {
            write_err(QStringLiteral("Refused: ") + QString::number(there.size())
                + QStringLiteral(" units answer at ") + current_ip + QStringLiteral(": ")
                + names(there) + QStringLiteral("; choose one with --mac"));
            return EXIT_FAILED;
        }
        unit = there.first();
    }
    if (port == 0)
        port = quint16(unit.tcp_port); // 0: the worker takes the default port

    if (!confirmed) {
        if (const std::optional<int> end
            = confirm_or_exit(QStringLiteral("Change ") + unit.ip + QStringLiteral(" (") + who(unit)
                    + QStringLiteral(") to ") + new_ip + QLatin1Char('?'),
                QStringLiteral("Not changed"), interrupts))
            return *end;
    }

    ProvisioningRecord record(*location);
    SingleIPWorker worker(unit.ip, port, new_ip, unit.mac);
    worker.set_record(&record, QString::fromLatin1(RECORD_PROGRAM_CLI), unit);
    worker.set_timings(*timings);
    worker.set_verification(verify, subnet);
    bool changed = false;
    bool interrupted = false;
    QEventLoop loop;
    {
        QObject context;
        QObject::connect(&worker, &SingleIPWorker::log_entry, &context,
            [](LogKind, const QString &text) { write_err(printable(text)); });
        QObject::connect(
            &worker, &SingleIPWorker::ended, &context, [&](ChangeEnd end, VerifyEnd verification) {
                changed = end == ChangeEnd::Done
                    && (verification == VerifyEnd::Off || verification == VerifyEnd::Verified);
            });
        QObject::connect(&worker, &QThread::finished, &context, [&] { loop.quit(); });
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context, [&](int count) {
            interrupted = true;
            if (count == 1) {
                // The unit is never left half written: the exchange under way ends by itself.
                write_err(QStringLiteral("Interrupted: the change under way finishes first "
                                         "(Ctrl-C again to cut it short)"));
            } else {
                worker.request_stop();
            }
        });
        write_err(QStringLiteral("Setting IP: ") + unit.ip + QStringLiteral(" → ") + new_ip
            + QStringLiteral("  (编号=") + printable(unit.serial_number) + QLatin1Char(')'));
        worker.start();
        loop.exec();
    }
    worker.wait();
    if (interrupted)
        return EXIT_INTERRUPTED;
    return changed ? EXIT_DONE : EXIT_FAILED;
}
