/*
 * Gives one unit a new address or new settings through a SingleIPWorker running on its own thread.
 * The steps run in a fixed order. Options are parsed into an optional SettingsEdit, and --to and
 * edit_reason are checked without traffic. The unit query and change options are then resolved,
 * and discovery finds the unit's present IP, MAC and port. Unless the change is already confirmed,
 * the operator is asked. The worker then gets the record, timings, verification and an optional
 * configure, and runs while a local QEventLoop waits for its thread to finish. An interruption
 * takes precedence over the outcome when the exit code is chosen.
 */
#include "cli/set_command.h"

#include "assignment/change_texts.h"
#include "assignment/ip_text.h"
#include "assignment/single_ip_worker.h"
#include "cli/cli_common.h"
#include "cli/interrupt_notifier.h"
#include "cli/terminal.h"
#include "cli/unit_lookup.h"
#include "record/provisioning_record.h"

#include <QEventLoop>

namespace {
const QString COMMAND = QStringLiteral("set");
const QString TO = QStringLiteral("to");
const QString MASK = QStringLiteral("mask");
const QString GATEWAY = QStringLiteral("gateway");
const QString REMOTE_IP = QStringLiteral("remote-ip");
const QString REMOTE_PORT = QStringLiteral("remote-port");
// Matched case-insensitively for --gateway; an empty value is also shown as this word in the
// question.
const QString NO_GATEWAY = QStringLiteral("none");

void add_setting_options(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(TO,
        QStringLiteral("The new address. Alone, the gateway becomes its x.x.x.1 as in the "
                       "window's single change; with any setting below, the unit's other "
                       "fields stay as read, as in the window's Unit Settings."),
        QStringLiteral("NEW")));
    parser.addOption(QCommandLineOption(MASK,
        QStringLiteral("The new mask (contiguous); the broadcast address follows it."),
        QStringLiteral("MASK")));
    parser.addOption(QCommandLineOption(GATEWAY,
        QStringLiteral("The new gateway, inside the unit's network; none (or 0.0.0.0) for "
                       "no gateway."),
        QStringLiteral("GW")));
    parser.addOption(QCommandLineOption(REMOTE_IP,
        QStringLiteral("The remote address: where the unit's record says it sends to."),
        QStringLiteral("IP")));
    parser.addOption(QCommandLineOption(
        REMOTE_PORT, QStringLiteral("The remote UDP port (1 to 65535)."), QStringLiteral("PORT")));
}

// The settings given besides --to, as the Unit Settings dialog would have them typed;
// nothing when none is given (--to alone readdresses).
std::optional<SettingsEdit> settings_from(const QCommandLineParser &parser)
{
    // An option that was not given becomes nullopt, so an absent option differs from one given an
    // empty value.
    const auto value = [&parser](const QString &name) -> std::optional<QString> {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    };
    SettingsEdit edit { value(TO), value(MASK), value(GATEWAY), value(REMOTE_IP),
        value(REMOTE_PORT) };
    if (!edit.subnet && !edit.gateway && !edit.remote_ip && !edit.remote_udp_port)
        return std::nullopt;
    if (edit.gateway && edit.gateway->trimmed().compare(NO_GATEWAY, Qt::CaseInsensitive) == 0)
        edit.gateway = QString(); // "no gateway", written as 0.0.0.0
    return edit;
}

// "mask → 255.255.0.0, remote address → 10.10.10.2": the values given, for the question
// (the unit's own are known only once it is read).
QString requested_text(const SettingsEdit &edit)
{
    const std::pair<NetField, std::optional<QString>> given[] = {
        { NetField::LocalIp, edit.local_ip },
        { NetField::Subnet, edit.subnet },
        { NetField::Gateway, edit.gateway },
        { NetField::RemoteIp, edit.remote_ip },
        { NetField::RemoteUdpPort, edit.remote_udp_port },
    };
    QStringList parts;
    for (const auto &field : given) {
        if (!field.second)
            continue;
        const QString typed = field.second->trimmed();
        // Values are trimmed and passed through printable so that typed control characters never
        // reach the terminal. An empty value reads as "none".
        parts << net_field_label(field.first) + QStringLiteral(" → ")
                + (typed.isEmpty() ? NO_GATEWAY : printable(typed));
    }
    return parts.join(QStringLiteral(", "));
}
// "SN0005, AA:BB:CC:DD:EE:FF", or the MAC alone.
QString who(const DeviceInfo &unit)
{
    // Only the serial number passes through printable; the MAC is used as found.
    return unit.serial_number.isEmpty()
        ? unit.mac
        : printable(unit.serial_number) + QStringLiteral(", ") + unit.mac;
}
} // namespace

int set_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gives one unit a new address or other settings: finds it by discovery (by its "
        "present address or its MAC), asks for confirmation, then reads, rewrites and saves "
        "its network configuration and restarts it. Nothing is written to a unit whose MAC "
        "is not the one found. Bad values are refused before any unit is reached (exit 2); "
        "a setting that does not fit the unit's record (e.g. --gateway outside its network) "
        "fails the change before anything is written. Log lines on standard error."));
    add_setting_options(parser);
    add_unit_options(parser);
    add_change_options(parser);
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    const std::optional<SettingsEdit> settings = settings_from(parser);
    // Either --to alone or at least one other setting is required.
    if (!parser.isSet(TO) && !settings)
        return usage_error(COMMAND,
            QStringLiteral("--to NEW or a setting (--mask, --gateway, --remote-ip, "
                           "--remote-port) is needed"));
    // This is empty when --to is absent; it is filled from the unit found further down.
    QString new_ip = parser.value(TO).trimmed();
    QString address_error;
    if (parser.isSet(TO) && !parse_ipv4_address(new_ip, &address_error))
        return usage_error(COMMAND, QStringLiteral("--to: ") + address_error);
    // What can be told wrong without the unit's record, before any traffic.
    if (settings) {
        if (const std::optional<QString> why = edit_reason(*settings))
            return usage_error(COMMAND, *why);
    }
    const std::optional<UnitQuery> query = unit_query_from(parser, COMMAND);
    if (!query)
        return EXIT_USAGE;
    const std::optional<ChangeOptions> change = change_options_from(parser, COMMAND);
    if (!change)
        return EXIT_USAGE;
    // Discovery first, in both ways: the worker checks the MAC of what answers before it
    // writes, and the MAC comes from here.
    const UnitLookup lookup = find_unit(*query, interrupts);
    // A lookup that found no unit ends with the lookup's own exit code.
    if (!lookup.target)
        return lookup.exit_code;
    const DeviceInfo &unit = lookup.target->unit;
    const quint16 port = lookup.target->port; // 0: the worker takes the default port
    const QString &subnet = query->subnet;
    if (new_ip.isEmpty())
        new_ip = unit.ip; // verified where it is

    if (!change->confirmed) {
        const QString what = settings ? QStringLiteral("): ") + requested_text(*settings)
                                      : QStringLiteral(") to ") + new_ip;
        if (const std::optional<int> end = confirm_or_exit(QStringLiteral("Change ") + unit.ip
                    + QStringLiteral(" (") + who(unit) + what + QLatin1Char('?'),
                QStringLiteral("Not changed"), interrupts))
            return *end;
    }

    ProvisioningRecord record(change->record);
    // The worker is given the present address, the port, the target address and the MAC that
    // discovery found.
    SingleIPWorker worker(unit.ip, port, new_ip, unit.mac);
    worker.set_record(&record, QString::fromLatin1(RECORD_PROGRAM_CLI), unit);
    worker.set_timings(change->timings);
    worker.set_verification(change->verify, subnet);
    if (settings)
        worker.set_configure(settings_configure(*settings));
    bool changed = false;
    bool interrupted = false;
    QEventLoop loop;
    {
        // The connections hang on this object, which is destroyed at the end of the block. This
        // cuts the lambdas that capture locals before worker.wait and the return.
        QObject context;
        QObject::connect(&worker, &SingleIPWorker::log_entry, &context,
            [](LogKind, const QString &text) { write_err(printable(text)); });
        QObject::connect(
            &worker, &SingleIPWorker::ended, &context, [&](ChangeEnd end, VerifyEnd verification) {
                // The change counts as made only when it is Done and verification was off or
                // verified. Any other verification outcome ends with EXIT_FAILED.
                changed = end == ChangeEnd::Done
                    && (verification == VerifyEnd::Off || verification == VerifyEnd::Verified);
            });
        // The loop ends when the thread finishes, not on ended, so it does not return while the
        // worker still runs.
        QObject::connect(&worker, &QThread::finished, &context, [&] { loop.quit(); });
        // interrupted is set on every Ctrl-C, so the exit is EXIT_INTERRUPTED even when the change
        // under way then completes.
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context, [&](int count) {
            interrupted = true;
            if (count == 1) {
                // The unit is never left half written: the exchange under way ends by itself.
                write_err(QStringLiteral("Interrupted: the change under way finishes first "
                                         "(Ctrl-C again to cut it short)"));
            } else {
                // Only a second or later Ctrl-C stops the worker.
                worker.request_stop();
            }
        });
        write_err(settings ? settings_start_text(unit.ip, printable(unit.serial_number))
                           : QStringLiteral("Setting IP: ") + unit.ip + QStringLiteral(" → ")
                    + new_ip + QStringLiteral("  (编号=") + printable(unit.serial_number)
                    + QLatin1Char(')'));
        worker.start();
        loop.exec();
    }
    // The thread is joined before the worker object goes out of scope.
    worker.wait();
    if (interrupted)
        return EXIT_INTERRUPTED;
    return changed ? EXIT_DONE : EXIT_FAILED;
}
