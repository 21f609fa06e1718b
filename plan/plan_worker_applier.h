#pragma once

// The Plan window's real applier: PlanApplyWorker on its own thread, its reports handed to
// the window by queued signals, the operator asked (a message box) to power units on.

#include "assignment/change_timings.h"
#include "plan/plan_window.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class PlanApplyWorker;
class ProvisioningRecord;

// Read when an apply starts: the scan is stopped by then.
struct PlanApplySetup
{
    QString subnet; // the segment's three octets, for the verification's requests
    bool verify = true;
    ProvisioningRecord *record = nullptr; // none: nothing recorded
    QString program; // RECORD_PROGRAM_*
};

class PlanWorkerApplier : public PlanUnitApplier
{
public:
    // `prepare` runs on the window's thread as each apply starts (it stops the scan);
    // `log` takes the lines for the main window's log; `dialogs` parents the prompts.
    PlanWorkerApplier(QWidget *dialogs, std::function<PlanApplySetup()> prepare,
        std::function<void(LogKind, const QString &)> log,
        const ChangeTimings &timings = ChangeTimings());
    ~PlanWorkerApplier() override; // quits a running apply and waits for it

    void start(const QVector<PlanStep> &steps, const PlanApplyReports &reports) override;
    void abort() override;
    bool verifies() const override { return !_verifies || _verifies(); }
    // Before an apply is confirmed: whether it will verify (the window's option).
    void set_verifies(std::function<bool()> verifies) { _verifies = std::move(verifies); }

private:
    void _ask_power_on(const QString &ip, const QStringList &units);

    QPointer<QWidget> _dialogs;
    std::function<PlanApplySetup()> _prepare;
    std::function<void(LogKind, const QString &)> _log;
    ChangeTimings _timings;
    std::function<bool()> _verifies;
    std::unique_ptr<PlanApplyWorker> _worker;
    std::unique_ptr<QObject> _context; // the receiver of the running worker's reports
};
