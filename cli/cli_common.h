#pragma once

// What every command of the headless program shares: its exit codes, the two output
// streams, the options every command takes and the checks made before any traffic.

#include "assignment/change_timings.h"
#include "record/record_location.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

enum ExitCode {
    EXIT_DONE = 0, // every unit ok; a scan heard at least one unit
    EXIT_FAILED = 1, // some unit failed, or no unit answered
    EXIT_USAGE = 2,
    EXIT_NETWORK = 3, // port 8082 taken, a bad subnet, the record unreachable
    EXIT_INTERRUPTED = 130, // Ctrl-C, as a shell reports SIGINT
};

// The exit-code table as --help shows it.
QString exit_code_help();

// Data: standard output, flushed at once so that a pipe sees every line as it is made.
void write_out(const QByteArray &bytes);
// Progress and log lines: standard error, one line each.
void write_err(const QString &line);

// A usage error: "brelvix-ipconfig-cli: {text}" and the hint to --help; returns EXIT_USAGE.
int usage_error(const QString &command, const QString &text);

// The options every command takes (--record, and --subnet where the command talks to
// units), added to a command's parser.
void add_record_option(QCommandLineParser &parser);
void add_subnet_option(QCommandLineParser &parser);

// The record location from --record (or the default); nullopt after a usage error
// was written.
std::optional<RecordLocation> record_location_from(
    const QCommandLineParser &parser, const QString &command);

// --no-verify and --verify-timeout SECONDS, for the commands that change units.
void add_verify_options(QCommandLineParser &parser);
// Whether to verify (in *verify) and the timings with the verification's limit; nullopt
// after a usage error was written.
std::optional<ChangeTimings> verify_timings_from(
    const QCommandLineParser &parser, const QString &command, bool *verify);

// --yes, --record and the verify options: what every command that changes units takes.
void add_change_options(QCommandLineParser &parser);
struct ChangeOptions
{
    bool confirmed = false; // --yes: no question asked
    RecordLocation record;
    bool verify = true;
    ChangeTimings timings;
};
// The change options, with their checks (a question needs a terminal); nullopt after a
// usage error was written.
std::optional<ChangeOptions> change_options_from(
    const QCommandLineParser &parser, const QString &command);

// --subnet, trimmed; DEFAULT_SUBNET when not given.
QString subnet_from(const QCommandLineParser &parser);
// Checks the subnet text (no name lookup) and writes the off-segment warning when this
// computer is on no such segment. False after the error was written.
bool check_subnet(const QString &subnet);

// Parses a command's own arguments (argv[0] followed by what comes after the command
// word); handles --help. `arguments`, e.g. "PLAN", follows "[options]" in the usage line;
// without it no positional argument is accepted (with it the command counts them).
// Returns nullopt to go on, or the exit code to end with.
std::optional<int> parse_command_line(QCommandLineParser &parser, const QString &command,
    const QStringList &args, const QString &arguments = QString());
