/*
 * Runs the batch command: it checks the options, asks for confirmation unless --yes is given, then
 * drives a BatchIPWorker from a local event loop until the worker's two-count finished signal
 * arrives. The worker's log, searching, unit_done and wait_for_user signals go to a BatchConsole
 * on standard error. In prompt mode, lines from a LineReader answer the worker's prompts through
 * user_continue or abort. The shared flags waiting, input_ended and interrupted decide how each
 * prompt is answered. After the loop the worker is waited for, the progress line is erased and the
 * exit code is picked from the counts and the interrupt flag.
 */
#include "cli/batch_command.h"

#include "assignment/batch_ip_worker.h"
#include "assignment/batch_targets.h"
#include "assignment/change_texts.h"
#include "assignment/ip_text.h"
#include "cli/cli_common.h"
#include "cli/interrupt_notifier.h"
#include "cli/terminal.h"
#include "discovery/defaults.h"
#include "record/provisioning_record.h"

#include <QEventLoop>

#include <cstdio>

namespace {
// The command word, used in usage errors and in the usage line of --help.
const QString COMMAND = QStringLiteral("batch");

// Standard error during a batch: log lines, and on a terminal one progress line below
// them, rewritten in place.
class BatchConsole
{
public:
    // terminal: whether standard error is a terminal. Without one, progress() stores nothing, so
    // no progress line is ever drawn and line() only writes.
    explicit BatchConsole(bool terminal)
        : _terminal(terminal)
    { }

    // Erases the progress line, writes the log line in its place, then redraws the progress text
    // so it stays below every log line.
    void line(const QString &text)
    {
        _clear();
        write_err(text);
        _draw();
    }

    // Ignored off a terminal, which keeps _progress empty there, so _clear and _draw never write
    // anything.
    void progress(const QString &text)
    {
        if (!_terminal)
            return;
        _clear();
        _progress = text;
        _draw();
    }

    // Erases the progress line for good, so the summary written after it starts on a clean line.
    void end()
    {
        _clear();
        _progress.clear();
    }

private:
    void _clear()
    {
        // A carriage return followed by erase-to-end-of-line. The progress text has no line feed,
        // so the cursor is still on its line.
        if (_terminal && !_progress.isEmpty())
            std::fputs("\r\033[K", stderr);
    }
    void _draw()
    {
        if (!_terminal || _progress.isEmpty())
            return;
        // Written without a line feed, so the next _clear can go back to the start of the same
        // line.
        const QByteArray bytes = _progress.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }

    const bool _terminal;
    QString _progress;
};
} // namespace

int batch_command(const QStringList &args, InterruptNotifier &interrupts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gives consecutive addresses to units powered on one at a time: the first unit that "
        "answers gets --base, the next --base + 1, and so on for --count units. Between "
        "units: with --next prompt, Enter goes on and \"a\" then Enter aborts; with --next "
        "auto the next unit is searched for at once, without a time limit. Ctrl-C aborts "
        "after the unit under way, a second Ctrl-C at once. Log lines on standard error."));
    parser.addOption(QCommandLineOption(QStringLiteral("base"),
        QStringLiteral("Address of the first unit."), QStringLiteral("IP")));
    parser.addOption(QCommandLineOption(QStringLiteral("count"),
        QStringLiteral("Number of units, 1 to %1.").arg(BATCH_MAX_COUNT), QStringLiteral("N")));
    add_subnet_option(parser);
    parser.addOption(
        QCommandLineOption(QStringLiteral("next"), QStringLiteral("prompt (default) or auto."),
            QStringLiteral("MODE"), QStringLiteral("prompt")));
    add_change_options(parser);
    // nullopt means go on. A value is EXIT_DONE after --help, or EXIT_USAGE after a parse error.
    if (const std::optional<int> done = parse_command_line(parser, COMMAND, args))
        return *done;

    if (!parser.isSet(QStringLiteral("base")) || !parser.isSet(QStringLiteral("count")))
        return usage_error(COMMAND, QStringLiteral("--base IP and --count N are needed"));
    const QString base = parser.value(QStringLiteral("base")).trimmed();
    QString address_error;
    // Only the text is checked here; the trimmed text itself is what the worker gets as its base.
    if (!parse_ipv4_address(base, &address_error))
        return usage_error(COMMAND, QStringLiteral("--base: ") + address_error);
    bool number = false;
    const int count = parser.value(QStringLiteral("count")).toInt(&number);
    // toInt leaves number false on empty or non-numeric text such as "3x". Counts of 0 and
    // BATCH_MAX_COUNT + 1 are refused as well.
    if (!number || count < 1 || count > BATCH_MAX_COUNT)
        return usage_error(COMMAND, QStringLiteral("--count must be 1 to %1").arg(BATCH_MAX_COUNT));
    const QString next = parser.value(QStringLiteral("next"));
    if (next != QLatin1String("prompt") && next != QLatin1String("auto"))
        return usage_error(COMMAND, QStringLiteral("--next must be prompt or auto"));
    const bool automatic = next == QLatin1String("auto");
    const std::optional<ChangeOptions> change = change_options_from(parser, COMMAND);
    // change_options_from has already written the usage error.
    if (!change)
        return EXIT_USAGE;
    const QString subnet = subnet_from(parser);
    // check_subnet has already written the error.
    if (!check_subnet(subnet))
        return EXIT_NETWORK;

    if (!change->confirmed) {
        // A value from confirm_or_exit ends the command with that code before the worker exists;
        // nullopt starts the run.
        if (const std::optional<int> end
            = confirm_or_exit(batch_confirmation_text(base, count, subnet),
                QStringLiteral("Not started"), interrupts))
            return *end;
    }

    ProvisioningRecord record(change->record);
    BatchIPWorker worker(subnet, base, count);
    worker.set_record(&record, QString::fromLatin1(RECORD_PROGRAM_CLI));
    // In auto mode each unit is searched for without a time limit, matching the --next auto
    // description.
    worker.set_search_without_limit(automatic);
    worker.set_timings(change->timings);
    worker.set_verification(change->verify);

    BatchConsole console(stderr_is_terminal());
    int ok = 0;
    int fail = 0;
    bool interrupted = false;
    bool waiting = false; // a prompt is open
    bool input_ended = false; // nobody is left to answer a prompt
    // Runs until the finished handler calls quit.
    QEventLoop loop;
    {
        // context is the receiver of every connection and the parent of the reader. Leaving the
        // block therefore disconnects all the lambdas and deletes the reader before worker.wait().
        QObject context;
        // No reader in auto mode: standard input is never read, and every prompt is answered at
        // once by the wait_for_user handler.
        LineReader *reader = automatic ? nullptr : new LineReader(&context);
        QObject::connect(&worker, &BatchIPWorker::log, &context, [&](LogKind, const QString &text) {
            // The separator's leading line feed renders as a blank line, as in the window.
            console.line(printable(text));
        });
        QObject::connect(&worker, &BatchIPWorker::searching, &context, [&](int index, int total) {
            // index counts from zero: index 0 with total 5 shows "[1/5] waiting for unit #1…".
            console.progress(
                QStringLiteral("[%1/%2] waiting for unit #%1…").arg(index + 1).arg(total));
        });
        QObject::connect(&worker, &BatchIPWorker::unit_done, &context,
            [&](int done, int total, const QString &mac, const QString &target) {
                // done is already a count, so it is shown as given, e.g. "[3/5] " after the third
                // unit.
                console.progress(QStringLiteral("[%1/%2] ").arg(done).arg(total)
                    + batch_unit_done_text(mac, target));
            });
        QObject::connect(
            &worker, &BatchIPWorker::wait_for_user, &context, [&](int, int, const QString &text) {
                console.line(printable(text));
                if (automatic || interrupted) {
                    // An abort from Ctrl-C is in force: answering lets the worker end.
                    worker.user_continue();
                    return;
                }
                // Standard input ended before this prompt, so no answer can come and the run is
                // aborted instead of hanging.
                if (input_ended) {
                    console.line(QStringLiteral("No input left to answer: aborting..."));
                    worker.abort();
                    return;
                }
                waiting = true;
                console.line(QStringLiteral("Press Enter for the next unit, or a and Enter to "
                                            "abort."));
            });
        if (reader) {
            QObject::connect(reader, &LineReader::line, &context, [&](const QString &text) {
                if (!waiting)
                    return; // typed ahead; only an answer to a prompt counts
                waiting = false;
                // Only "a" aborts, in either case and with surrounding spaces ignored. Any other
                // line, an empty one included, goes on to the next unit.
                if (text.trimmed().toLower() == QLatin1String("a")) {
                    console.line(QStringLiteral("Aborting..."));
                    worker.abort();
                } else {
                    worker.user_continue();
                }
            });
            QObject::connect(reader, &LineReader::end_of_input, &context, [&] {
                // The unit under way still ends; the next prompt cannot be answered.
                input_ended = true;
                // Not at a prompt: input_ended makes the next wait_for_user abort instead.
                if (!waiting)
                    return;
                waiting = false;
                console.line(QStringLiteral("No input left to answer: aborting..."));
                worker.abort();
            });
        }
        // qOverload selects the finished signal that carries the ok and fail counts.
        QObject::connect(&worker, qOverload<int, int>(&BatchIPWorker::finished), &context,
            [&](int ok_count, int fail_count) {
                ok = ok_count;
                fail = fail_count;
                loop.quit();
            });
        // Ctrl-C handling gets the interrupted flag, which the prompt handler and the exit code
        // read. Its messages go through console.line so the progress line stays below them.
        abort_then_quit_on_interrupt(interrupts, &context, worker, &interrupted,
            [&](const QString &text) { console.line(text); });
        worker.start();
        loop.exec();
    }
    // Waits for the worker to end before the worker, the record and the console go out of scope.
    worker.wait();
    console.end();
    // Written after console.end, so the summary replaces the progress line instead of being drawn
    // over.
    write_err(batch_complete_text(ok, fail));
    // An interrupt outranks the counts: even 5 of 5 units ok after a Ctrl-C gives
    // EXIT_INTERRUPTED.
    if (interrupted)
        return EXIT_INTERRUPTED;
    // Every unit must succeed: with count 5, ok 4 and fail 1 the result is EXIT_FAILED, and so is
    // an abort that leaves units undone.
    return ok == count ? EXIT_DONE : EXIT_FAILED;
}
