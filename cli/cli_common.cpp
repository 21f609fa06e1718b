/*
 * Helpers every command of the headless program builds on: the exit-status text, writers for
 * standard output and standard error, the usage-error line, and the shared options with the
 * functions that read them back. A command adds its options, calls parse_command_line, then reads
 * values through record_location_from, change_options_from, verify_timings_from, subnet_from and
 * check_subnet. Each reader writes its own error and returns nullopt or false, so a caller only
 * has to return the matching exit code.
 */
#include "cli/cli_common.h"

#include "cli/terminal.h"
#include "discovery/defaults.h"
#include "discovery/discovery_socket.h"
#include "discovery/segment_check.h"

#include <cstdio>

namespace {
// The program name used in usage errors, the help hint and the usage line.
const QString PROGRAM = QStringLiteral("brelvix-ipconfig-cli");
} // namespace

QString exit_code_help()
{
    // %1 becomes DISCOVERY_PORT, the port named in the network-error row.
    return QStringLiteral(
        "Exit status:\n"
        "  0    done: every unit ok; a scan heard at least one unit\n"
        "  1    some unit failed or was not verified, no unit answered, or the unit was "
        "refused before any write\n"
        "  2    usage error (also: no terminal to confirm on and no --yes)\n"
        "  3    network or record error: port %1 taken, a bad subnet, the record "
        "unreachable\n"
        "  130  interrupted by Ctrl-C\n")
        .arg(DISCOVERY_PORT);
}

void write_out(const QByteArray &bytes)
{
    // Raw bytes with no line feed added: callers pass whole lines or whole documents.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void write_err(const QString &line)
{
    // Encoded as UTF-8 with exactly one line feed appended, and flushed so each line shows at
    // once.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int usage_error(const QString &command, const QString &text)
{
    // With command "batch" the hint reads "brelvix-ipconfig-cli batch --help"; an empty command
    // points to the program's own help.
    const QString help = command.isEmpty()
        ? QString(PROGRAM + QStringLiteral(" --help"))
        : QString(PROGRAM + QLatin1Char(' ') + command + QStringLiteral(" --help"));
    write_err(
        PROGRAM + QStringLiteral(": ") + text + QStringLiteral(" (see ") + help + QLatin1Char(')'));
    return EXIT_USAGE;
}

void add_record_option(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("record"),
        QStringLiteral("The provisioning record: an SQLite file, or "
                       "postgresql://user@host:port/dbname. Default: the window's own file."),
        QStringLiteral("PATH|URL")));
}

void add_subnet_option(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("subnet"),
        QStringLiteral("First three numbers of the segment (default %1); requests go to its "
                       ".255 address.")
            .arg(QLatin1String(DEFAULT_SUBNET)),
        QStringLiteral("S")));
}

std::optional<RecordLocation> record_location_from(
    const QCommandLineParser &parser, const QString &command)
{
    // Without --record the default location is used, and no usage error is possible.
    if (!parser.isSet(QStringLiteral("record")))
        return default_record_location();
    QString error;
    std::optional<RecordLocation> location
        = parse_record_location(parser.value(QStringLiteral("record")), &error);
    // The error is written here; the caller only returns EXIT_USAGE on nullopt.
    if (!location)
        usage_error(command, QStringLiteral("--record: ") + error);
    return location;
}

QString subnet_from(const QCommandLineParser &parser)
{
    // Trimmed, so spaces around the value do not fail check_subnet.
    return parser.isSet(QStringLiteral("subnet")) ? parser.value(QStringLiteral("subnet")).trimmed()
                                                  : QString::fromLatin1(DEFAULT_SUBNET);
}

bool check_subnet(const QString &subnet)
{
    // No broadcast address can be made from the text, so the subnet is refused with EXIT_NETWORK
    // at the caller.
    if (!discovery_broadcast_address(subnet)) {
        write_err(PROGRAM + QStringLiteral(": bad subnet \"") + subnet
            + QStringLiteral("\": give the first three numbers of the segment, e.g. ")
            + QLatin1String(DEFAULT_SUBNET));
        return false;
    }
    // Only a warning: the subnet is still accepted and the command goes on.
    const QString off_segment = off_segment_warning(subnet, up_interface_addresses());
    if (!off_segment.isEmpty())
        write_err(off_segment);
    return true;
}

std::optional<int> parse_command_line(QCommandLineParser &parser, const QString &command,
    const QStringList &args, const QString &arguments)
{
    // Added here, after the command's own options, so every command gets --help without adding it
    // itself.
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(args))
        return usage_error(command, parser.errorText());
    if (parser.isSet(help)) {
        // The parser's usage line names the program's path and not the command.
        const QString rest = parser.helpText().section(QLatin1Char('\n'), 1);
        write_out((QStringLiteral("Usage: ") + PROGRAM + QLatin1Char(' ') + command
            + QStringLiteral(" [options]")
            + (arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments) + QLatin1Char('\n')
            + rest + QLatin1Char('\n') + exit_code_help())
                      .toUtf8());
        return EXIT_DONE;
    }
    // Positional arguments are refused only when the command declares none: "batch x" fails with
    // unexpected argument "x".
    if (arguments.isEmpty() && !parser.positionalArguments().isEmpty())
        return usage_error(command,
            QStringLiteral("unexpected argument \"") + parser.positionalArguments().first()
                + QLatin1Char('"'));
    return std::nullopt;
}

void add_change_options(QCommandLineParser &parser)
{
    parser.addOption(
        QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask for confirmation.")));
    add_record_option(parser);
    add_verify_options(parser);
}

std::optional<ChangeOptions> change_options_from(
    const QCommandLineParser &parser, const QString &command)
{
    ChangeOptions out;
    out.confirmed = parser.isSet(QStringLiteral("yes"));
    // Without --yes a question would be needed, so it is refused when standard input is not a
    // terminal, before the record or timings are read.
    if (!out.confirmed && !stdin_is_terminal()) {
        usage_error(command, QStringLiteral("no terminal to confirm on: give --yes"));
        return std::nullopt;
    }
    const std::optional<RecordLocation> record = record_location_from(parser, command);
    if (!record)
        return std::nullopt;
    out.record = *record;
    // Also sets out.verify from --no-verify.
    const std::optional<ChangeTimings> timings = verify_timings_from(parser, command, &out.verify);
    if (!timings)
        return std::nullopt;
    out.timings = *timings;
    return out;
}

void add_verify_options(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("no-verify"),
        QStringLiteral("Do not look for a changed unit at its new address afterwards.")));
    parser.addOption(QCommandLineOption(QStringLiteral("verify-timeout"),
        QStringLiteral("How long a changed unit may take to answer at its new address "
                       "(default %1).")
            .arg(ChangeTimings().verify_limit_ms / 1000),
        QStringLiteral("SECONDS")));
}

std::optional<ChangeTimings> verify_timings_from(
    const QCommandLineParser &parser, const QString &command, bool *verify)
{
    ChangeTimings timings;
    *verify = !parser.isSet(QStringLiteral("no-verify"));
    if (parser.isSet(QStringLiteral("verify-timeout"))) {
        bool number = false;
        const double seconds = parser.value(QStringLiteral("verify-timeout")).toDouble(&number);
        // Zero and negative values are refused; 3600 itself is allowed.
        if (!number || seconds <= 0 || seconds > 3600) {
            usage_error(command,
                QStringLiteral(
                    "--verify-timeout must be a number of seconds above 0, at most 3600"));
            return std::nullopt;
        }
        // Rounded to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, stored as 1235 ms.
        timings.verify_limit_ms = int(seconds * 1000 + 0.5);
    }
    return timings;
}
