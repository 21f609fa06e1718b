#pragma once

// Applying a checked plan to the units, on a thread of its own: the steps in the order
// plan_step_sequence gives them, each unit changed with the shared routine (MAC check,
// save, restart) and verified at its planned address while the work goes on. Reports
// typed values by signals; the front ends word them (plan_text.h).

#include "assignment/change_timings.h"
#include "assignment/one_shot_event.h"
#include "plan/plan_steps.h"
#include "protocol/worker_toolkit.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <optional>

class ProvisioningRecord;
class VerificationHub;
struct UnitChangeOutcome;

class PlanApplyWorker : public QThread
{
    Q_OBJECT

public:
    // `subnet`: the segment's three octets; verification requests go to its ".255".
    PlanApplyWorker(
        const QVector<PlanStep> &steps, const QString &subnet, QObject *parent = nullptr);
    ~PlanApplyWorker() override; // asks the run to quit and waits for it

    // Before start(): one row per unit taken up goes to `record` (which must outlive the
    // run), operation "plan", with the row's label; `batch_id` groups the rows of one apply.
    void set_record(ProvisioningRecord *record, const QString &program, const QString &batch_id);
    void set_timings(const ChangeTimings &timings); // before start(): shorter waits, for tests
    void set_verification(bool on); // before start(); on by default
    // Before start(): units left at a shared address that no longer answer are looked for
    // again and again without asking (until an abort), instead of waiting for user_continue.
    void set_next_auto(bool on);

    // Callable from any thread at any time. abort: no unit is taken up after the one under
    // way; pending verifications still end. request_quit: ends every wait and exchange.
    void abort();
    void user_continue();
    void request_quit();

Q_SIGNALS:
    void row_started(int line); // the unit of this plan line is being changed
    // A row taken up ends once, in the order the rows end; rows never taken up (after an
    // abort or quit) get no end.
    void row_ended(const PlanRowOutcome &outcome);
    // Nobody answers at `ip` while these units of the plan wait there (labels): the operator
    // powers them on one at a time, then user_continue (or abort). With next auto the run
    // goes on looking by itself.
    void waiting_for_power_on(const QString &ip, const QStringList &units);
    // A unit of no row answered at the shared `ip` (its label): the work there stopped.
    void unplanned_answered(const QString &ip, const QString &unit);
    void record_failed(const QString &why); // a record row could not be written
    // The run's last act, always. Hides QThread::finished().
    void finished();

protected:
    void run() override;

private:
    struct Pending // written and restarted; its verification under way
    {
        PlanWrite write;
        QString at; // where it answered before the change
        int number = 0; // the record's target number
    };
    void _write_step(const PlanWrite &write);
    void _shared_step(SharedAddressQueue queue);
    // After change_unit: the row ends, or waits for its verification.
    void _changed(const PlanWrite &write, const QString &at, const UnitChangeOutcome &outcome);
    void _end_row(int line, PlanRowEnd end, const QString &reason = QString());
    void _record(const PlanWrite &write, const QString &at, int number, const char *result,
        const QString &detail, const QString &verification);
    void _settle(); // the verifications that ended: their rows end
    bool _serve(int ms); // pauses while verifications are served; false on quit
    // Until none of `macs` waits for its verification; false on quit.
    bool _wait_until_left(const QStringList &macs);
    // Until user_continue; false on abort or quit.
    bool _wait_for_operator();

    const QVector<PlanStep> _steps;
    const QString _subnet;
    ChangeTimings _timings;
    bool _verification = true;
    bool _next_auto = false;
    ProvisioningRecord *_record_store = nullptr;
    QString _program;
    QString _batch_id;

    StopToken _abort;
    StopToken _quit;
    OneShotEvent _user_ready;
    VerificationHub *_hub = nullptr; // the run's, while it runs
    QHash<int, Pending> _pending; // by plan line
    QSet<QString> _left; // MACs restarted (and verified, when on) at another address
    QSet<int> _ended; // plan lines
    int _taken = 0; // units taken up so far, for the record's target number
};
