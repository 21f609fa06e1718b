/*
 * Carries out one real plan apply. A display name is built for every row the steps hold, and done
 * rows are entered as already ended. A PlanApplyWorker then runs on its own thread under a local
 * event loop, and its signals become progress lines on standard error. When units must be powered
 * on, a line read from standard input answers the prompt unless next_auto is set. After the worker
 * ends, each named row's end goes to standard output and a summary to standard error.
 */
#include "cli/plan_apply_run.h"

#include "cli/interrupt_notifier.h"
#include "cli/terminal.h"
#include "discovery/discovery_datagram.h"
#include "plan/plan_apply_worker.h"
#include "plan/plan_text.h"
#include "record/provisioning_record.h"

#include <QEventLoop>
#include <QMap>

namespace {
// The row as the end lines name it: "line {n}: {unit} [{label}] → {ip}".
QString row_name(const PlanRow &row, const DeviceInfo &unit)
{
    // The same name is used by the live progress lines and by the final per-row lines.
    QString text = QStringLiteral("line ") + QString::number(row.line) + QStringLiteral(": ")
        + printable(unit_label(unit));
    if (!row.label.isEmpty())
        text += QStringLiteral(" [") + printable(row.label) + QLatin1Char(']');
    return text + QStringLiteral(" → ") + ip_to_str(row.ip.data(), int(row.ip.size()));
}
} // namespace

int run_plan_apply(const PlanApplyRun &run, InterruptNotifier &interrupts)
{
    // Waiting rows of shared-address queues get names too, so a row the worker never reaches still
    // gets a final line.
    QMap<int, QString> names; // by plan line, in the plan's order
    for (const PlanWrite &w : run.steps.writes)
        names.insert(w.row.line, row_name(w.row, w.unit));
    for (const SharedAddressQueue &queue : run.steps.shared)
        for (const PlanWrite &w : queue.waiting)
            names.insert(w.row.line, row_name(w.row, w.unit));
    // Done rows need no work: they are entered as ended before the worker starts and count as good
    // at the end.
    QMap<int, PlanRowOutcome> ends;
    for (const PlanRowCheck &row : run.steps.done) {
        names.insert(row.row.line, row_name(row.row, *row.unit));
        ends.insert(row.row.line, { row.row.line, PlanRowEnd::Done, {} });
    }

    // The worker is handed this record by pointer; the record lives until the function returns,
    // after the worker's thread is joined.
    ProvisioningRecord record(run.change.record);
    PlanApplyWorker worker(plan_step_sequence(run.steps), run.subnet);
    worker.set_record(&record, QString::fromLatin1(RECORD_PROGRAM_CLI), new_batch_id());
    worker.set_timings(run.change.timings);
    worker.set_verification(run.change.verify);
    worker.set_next_auto(run.next_auto);

    bool interrupted = false;
    bool waiting = false; // the operator is asked to power units on
    bool input_ended = false; // nobody is left to answer
    QEventLoop loop;
    {
        QObject context;
        // With next_auto no prompt is ever answered, so no reader is made; the reader is parented
        // to context and goes with it.
        LineReader *reader = run.next_auto ? nullptr : new LineReader(&context);
        QObject::connect(&worker, &PlanApplyWorker::row_started, &context,
            [&](int line) { write_err(names.value(line) + QStringLiteral(": changing…")); });
        QObject::connect(
            &worker, &PlanApplyWorker::row_ended, &context, [&](const PlanRowOutcome &outcome) {
                ends.insert(outcome.line, outcome);
                write_err(names.value(outcome.line) + QStringLiteral(": ")
                    + printable(plan_row_end_text(outcome)));
            });
        QObject::connect(&worker, &PlanApplyWorker::unplanned_answered, &context,
            [&](const QString &ip, const QString &unit) {
                write_err(printable(plan_unplanned_stop_text(ip, unit)));
            });
        QObject::connect(&worker, &PlanApplyWorker::record_failed, &context,
            [&](const QString &why) { write_err(QStringLiteral("Record: ") + why); });
        QObject::connect(&worker, &PlanApplyWorker::waiting_for_power_on, &context,
            [&](const QString &ip, const QStringList &units) {
                QStringList shown;
                for (const QString &unit : units)
                    shown << printable(unit);
                write_err(plan_power_on_text(ip, shown));
                // In auto mode the prompt text is still written, but no answer is awaited.
                if (run.next_auto)
                    return; // the worker keeps looking
                // After Ctrl-C or the end of standard input no answer can come, so the worker is
                // aborted instead of being left to wait.
                if (interrupted || input_ended) {
                    worker.abort();
                    return;
                }
                waiting = true;
                write_err(QStringLiteral("Press Enter once one is powered on, or a and Enter to "
                                         "stop waiting."));
            });
        if (reader) {
            QObject::connect(reader, &LineReader::line, &context, [&](const QString &text) {
                if (!waiting)
                    return; // typed ahead; only an answer to a prompt counts
                waiting = false;
                // "a" counts in any case and with surrounding spaces; any other line, even an
                // empty one, lets the worker go on.
                if (text.trimmed().toLower() == QLatin1String("a"))
                    worker.abort();
                else
                    worker.user_continue();
            });
            QObject::connect(reader, &LineReader::end_of_input, &context, [&] {
                // Nobody is left to power units on: the units still waiting are not found.
                input_ended = true;
                // If no prompt is open, input_ended makes the next prompt abort at once instead.
                if (waiting)
                    worker.abort();
                waiting = false;
            });
        }
        QObject::connect(&worker, &PlanApplyWorker::finished, &loop, &QEventLoop::quit);
        // This connection also hangs on context, so it is dropped before the worker's thread is
        // joined.
        abort_then_quit_on_interrupt(interrupts, &context, worker, &interrupted, write_err);
        worker.start();
        loop.exec();
    }
    worker.wait();

    QByteArray out;
    bool all_good = true;
    // A named row with no recorded end gets the not-applied text and counts as not good; one
    // example is a shared-address unit never found before an abort.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const auto end = ends.constFind(it.key());
        const bool good = end != ends.cend()
            && (end->end == PlanRowEnd::Verified || end->end == PlanRowEnd::Done);
        all_good = all_good && good;
        const QString text
            = end != ends.cend() ? printable(plan_row_end_text(*end)) : plan_not_applied_text();
        out += (it.value() + QStringLiteral(": ") + text).toUtf8() + '\n';
    }
    write_out(out);
    QVector<PlanRowEnd> kinds;
    // Only rows that ended are counted, including the done rows seeded before the start.
    for (const PlanRowOutcome &outcome : qAsConst(ends))
        kinds << outcome.end;
    write_err(QStringLiteral("Applied: ") + plan_apply_summary(kinds));
    // Ctrl-C wins over the row results: even when every row ended well, the interrupted code is
    // returned.
    if (interrupted)
        return EXIT_INTERRUPTED;
    return all_good ? EXIT_DONE : EXIT_FAILED;
}
