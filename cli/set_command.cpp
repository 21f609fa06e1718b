#include "cli/set_command.h"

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
// "SN0005, AA:BB:CC:DD:EE:FF", or the MAC alone.
QString who(const DeviceInfo &unit)
{
    return unit.serial_number.isEmpty()
        ? unit.mac
        : printable(unit.serial_number) + QStringLiteral(", ") + unit.mac;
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
    add_unit_options(parser);
    add_change_options(parser);
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    if (!parser.isSet(QStringLiteral("to")))
        return usage_error(COMMAND, QStringLiteral("--to NEW is needed"));
    const QString new_ip = parser.value(QStringLiteral("to")).trimmed();
    QString address_error;
    if (!parse_ipv4_address(new_ip, &address_error))
        return usage_error(COMMAND, QStringLiteral("--to: ") + address_error);
    const std::optional<UnitQuery> query = unit_query_from(parser, COMMAND);
    if (!query)
        return EXIT_USAGE;
    const std::optional<ChangeOptions> change = change_options_from(parser, COMMAND);
    if (!change)
        return EXIT_USAGE;
    // Discovery first, in both ways: the worker checks the MAC of what answers before it
    // writes, and the MAC comes from here.
    const UnitLookup lookup = find_unit(*query, interrupts);
    if (!lookup.target)
        return lookup.exit_code;
    const DeviceInfo &unit = lookup.target->unit;
    const quint16 port = lookup.target->port; // 0: the worker takes the default port
    const QString &subnet = query->subnet;

    if (!change->confirmed) {
        if (const std::optional<int> end
            = confirm_or_exit(QStringLiteral("Change ") + unit.ip + QStringLiteral(" (") + who(unit)
                    + QStringLiteral(") to ") + new_ip + QLatin1Char('?'),
                QStringLiteral("Not changed"), interrupts))
            return *end;
    }

    ProvisioningRecord record(change->record);
    SingleIPWorker worker(unit.ip, port, new_ip, unit.mac);
    worker.set_record(&record, QString::fromLatin1(RECORD_PROGRAM_CLI), unit);
    worker.set_timings(change->timings);
    worker.set_verification(change->verify, subnet);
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
