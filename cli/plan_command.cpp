/*
 * Carries out plan check and plan apply. Both load the plan file, check the subnet and scan the
 * segment for the given cycles. They check the plan against the units heard, read chosen units'
 * configurations with GET only on a worker thread, and check again with what was read. check
 * prints a table or JSON plus a summary. apply prints a dry-run preview or, after confirmation,
 * hands the steps to run_plan_apply. plan_command removes the subcommand word and sends the rest
 * to the matching one.
 */
#include "cli/plan_command.h"

#include "assignment/unit_checks.h"
#include "cli/cli_common.h"
#include "cli/device_output.h"
#include "cli/discovery_run.h"
#include "cli/interrupt_notifier.h"
#include "cli/plan_apply_run.h"
#include "cli/terminal.h"
#include "discovery/discovery_datagram.h"
#include "plan/plan_apply.h"
#include "plan/plan_parser.h"
#include "plan/plan_steps.h"
#include "plan/plan_text.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <memory>

namespace {
const QString PLAN = QStringLiteral("plan");
const QString CHECK = QStringLiteral("plan check");
const QString APPLY = QStringLiteral("plan apply");

const char PLAN_HELP[]
    = "Usage: brelvix-ipconfig-cli plan check|apply PLAN [options]\n"
      "An address plan: which unit (serial_number and/or mac) gets which ip, and optionally "
      "mask, gateway, remote_ip, remote_udp_port and a label. CSV (comma or semicolon) or "
      "a JSON array of objects with those keys.\n"
      "\n"
      "  check   scan, check the plan against itself and the segment, print each row's "
      "state\n"
      "  apply   change every unit as the plan says, verified; with --dry-run: print what "
      "would be written to each unit, writing nothing\n"
      "\n"
      "plan check|apply --help for their options.\n";

QString ip_text(const Ipv4Octets &ip)
{
    return ip_to_str(ip.data(), int(ip.size()));
}

quint16 port_of(const DeviceInfo &unit)
{
    // A unit that reports no positive TCP port is reached at TCP_DEFAULT_PORT.
    return unit.tcp_port > 0 ? quint16(unit.tcp_port) : TCP_DEFAULT_PORT;
}

// "SN0005 (AA:..)" of the unit found, else the row's own names; printable.
QString who(const PlanRowCheck &check)
{
    // Without a found unit the row's own names are used: the MAC alone, the serial alone, or
    // "serial (MAC)" when the row has both.
    if (check.unit)
        return printable(unit_label(*check.unit));
    const PlanRow &row = check.row;
    if (row.serial_number.isEmpty())
        return row.mac;
    return row.mac.isEmpty()
        ? printable(row.serial_number)
        : printable(row.serial_number) + QStringLiteral(" (") + row.mac + QLatin1Char(')');
}

QString state_text(const PlanRowCheck &check)
{
    // Every state other than Problem has one fixed text; a Problem row lists each of its problems,
    // joined by "; ".
    if (check.state != PlanRowState::Problem)
        return plan_state_text(check.state);
    QStringList texts;
    for (const PlanProblem &p : check.problems)
        texts << printable(plan_problem_text(p));
    return texts.join(QStringLiteral("; "));
}

QJsonObject problem_json(const PlanProblem &p)
{
    return QJsonObject { { QStringLiteral("line"), p.line },
        { QStringLiteral("kind"), plan_problem_key(p.kind) },
        { QStringLiteral("text"), plan_problem_text(p) } };
}

struct PlanOptions
{
    QString path;
    QString subnet;
    int cycles = 1;
};

// The options both subcommands take, added to `parser`.
void add_plan_options(QCommandLineParser &parser)
{
    parser.addPositionalArgument(
        QStringLiteral("PLAN"), QStringLiteral("The plan file: CSV (comma or semicolon) or JSON."));
    add_subnet_option(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("cycles"),
        QStringLiteral("Discovery cycles before the check (default 1)."), QStringLiteral("N"),
        QStringLiteral("1")));
}

// nullopt after a usage error was written.
std::optional<PlanOptions> plan_options(const QCommandLineParser &parser, const QString &command)
{
    const QStringList positional = parser.positionalArguments();
    // Zero PLAN files and two or more are both usage errors.
    if (positional.size() != 1) {
        usage_error(command, QStringLiteral("give one PLAN file"));
        return std::nullopt;
    }
    PlanOptions options;
    options.path = positional.first();
    options.subnet = subnet_from(parser);
    bool number = false;
    // --cycles always has a value because its default is "1"; "0", "-2" or "x" fail here.
    options.cycles = parser.value(QStringLiteral("cycles")).toInt(&number);
    if (!number || options.cycles < 1) {
        usage_error(command, QStringLiteral("--cycles must be a whole number from 1"));
        return std::nullopt;
    }
    return options;
}

// The plan read, or nullopt after its problems were written (the plan cannot be read).
std::optional<AddressPlan> load_plan(const QString &path, const QString &command)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        usage_error(command,
            QStringLiteral("cannot open \"") + printable(path) + QStringLiteral("\": ")
                + file.errorString());
        return std::nullopt;
    }
    AddressPlan plan = parse_address_plan(file.readAll());
    // Only fatal problems stop here. Non-fatal ones stay in plan.problems, and the plan is
    // returned with them.
    const bool fatal = std::any_of(plan.problems.cbegin(), plan.problems.cend(),
        [](const PlanProblem &p) { return is_fatal(p.kind); });
    if (!fatal)
        return plan;
    for (const PlanProblem &p : qAsConst(plan.problems))
        write_err(printable(path) + QStringLiteral(": ") + printable(plan_problem_line(p)));
    // Loading comes before any scan, so a fatal plan never puts a datagram on the segment.
    write_err(QStringLiteral("The plan cannot be read; nothing was scanned"));
    return std::nullopt;
}

struct Segment
{
    DiscoveryEnd end = DiscoveryEnd::Done;
    QString error;
    QVector<DeviceInfo> units; // as last heard, in the order first heard
};

Segment scan_segment(const PlanOptions &options, InterruptNotifier &interrupts)
{
    Segment segment;
    // Maps each MAC to its position in units, so a unit heard again replaces its entry in place.
    // For example, cycle 1 hearing A and B and cycle 2 hearing B and C gives A, B (as heard in
    // cycle 2), C.
    QMap<QString, int> index_of;
    DiscoveryRun run;
    run.subnet = options.subnet;
    run.cycles = options.cycles;
    run.on_cycle = [&](const DeviceMap &cycle) {
        for (const DeviceInfo &info : cycle) {
            if (!index_of.contains(info.mac)) {
                index_of.insert(info.mac, segment.units.size());
                segment.units << info;
            } else {
                segment.units[index_of.value(info.mac)] = info;
            }
        }
        return true;
    };
    segment.end = run_discovery(run, interrupts, &segment.error);
    return segment;
}

struct Reads
{
    QMap<QString, NetConfig> configs; // by MAC
    QMap<QString, QString> failures; // by MAC: why nothing was read
    bool interrupted = false;
};

// GET only, one unit after the other, on a thread of its own so that Ctrl-C is seen.
// Nothing is written to any unit.
Reads read_configs(const QVector<DeviceInfo> &units, InterruptNotifier &interrupts)
{
    Reads reads;
    StopToken stop;
    // The thread fills these local maps, and they are copied into reads only after it is joined.
    // While it runs, the loop's thread writes only reads.interrupted.
    QMap<QString, NetConfig> configs;
    QMap<QString, QString> failures;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        for (const DeviceInfo &unit : units) {
            // Stop is checked between units; the unit in progress is passed the same token through
            // its connection.
            if (stop.stop_requested())
                return;
            try {
                CommandConnection conn(unit.ip, port_of(unit), &stop);
                // A reply gives one of three ends: unparsable (a failure), from a unit other than
                // the one expected (wrong_unit_reason's text), or a stored configuration.
                const std::optional<NetConfig> config
                    = protocol::_parse_net_config(tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET));
                if (!config)
                    failures.insert(unit.mac, QStringLiteral("its configuration cannot be read"));
                else if (const std::optional<QString> wrong
                    = wrong_unit_reason(unit.ip, *config, unit.mac))
                    failures.insert(unit.mac, *wrong);
                else
                    configs.insert(unit.mac, *config);
            } catch (const ProtocolError &e) {
                failures.insert(unit.mac, QString::fromUtf8(e.what()));
            }
        }
    }));
    QEventLoop loop;
    {
        QObject context;
        QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
        // Ctrl-C marks the reads interrupted and asks the thread to stop; the loop quits when the
        // thread finishes.
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context, [&] {
            reads.interrupted = true;
            stop.request_stop();
        });
        thread->start();
        loop.exec();
        thread->wait();
    }
    reads.configs = configs;
    reads.failures = failures;
    return reads;
}

// The units on the segment that no row names, under their heading; empty when none.
QByteArray unplanned_lines(const PlanCheck &check)
{
    // Empty when there are none, so callers can write it unconditionally or test it with isEmpty.
    if (check.unplanned.isEmpty())
        return QByteArray();
    QByteArray out = "Not in the plan, never touched:\n";
    for (const DeviceInfo &unit : check.unplanned) {
        QString line
            = QStringLiteral("  ") + printable(unit_label(unit)) + QStringLiteral(" at ") + unit.ip;
        // The unplanned unit is matched to a shared address by its current IP.
        if (check.unplanned_at_shared.contains(unit.ip))
            line += QStringLiteral(": shares the address with units of the plan; the apply "
                                   "stops at that address if this unit answers");
        out += line.toUtf8() + '\n';
    }
    return out;
}

QByteArray check_table(const PlanCheck &check)
{
    QByteArray out;
    for (const PlanProblem &p : check.problems)
        out += printable(plan_problem_line(p)).toUtf8() + '\n';
    // A blank line separates the problem lines from the table only when there are problems.
    if (!check.problems.isEmpty())
        out += '\n';
    QVector<QStringList> lines
        = { { QStringLiteral("LINE"), QStringLiteral("LABEL"), QStringLiteral("UNIT"),
            QStringLiteral("FROM"), QStringLiteral("TO"), QStringLiteral("STATE") } };
    for (const PlanRowCheck &row : check.rows)
        lines.append({ QString::number(row.row.line), printable(row.row.label), who(row),
            row.unit ? row.unit->ip : QStringLiteral("-"), ip_text(row.row.ip), state_text(row) });
    out += aligned_table(lines);
    if (!check.unplanned.isEmpty())
        out += '\n' + unplanned_lines(check);
    return out;
}

QByteArray check_json(const PlanCheck &check)
{
    QJsonArray problems;
    for (const PlanProblem &p : check.problems)
        problems.append(problem_json(p));
    QJsonArray rows;
    for (const PlanRowCheck &row : check.rows) {
        QJsonArray row_problems;
        for (const PlanProblem &p : row.problems)
            row_problems.append(problem_json(p));
        rows.append(QJsonObject {
            { QStringLiteral("line"), row.row.line },
            { QStringLiteral("label"), row.row.label },
            { QStringLiteral("serial_number"), row.row.serial_number },
            { QStringLiteral("mac"), row.row.mac },
            { QStringLiteral("ip"), ip_text(row.row.ip) },
            { QStringLiteral("unit_mac"), row.unit ? row.unit->mac : QString() },
            { QStringLiteral("current_ip"), row.unit ? row.unit->ip : QString() },
            { QStringLiteral("state"), plan_state_text(row.state) },
            { QStringLiteral("problems"), row_problems },
        });
    }
    QJsonArray unplanned;
    for (const DeviceInfo &unit : check.unplanned) {
        QJsonObject object = device_json(unit);
        object.insert(QStringLiteral("shares_address_with_plan"),
            check.unplanned_at_shared.contains(unit.ip));
        unplanned.append(object);
    }
    return QJsonDocument(
        QJsonObject { { QStringLiteral("problems"), problems }, { QStringLiteral("rows"), rows },
            { QStringLiteral("unplanned"), unplanned } })
        .toJson(QJsonDocument::Indented);
}

QString summary(const PlanCheck &check)
{
    // value() gives 0 for a state no row has.
    QMap<PlanRowState, int> count;
    for (const PlanRowCheck &row : check.rows)
        ++count[row.state];
    // For example: "5 row(s): 3 change, 1 done, 0 shared address, 1 not found, 0 with a problem; 2
    // unit(s) on the segment not in the plan".
    return QString::number(check.rows.size()) + QStringLiteral(" row(s): ")
        + QString::number(count.value(PlanRowState::Change)) + QStringLiteral(" change, ")
        + QString::number(count.value(PlanRowState::Done)) + QStringLiteral(" done, ")
        + QString::number(count.value(PlanRowState::SharedAddress))
        + QStringLiteral(" shared address, ") + QString::number(count.value(PlanRowState::NotFound))
        + QStringLiteral(" not found, ") + QString::number(count.value(PlanRowState::Problem))
        + QStringLiteral(" with a problem; ") + QString::number(check.unplanned.size())
        + QStringLiteral(" unit(s) on the segment not in the plan");
}

struct Checked
{
    // When exit is set the caller ends with it; otherwise check and reads are filled.
    std::optional<int> exit; // set: end with it
    PlanCheck check;
    Reads reads;
};

// Reads the plan, scans, checks; reads the configuration of every unit alone at its
// address (GET only) so that "done" and a preview rest on what the unit holds. `read_all`:
// every unit to change, not only those already at their planned address.
Checked plan_and_segment(const PlanOptions &options, const QString &command, bool read_all,
    InterruptNotifier &interrupts)
{
    Checked out;
    const std::optional<AddressPlan> plan = load_plan(options.path, command);
    if (!plan) {
        out.exit = EXIT_USAGE;
        return out;
    }
    // The subnet is checked after the plan, so a plan that cannot be read is reported first.
    if (!check_subnet(options.subnet)) {
        out.exit = EXIT_NETWORK;
        return out;
    }
    const Segment segment = scan_segment(options, interrupts);
    if (segment.end == DiscoveryEnd::Interrupted) {
        out.exit = EXIT_INTERRUPTED;
        return out;
    }
    if (segment.end == DiscoveryEnd::NetworkError) {
        write_err(QStringLiteral("Scan error: ") + segment.error);
        out.exit = EXIT_NETWORK;
        return out;
    }
    // This first check, without configurations, only decides which units to read; the second check
    // below uses what was read.
    const PlanCheck first = check_plan(*plan, segment.units);
    QVector<DeviceInfo> to_read;
    // read_all takes the unit of every Change row, so the dry run can show each setting's old
    // value.
    if (read_all) {
        for (const PlanRowCheck &row : first.rows)
            if (row.state == PlanRowState::Change)
                to_read << *row.unit;
    } else {
        to_read = units_to_read(first);
    }
    out.reads = read_configs(to_read, interrupts);
    if (out.reads.interrupted) {
        out.exit = EXIT_INTERRUPTED;
        return out;
    }
    // Read failures are reported, not fatal: the second check goes on with the configurations that
    // were read.
    for (auto it = out.reads.failures.cbegin(); it != out.reads.failures.cend(); ++it)
        write_err(QStringLiteral("Could not read ") + it.key() + QStringLiteral(": ")
            + printable(it.value()));
    out.check = check_plan(*plan, segment.units, out.reads.configs);
    return out;
}

int check_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scans, checks the plan against itself and the units heard, and prints each row with "
        "its state: change, done (its unit already holds the planned settings, as read from "
        "it), not found, shared address (several units answer at the unit's address), or "
        "its problem. Writes nothing. Exit 0 when every row can be applied or is done, 1 "
        "when a row has a problem, 2 when the plan cannot be read."));
    add_plan_options(parser);
    parser.addOption(
        QCommandLineOption(QStringLiteral("format"), QStringLiteral("table (default) or json."),
            QStringLiteral("FORMAT"), QStringLiteral("table")));
    if (const std::optional<int> done = parse_command_line(parser, CHECK, args, PLAN.toUpper()))
        return *done;
    const QString format = parser.value(QStringLiteral("format"));
    if (format != QLatin1String("table") && format != QLatin1String("json"))
        return usage_error(CHECK, QStringLiteral("--format must be one of table, json"));
    const std::optional<PlanOptions> options = plan_options(parser, CHECK);
    if (!options)
        return EXIT_USAGE;

    // Only the units that units_to_read picks are read, not every unit to change.
    const Checked checked = plan_and_segment(*options, CHECK, false, interrupts);
    if (checked.exit)
        return *checked.exit;
    write_out(
        format == QLatin1String("json") ? check_json(checked.check) : check_table(checked.check));
    write_err(summary(checked.check));
    // The table and summary are printed either way; applicable() alone decides between 0 and 1.
    return checked.check.applicable() ? EXIT_DONE : EXIT_FAILED;
}

QString change_line(const SettingChange &change)
{
    return QStringLiteral("  ") + change.name + QStringLiteral(": ")
        + (change.from.isEmpty() ? QString() : change.from + QStringLiteral(" → ")) + change.to;
}

QString row_head(const PlanRow &row, const QString &who, const QString &from)
{
    QString line = QStringLiteral("line ") + QString::number(row.line) + QStringLiteral(": ") + who;
    if (!row.label.isEmpty())
        line += QStringLiteral(" [") + printable(row.label) + QLatin1Char(']');
    return line + QStringLiteral(": ") + from + QStringLiteral(" → ") + ip_text(row.ip);
}

// What apply would write, from the configurations read; false when one could not be read.
bool print_dry_run(const PlanApplySteps &steps, const Reads &reads)
{
    // A unit whose configuration was not read still gets its head line and the read failure;
    // complete then turns false and the exit is 1.
    bool complete = true;
    QByteArray out;
    for (const PlanWrite &write : steps.writes) {
        out += row_head(write.row, printable(unit_label(write.unit)), write.unit.ip).toUtf8()
            + '\n';
        const auto read = reads.configs.constFind(write.unit.mac);
        if (read == reads.configs.cend()) {
            complete = false;
            out += QStringLiteral("  its settings cannot be read: %1\n")
                       .arg(printable(reads.failures.value(write.unit.mac)))
                       .toUtf8();
            continue;
        }
        // The planned configuration is built on the one read, so only the settings that differ are
        // listed.
        for (const SettingChange &change : config_changes(*read, planned_config(write.row, *read)))
            out += change_line(change).toUtf8() + '\n';
        if (!write.leave_first.isEmpty())
            out += QStringLiteral("  after %1 left the address\n")
                       .arg(write.leave_first.join(QStringLiteral(", ")))
                       .toUtf8();
    }
    // Several units answer at a shared address, so none was read beforehand; their lines list the
    // planned settings with no old value.
    for (const SharedAddressQueue &queue : steps.shared) {
        out += QStringLiteral("%1: %2 unit(s) of the plan share this address; each one's "
                              "settings are read when it answers\n")
                   .arg(queue.ip)
                   .arg(queue.waiting.size())
                   .toUtf8();
        for (const DeviceInfo &unit : queue.unplanned)
            out += QStringLiteral("  %1 is there too and not in the plan: the work at %2 stops "
                                  "if it answers\n")
                       .arg(printable(unit_label(unit)), queue.ip)
                       .toUtf8();
        for (const PlanWrite &write : queue.waiting) {
            out += row_head(write.row, printable(unit_label(write.unit)), queue.ip).toUtf8() + '\n';
            for (const SettingChange &change : planned_settings(write.row))
                out += change_line(change).toUtf8() + '\n';
        }
    }
    for (const PlanRowCheck &row : steps.done)
        out += QStringLiteral("line %1: %2: done, nothing to write\n")
                   .arg(row.row.line)
                   .arg(who(row))
                   .toUtf8();
    write_out(out);
    return complete;
}

int apply_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Applies the plan: scans, checks (a problem: exit 1, nothing written), asks for "
        "confirmation with the count of units to change, then changes each unit (MAC check, "
        "save, restart) and verifies it at its planned address. Units sharing one address "
        "are taken one by one as they answer there; once none answers, the units left are "
        "named to be powered on one at a time (--next prompt: Enter goes on, \"a\" and "
        "Enter stops waiting; --next auto: looked for again and again until Ctrl-C). Prints "
        "one line per row with its end: verified, done, failed: …, not found. Exit 0 only "
        "when every row is verified or done. With --dry-run: reads each unit's settings (no "
        "write) and prints for every unit the change it would get: from, to, and every "
        "setting that changes; sends no SET, SAVE or RESET."));
    add_plan_options(parser);
    parser.addOption(QCommandLineOption(
        QStringLiteral("dry-run"), QStringLiteral("Print what would be written; write nothing.")));
    parser.addOption(QCommandLineOption(QStringLiteral("next"),
        QStringLiteral("Units left at a shared address: prompt (default) or auto."),
        QStringLiteral("MODE"), QStringLiteral("prompt")));
    add_change_options(parser);
    if (const std::optional<int> done = parse_command_line(parser, APPLY, args, PLAN.toUpper()))
        return *done;
    const QString next = parser.value(QStringLiteral("next"));
    if (next != QLatin1String("prompt") && next != QLatin1String("auto"))
        return usage_error(APPLY, QStringLiteral("--next must be prompt or auto"));
    const std::optional<PlanOptions> options = plan_options(parser, APPLY);
    if (!options)
        return EXIT_USAGE;
    const bool dry_run = parser.isSet(QStringLiteral("dry-run"));
    std::optional<ChangeOptions> change;
    // Change options are parsed only for a real apply; in a dry run change stays empty, and it is
    // used only after the dry-run branch has returned.
    if (!dry_run && !(change = change_options_from(parser, APPLY)))
        return EXIT_USAGE;

    // dry_run is passed as read_all, so the preview has every unit to change read.
    const Checked checked = plan_and_segment(*options, APPLY, dry_run, interrupts);
    if (checked.exit)
        return *checked.exit;
    // The table is printed here even though apply has no --format option.
    if (!checked.check.applicable()) {
        write_out(check_table(checked.check));
        write_err(summary(checked.check));
        write_err(dry_run ? QStringLiteral("Dry run: the plan has problems; nothing would be "
                                           "written")
                          : QStringLiteral("The plan has problems; nothing was written"));
        return EXIT_FAILED;
    }
    const PlanApplySteps steps = plan_apply_steps(checked.check);
    if (dry_run) {
        const bool complete = print_dry_run(steps, checked.reads);
        write_out(unplanned_lines(checked.check));
        write_err(QStringLiteral("Dry run: %1 unit(s) would be changed, %2 done; nothing was "
                                 "written")
                      .arg(units_to_change(steps))
                      .arg(steps.done.size()));
        return complete ? EXIT_DONE : EXIT_FAILED;
    }
    if (const QByteArray unplanned = unplanned_lines(checked.check); !unplanned.isEmpty())
        write_err(QString::fromUtf8(unplanned).chopped(1));
    // There is no question with the confirming option set or when no unit needs a change, for
    // example when every row is done.
    if (!change->confirmed && units_to_change(steps) > 0) {
        if (const std::optional<int> end = confirm_or_exit(
                plan_confirmation_text(units_to_change(steps), steps.done.size(), change->verify),
                QStringLiteral("Not started"), interrupts))
            return *end;
    }
    return run_plan_apply(
        { steps, options->subnet, *change, next == QLatin1String("auto") }, interrupts);
}
} // namespace

int plan_command(const QStringList &args, InterruptNotifier &interrupts)
{
    // args[0] is the program path and args[1] the subcommand; value(1) is empty when there is
    // none.
    const QString sub = args.value(1);
    if (sub == QLatin1String("--help") || sub == QLatin1String("-h")) {
        write_out(QByteArray(PLAN_HELP) + '\n' + exit_code_help().toUtf8());
        return EXIT_DONE;
    }
    QStringList rest = args;
    // With only the program path nothing is removed; "prog check x.csv" becomes "prog x.csv" for
    // the subcommand's parser.
    if (rest.size() > 1)
        rest.removeAt(1);
    if (sub == QLatin1String("check"))
        return check_command(rest, interrupts);
    if (sub == QLatin1String("apply"))
        return apply_command(rest, interrupts);
    if (sub.isEmpty())
        return usage_error(PLAN, QStringLiteral("plan check or plan apply"));
    return usage_error(PLAN,
        QStringLiteral("unknown subcommand \"") + printable(sub)
            + QStringLiteral("\": plan check or plan apply"));
}
