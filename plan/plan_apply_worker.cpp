/*
 * Runs a list of plan steps on its own thread, one lone write or shared-address queue at a time,
 * and reports each row's end through row_ended. Each change goes through change_unit; a restarted
 * unit is either handed to a VerificationHub and kept in _pending until _settle reads its result,
 * or counted done at once. _left collects the MACs of units that have left their address, which
 * later writes wait on through _wait_until_left. abort and request_quit set their stops and wake
 * any wait for the operator; the set_ methods assert that the thread is not running.
 */
#include "plan/plan_apply_worker.h"

#include "assignment/change_row.h"
#include "assignment/change_texts.h"
#include "assignment/unit_change.h"
#include "assignment/verification_hub.h"
#include "discovery/discovery_datagram.h"
#include "plan/plan_text.h"
#include "protocol/frame.h"
#include "record/provisioning_record.h"

#include <QElapsedTimer>

namespace {
// While verifications are pending the operator's answer is looked for this often.
constexpr int OPERATOR_POLL_MS = 5;

QString ip_text(const Ipv4Octets &ip)
{
    return ip_to_str(ip.data(), int(ip.size()));
}

quint16 port_or_default(int port)
{
    return port > 0 ? quint16(port) : TCP_DEFAULT_PORT;
}

QStringList labels(const QVector<PlanWrite> &writes)
{
    QStringList out;
    for (const PlanWrite &w : writes)
        out << unit_label(w.unit);
    return out;
}

const QString ABORTED = QStringLiteral("aborted");
} // namespace

PlanApplyWorker::PlanApplyWorker(
    const QVector<PlanStep> &steps, const QString &subnet, QObject *parent)
    : QThread(parent)
    , _steps(steps)
    , _subnet(subnet)
{
    // Registered so that PlanRowOutcome can pass through queued connections from this thread.
    qRegisterMetaType<PlanRowOutcome>();
}

PlanApplyWorker::~PlanApplyWorker()
{
    // Stops the loop and wakes any wait for the operator, then blocks until run has returned, so
    // the thread does not outlive the object.
    request_quit();
    wait();
}

void PlanApplyWorker::set_record(
    ProvisioningRecord *record, const QString &program, const QString &batch_id)
{
    Q_ASSERT(!isRunning());
    _record_store = record;
    _program = program;
    _batch_id = batch_id;
}

void PlanApplyWorker::set_timings(const ChangeTimings &timings)
{
    Q_ASSERT(!isRunning());
    _timings = timings;
}

void PlanApplyWorker::set_verification(bool on)
{
    Q_ASSERT(!isRunning());
    _verification = on;
}

void PlanApplyWorker::set_next_auto(bool on)
{
    Q_ASSERT(!isRunning());
    _next_auto = on;
}

void PlanApplyWorker::abort()
{
    _abort.request_stop();
    _user_ready.set();
}

void PlanApplyWorker::user_continue()
{
    _user_ready.set();
}

void PlanApplyWorker::request_quit()
{
    _quit.request_stop();
    _user_ready.set();
}

void PlanApplyWorker::run()
{
    // The hub lives only for this run; _hub points to it and is cleared before finished is
    // emitted.
    VerificationHub hub(_quit);
    _hub = &hub;
    for (const PlanStep &step : _steps) {
        if (_abort.stop_requested() || _quit.stop_requested())
            break;
        if (step.kind == PlanStep::Kind::Write)
            _write_step(step.write);
        else
            _shared_step(step.queue);
    }
    // Every pending verification has its say before the apply ends.
    while (!hub.idle() && !_quit.stop_requested()) {
        // Only verifications are left here: each round serves the hub and settles what has ended,
        // until all are done or quit is requested.
        hub.serve(_timings.verify_limit_ms, VerificationHub::Listener(), true);
        _settle();
    }
    // Reached with entries only after a quit: such writes are recorded as OK, since they were
    // written and restarted, but their rows end Failed.
    for (auto it = _pending.cbegin(); it != _pending.cend(); ++it) {
        // Quitting: written and restarted, but nobody waited for it to come back.
        _record(it->write, it->at, it->number, RECORD_RESULT_OK, QString(), QString());
        _end_row(it.key(), PlanRowEnd::Failed, QStringLiteral("stopped before it was verified"));
    }
    _pending.clear();
    _hub = nullptr;
    Q_EMIT finished();
}

void PlanApplyWorker::_write_step(const PlanWrite &write)
{
    Q_EMIT row_started(write.row.line);
    // Waits only for listed units whose verification is still pending; a unit whose change failed
    // or did not verify never joins _left and fails this row below.
    if (!_wait_until_left(write.leave_first))
        return;
    for (const QString &mac : write.leave_first) {
        if (!_left.contains(mac)) {
            _end_row(write.row.line, PlanRowEnd::Failed,
                QStringLiteral("%1 did not leave %2, so it was not given to this unit")
                    .arg(mac, ip_text(write.row.ip)));
            return;
        }
    }
    const PlanRow row = write.row;
    UnitChangeRequest request;
    request.ip = write.unit.ip;
    request.port = port_or_default(write.unit.tcp_port);
    request.expected_mac = write.unit.mac;
    request.target = ip_text(row.ip);
    // The row is captured by value, and the configuration is built from the unit's own GET, so
    // fields the row leaves out keep the unit's values.
    request.configure = [row](const NetConfig &read) {
        return ConfigChoice { planned_config(row, read), QString() };
    };
    _changed(write, write.unit.ip,
        change_unit(request, ChangePolicy::plan(_timings), ChangeStops { &_quit, &_abort }));
}

void PlanApplyWorker::_shared_step(SharedAddressQueue queue)
{
    // since_taken stays invalid until a unit is taken here, so before the first take the ARP wait
    // below is skipped.
    QElapsedTimer since_taken; // the last unit taken here
    QStringList asked; // the units the operator was last asked to power on
    bool operator_gave_up = false;
    while (!queue.waiting.isEmpty() && !_abort.stop_requested() && !_quit.stop_requested()) {
        std::optional<SharedAnswer> answer;
        QString mac;
        PlanWrite write;
        UnitChangeRequest request;
        request.ip = queue.ip;
        request.port = port_or_default(queue.port);
        // Whichever unit answers; its GET tells which one it is.
        request.configure = [&](const NetConfig &read) {
            mac = mac_to_str(read.mac.data(), int(read.mac.size()));
            answer = take_answering(queue, mac, &write);
            if (*answer != SharedAnswer::Planned)
                return ConfigChoice { std::nullopt, QStringLiteral("not a unit waiting here") };
            Q_EMIT row_started(write.row.line);
            return ConfigChoice { planned_config(write.row, read), QString() };
        };
        // Only the quit stop is passed, so an abort does not cut a shared-address change short;
        // the loop condition checks the abort between units.
        const UnitChangeOutcome outcome
            = change_unit(request, ChangePolicy::plan(_timings), ChangeStops { &_quit, nullptr });
        if (answer == SharedAnswer::Planned) {
            _changed(write, queue.ip, outcome);
            since_taken.start();
            asked.clear();
            continue;
        }
        if (outcome.end == ChangeEnd::Stopped)
            break;
        // An unplanned unit answering ends every row still waiting here as Failed, naming it by
        // its label when the queue lists it, or else by its MAC.
        if (answer == SharedAnswer::NotPlanned) {
            QString who = mac;
            for (const DeviceInfo &unit : queue.unplanned)
                if (unit.mac.compare(mac, Qt::CaseInsensitive) == 0)
                    who = unit_label(unit);
            Q_EMIT unplanned_answered(queue.ip, who);
            for (const PlanWrite &w : queue.waiting)
                _end_row(w.row.line, PlanRowEnd::Failed, plan_unplanned_row_reason(queue.ip, who));
            return;
        }
        // A unit taken already, or nobody: the ARP entry may still be catching up.
        if (since_taken.isValid() && since_taken.elapsed() < _timings.plan_arp_catch_up_ms) {
            if (!_serve(_timings.plan_arp_retry_ms))
                break;
            continue;
        }
        const QStringList names = labels(queue.waiting);
        // In automatic mode the operator is told again only when the list of names has changed,
        // and the address is polled every plan_power_on_poll_ms.
        if (_next_auto) {
            if (names != asked)
                Q_EMIT waiting_for_power_on(queue.ip, names);
            asked = names;
            if (!_serve(_timings.plan_power_on_poll_ms))
                break;
            continue;
        }
        // Reset before the signal, so only an answer given after this prompt counts.
        _user_ready.reset();
        Q_EMIT waiting_for_power_on(queue.ip, names);
        asked = names;
        if (!_wait_for_operator()) {
            // Only an abort counts as giving up; after a quit the waiting rows get no end.
            operator_gave_up = _abort.stop_requested();
            break;
        }
    }
    // Left waiting after an abort: never taken up, so no end; unless the operator stopped
    // the waiting for them, when they were not found.
    if (operator_gave_up)
        for (const PlanWrite &w : queue.waiting)
            _end_row(w.row.line, PlanRowEnd::NotFound);
}

void PlanApplyWorker::_changed(
    const PlanWrite &write, const QString &at, const UnitChangeOutcome &outcome)
{
    const int line = write.row.line;
    // Every change taken up gets the next number for the record, whatever its end.
    const int number = ++_taken;
    if (outcome.restarted()) {
        // With verification on and a configuration written, the row stays open until the hub's
        // result; otherwise the restart counts as done and the unit as gone from its address.
        if (_verification && outcome.written) {
            const VerifyRequest request { write.unit.mac, at, ip_text(write.row.ip),
                port_or_default(write.unit.tcp_port), _subnet, *outcome.written };
            _hub->add(line, request, _timings);
            _pending.insert(line, { write, at, number });
            return;
        }
        _left << write.unit.mac;
        _record(write, at, number, RECORD_RESULT_OK, QString(), QString());
        _end_row(line, PlanRowEnd::Done);
        return;
    }
    if (outcome.end == ChangeEnd::Stopped) {
        _record(write, at, number, RECORD_RESULT_ABORTED,
            QStringLiteral("Stopped before the change was complete"), QString());
        _end_row(line, PlanRowEnd::Failed, ABORTED);
        return;
    }
    const QString detail = failure_detail(ChangeWording::Batch, outcome, at);
    _record(write, at, number, RECORD_RESULT_FAIL, detail, QString());
    // A failure to connect means the unit was not found, unless an abort cut the connecting short;
    // a failure at any later step fails the row.
    if (outcome.step != ChangeStep::Connect)
        _end_row(line, PlanRowEnd::Failed, detail);
    else if (_abort.stop_requested()) // the abort cut the connecting short
        _end_row(line, PlanRowEnd::Failed, ABORTED);
    else
        _end_row(line, PlanRowEnd::NotFound, detail);
}

void PlanApplyWorker::_settle()
{
    // Each ended verification is matched through its tag, the row line given to add, and taken off
    // _pending.
    for (const VerificationHub::Ended &ended : _hub->take_ended()) {
        const Pending pending = _pending.take(ended.tag);
        const VerifyOutcome &v = ended.outcome;
        const QString value = verify_record_value(v.end);
        if (v.end == VerifyEnd::Verified) {
            _left << pending.write.unit.mac;
            _record(pending.write, pending.at, pending.number, RECORD_RESULT_OK, QString(), value);
            _end_row(ended.tag, PlanRowEnd::Verified);
            continue;
        }
        const QString why = verify_log_line(v).text.trimmed();
        _record(pending.write, pending.at, pending.number, RECORD_RESULT_FAIL, why, value);
        _end_row(ended.tag, PlanRowEnd::Failed, why);
    }
}

// With nothing pending it only sleeps unless stopped; otherwise it serves the hub for ms and
// settles what ended. A false return means the caller should stop.
bool PlanApplyWorker::_serve(int ms)
{
    if (_hub->idle())
        return sleep_unless_stopped(ms, _quit);
    _hub->serve(ms);
    _settle();
    return !_quit.stop_requested();
}

bool PlanApplyWorker::_wait_until_left(const QStringList &macs)
{
    const auto waiting = [&] {
        for (const Pending &p : qAsConst(_pending))
            if (macs.contains(p.write.unit.mac))
                return true;
        return false;
    };
    while (waiting()) {
        if (!_serve(_timings.verify_round_ms))
            return false;
    }
    return true;
}

bool PlanApplyWorker::_wait_for_operator()
{
    while (!_quit.stop_requested() && !_user_ready.is_set()) {
        // Once the hub has nothing left it is released, and the thread blocks on _user_ready until
        // continue, abort or quit sets it.
        if (_hub->idle()) {
            _hub->release();
            _user_ready.wait();
            break;
        }
        _hub->serve(OPERATOR_POLL_MS);
        _settle();
    }
    return !_quit.stop_requested() && !_abort.stop_requested();
}

void PlanApplyWorker::_end_row(int line, PlanRowEnd end, const QString &reason)
{
    // A row ends at most once; later ends for the same line are dropped.
    if (_ended.contains(line))
        return;
    _ended.insert(line);
    Q_EMIT row_ended({ line, end, reason });
}

void PlanApplyWorker::_record(const PlanWrite &write, const QString &at, int number,
    const char *result, const QString &detail, const QString &verification)
{
    // Without a record store nothing is written; a failed append is reported only while not
    // quitting.
    if (!_record_store)
        return;
    const ChangeRowContext context { _program, QString::fromLatin1(RECORD_OPERATION_PLAN),
        _batch_id, number };
    RecordRow row
        = change_record_row(context, &write.unit, at, ip_text(write.row.ip), result, detail);
    row.verification = verification;
    row.label = write.row.label;
    QString why;
    if (!_record_store->append(row, &why) && !_quit.stop_requested())
        Q_EMIT record_failed(why);
}
