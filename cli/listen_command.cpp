/*
 * Runs the listen command. It parses and bounds --seconds, finds the unit by discovery and reads
 * its record. It then runs a DataChecker, a thread of its own, under a local event loop until that
 * thread finishes. Ctrl-C during the listening becomes a stop request on the checker, and a
 * Stopped verdict ends with the interrupted code and no report. Otherwise the report goes to
 * standard output, and the exit code says whether data arrived.
 */
#include "cli/listen_command.h"

#include "assignment/data_check.h"
#include "cli/cli_common.h"
#include "cli/interrupt_notifier.h"
#include "cli/unit_lookup.h"
#include "cli/unit_read_run.h"

#include <QEventLoop>

namespace {
const QString COMMAND = QStringLiteral("listen");
// Longer would only make a script wait; a unit sends many times a second.
constexpr double MAX_SECONDS = 3600;
} // namespace

int listen_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks whether a unit's data reaches this computer: finds the unit by discovery, "
        "reads its record, then listens on this computer's UDP port named by the record's "
        "remote UDP port and counts the datagrams from the unit's address. A port another "
        "program has open is left to it. Exit 0 when data arrived, 1 otherwise."));
    add_unit_options(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("seconds"),
        QStringLiteral("How long to listen (default 3)."), QStringLiteral("N")));
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;
    // Without --seconds the listening time is DATA_CHECK_DEFAULT_S.
    double seconds = DATA_CHECK_DEFAULT_S;
    if (parser.isSet(QStringLiteral("seconds"))) {
        bool number = false;
        seconds = parser.value(QStringLiteral("seconds")).toDouble(&number);
        // The negated test also rejects NaN, for which every comparison is false; infinity fails
        // the upper bound.
        if (!number || !(seconds > 0) || seconds > MAX_SECONDS)
            return usage_error(
                COMMAND, QStringLiteral("--seconds must be more than 0, at most 3600"));
    }

    const UnitLookup lookup = find_unit(parser, COMMAND, interrupts);
    if (!lookup.target)
        return lookup.exit_code;
    const UnitReadResult read = read_unit_record_run(*lookup.target, interrupts);
    // Ctrl-C while the record is read ends here, before any port is opened.
    if (read.status == UnitReadStatus::Stopped)
        return EXIT_INTERRUPTED;
    if (read.status != UnitReadStatus::Read) {
        write_err(unit_read_failure_text(read));
        return EXIT_FAILED;
    }

    DataCheckResult result;
    DataChecker checker(lookup.target->unit.ip, read.config, seconds);
    QEventLoop loop;
    {
        // The connections hang on context, so they are dropped when the block closes and can no
        // longer touch loop or result.
        QObject context;
        QObject::connect(&checker, &DataChecker::checked, &context,
            [&](const DataCheckResult &r) { result = r; });
        // Quitting on the thread's end rather than on checked means a stop request also brings the
        // loop back.
        QObject::connect(&checker, &QThread::finished, &context, [&] { loop.quit(); });
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context,
            [&](int) { checker.request_stop(); });
        checker.start();
        loop.exec();
    }
    // Joins the checker's thread before checker is destroyed at the end of the function.
    checker.wait();
    if (result.verdict == DataVerdict::Stopped)
        return EXIT_INTERRUPTED;
    write_out(data_check_report(result).join(QLatin1Char('\n')).toUtf8() + '\n');
    // Only Arrived gives 0; every other verdict prints its report and gives the failure code.
    return result.verdict == DataVerdict::Arrived ? EXIT_DONE : EXIT_FAILED;
}
