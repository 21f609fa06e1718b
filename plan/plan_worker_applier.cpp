/*
 * Runs one plan apply at a time through a PlanApplyWorker and routes its reports to the caller's
 * callbacks. start takes a fresh setup from _prepare, creates a new context object and a new
 * worker, and connects every worker signal to that context, so destroying the context cuts all
 * reports at once. A power-on request opens a box on _dialogs and answers the worker with
 * user_continue or abort. Unplanned-unit answers and record failures go to _log as errors.
 */
#include "plan/plan_worker_applier.h"

#include "app/plain_box.h"
#include "plan/plan_apply_worker.h"
#include "plan/plan_text.h"
#include "record/record_row.h"

PlanWorkerApplier::PlanWorkerApplier(QWidget *dialogs, std::function<PlanApplySetup()> prepare,
    std::function<void(LogKind, const QString &)> log, const ChangeTimings &timings)
    : _dialogs(dialogs)
    , _prepare(std::move(prepare))
    , _log(std::move(log))
    , _timings(timings)
{ }

PlanWorkerApplier::~PlanWorkerApplier()
{
    // This must come before resetting _worker, because the lambdas capture this and would
    // otherwise still receive signals emitted while the worker stops.
    _context.reset(); // nothing more is reported
    _worker.reset(); // quits and waits
}

void PlanWorkerApplier::start(const QVector<PlanStep> &steps, const PlanApplyReports &reports)
{
    const PlanApplySetup setup = _prepare();
    // Replacing the context first drops the previous run's connections, so when the next line
    // destroys the old worker, its late reports cannot reach the new reports.
    _context = std::make_unique<QObject>();
    _worker = std::make_unique<PlanApplyWorker>(steps, setup.subnet);
    PlanApplyWorker *worker = _worker.get();
    worker->set_timings(_timings);
    worker->set_verification(setup.verify);
    // A batch id is drawn only when a record is set up; otherwise the worker records nothing.
    if (setup.record)
        worker->set_record(setup.record, setup.program, new_batch_id());
    QObject *context = _context.get();
    QObject::connect(worker, &PlanApplyWorker::row_started, context, reports.row_started);
    QObject::connect(worker, &PlanApplyWorker::row_ended, context, reports.row_ended);
    QObject::connect(worker, &PlanApplyWorker::finished, context, reports.ended);
    QObject::connect(worker, &PlanApplyWorker::waiting_for_power_on, context,
        [this](const QString &ip, const QStringList &units) { _ask_power_on(ip, units); });
    QObject::connect(worker, &PlanApplyWorker::unplanned_answered, context,
        [this](const QString &ip, const QString &unit) {
            _log(LogKind::Error, plan_unplanned_stop_text(ip, unit));
        });
    QObject::connect(worker, &PlanApplyWorker::record_failed, context,
        [this](const QString &why) { _log(LogKind::Error, QStringLiteral("Record: ") + why); });
    worker->start();
}

void PlanWorkerApplier::abort()
{
    // Before the first start there is no worker, and the call does nothing.
    if (_worker)
        _worker->abort();
}

void PlanWorkerApplier::_ask_power_on(const QString &ip, const QStringList &units)
{
    const QString text = plan_power_on_text(ip, units);
    _log(LogKind::Plain, text);
    // The box below runs modally, so the worker is noted first to detect a new start that replaces
    // _worker while the box is open.
    PlanApplyWorker *worker = _worker.get();
    const auto answer
        = exec_plain_box(_dialogs, QMessageBox::Information, QStringLiteral("Power On Next Unit"),
            text
                + QStringLiteral("\n\nPower one of them on, then click OK. Cancel stops waiting: "
                                 "the units left are not found."),
            QMessageBox::Ok | QMessageBox::Cancel);
    if (worker != _worker.get())
        return; // another apply began meanwhile
    // An empty answer, or any button but OK, aborts the waiting worker.
    if (answer && *answer == QMessageBox::Ok)
        worker->user_continue();
    else
        worker->abort();
}
