#pragma once

// The batch: consecutive addresses for units that the operator powers on one at a time.
// For each target the worker finds whichever unit answers discovery, rewrites its network
// configuration, saves it, restarts the unit and asks (through the window) for the next.

#include "assignment/change_timings.h"
#include "assignment/one_shot_event.h"
#include "assignment/verification_hub.h"
#include "discovery/device_info.h"
#include "protocol/frame.h"
#include "protocol/worker_toolkit.h"
#include "record/record_row.h"

#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>

#include <optional>

class ProvisioningRecord;
struct LogLine;

class BatchIPWorker : public QThread
{
    Q_OBJECT

public:
    BatchIPWorker(const QString &subnet, const QString &base_ip, int count,
        quint16 port = TCP_DEFAULT_PORT, QObject *parent = nullptr);
    ~BatchIPWorker() override; // asks the run to quit and waits for it

    const QString subnet; // first three octets; requests go to subnet + ".255"
    const QString base_ip; // four dotted integers, checked by the panel
    const int count;
    const quint16 port; // used for every unit; the announced port is not

    // Before start(): every target the run takes up ends by writing one row to `record`
    // (which must outlive the run) before anything else happens; a row that cannot be
    // written is logged as "Record: {why}".
    void set_record(ProvisioningRecord *record, const QString &program);
    // Before start(): the search for each unit goes on until one not yet handled answers
    // (or an abort or quit), for fixtures that present units without an operator.
    void set_search_without_limit(bool on);
    // Before start(): shorter waits, for tests.
    void set_timings(const ChangeTimings &timings);
    // Before start(): every unit changed is then verified (found by its MAC at its target
    // and read back) while the batch goes on; one that is not counts as failed, and the
    // batch ends once every verification has ended.
    void set_verification(bool on);

    // Callable from any thread at any time.
    void abort();
    void user_continue();
    // For the program's exit, not an abort: the run ends within a polling slice wherever it
    // is (searching, connecting, inside an exchange, pausing or waiting for the operator),
    // logs nothing more and emits finished with the counts so far.
    void request_quit();

Q_SIGNALS:
    void log(LogKind kind, const QString &text);
    void progress(int current, int total, const QString &text);
    void wait_for_user(int index, int total, const QString &text);
    // Typed twins of progress: the search for target `index` (0-based) began; a unit was
    // changed, `done` units so far.
    void searching(int index, int total);
    void unit_done(int done, int total, const QString &mac, const QString &target);
    // The verification of target `index` (0-based) ended.
    void verified(int index, const VerifyOutcome &outcome);
    // The run's last act, always. Hides QThread::finished(); connect with qOverload<int, int>.
    void finished(int ok, int fail);

protected:
    void run() override;

private:
    std::optional<DeviceInfo> _discover_device();
    std::optional<DeviceInfo> _discovery_attempt();
    bool _pause_and_prompt(int i, const QVector<qint64> &base, bool failed);
    void _log(const LogLine &line);
    // Holds the target's row until its verification ends (verifying) and the rows before it
    // are written.
    void _record_target(int i, const QString &target, const DeviceInfo *unit, const char *result,
        const QString &detail = QString(), bool verifying = false);
    void _flush_rows(bool all);
    void _settle_verifications();
    // Pauses while serving the pending verifications; false when quitting.
    bool _wait(int ms);
    void _wait_for_operator();
    // Sleeps in short slices so a quit is seen; false when quitting.
    bool _sleep(int ms);

    StopToken _abort; // the operator's Abort: ends the batch between units
    StopToken _quit; // the program's exit: ends every wait and exchange at once
    OneShotEvent _user_ready;
    // MACs of units found in this batch, whether they reached "[OK]" or failed: a unit
    // still powered from an earlier step must not take a later target. Used by the
    // worker's thread only.
    QSet<QString> _handled_macs;
    ProvisioningRecord *_record = nullptr;
    QString _program;
    bool _search_without_limit = false;
    QString _batch_id;
    ChangeTimings _timings;
    bool _verification = false;
    VerificationHub *_hub = nullptr; // the run's, while it runs
    struct HeldRow
    {
        RecordRow row;
        bool ready;
    };
    QVector<HeldRow> _held_rows;
    int _ok = 0;
    int _fail = 0;
};
