#include "assignment/batch_ip_worker.h"

#include "assignment/batch_targets.h"
#include "assignment/change_row.h"
#include "assignment/change_texts.h"
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"
#include "record/provisioning_record.h"

namespace {
// A unit may still be booting when the operator clicks OK, so the search tries a few times
// (the waits are in ChangeTimings).
constexpr int DISCOVERY_ATTEMPTS = 5;
// While verifications are pending the operator's answer is looked for this often: short,
// so that it holds up nobody.
constexpr int OPERATOR_POLL_MS = 5;
} // namespace

BatchIPWorker::BatchIPWorker(
    const QString &subnet, const QString &base_ip, int count, quint16 port, QObject *parent)
    : QThread(parent)
    , subnet(subnet)
    , base_ip(base_ip)
    , count(count)
    , port(port)
{
    qRegisterMetaType<LogKind>();
    qRegisterMetaType<VerifyOutcome>();
}

BatchIPWorker::~BatchIPWorker()
{
    request_quit();
    wait();
}

void BatchIPWorker::abort()
{
    _abort.request_stop();
    _user_ready.set();
}

void BatchIPWorker::user_continue()
{
    _user_ready.set();
}

void BatchIPWorker::request_quit()
{
    // The flag first: the worker resets the event before it tests the flag and waits.
    _quit.request_stop();
    _user_ready.set();
}

bool BatchIPWorker::_sleep(int ms)
{
    return sleep_unless_stopped(ms, _quit);
}

void BatchIPWorker::set_verification(bool on)
{
    Q_ASSERT(!isRunning());
    _verification = on;
}

void BatchIPWorker::set_timings(const ChangeTimings &timings)
{
    Q_ASSERT(!isRunning());
    _timings = timings;
}

void BatchIPWorker::_log(const LogLine &line)
{
    Q_EMIT log(line.kind, line.text);
}

void BatchIPWorker::run()
{
    _ok = 0;
    _fail = 0;
    VerificationHub hub(_quit);
    _hub = &hub;
    _batch_id = new_batch_id();
    const std::optional<QVector<qint64>> base = batch_base_fields(base_ip);
    if (!base) {
        Q_EMIT log(LogKind::Error, QStringLiteral("[FAIL] Invalid base IP address: ") + base_ip);
        Q_EMIT finished(_ok, _fail);
        return;
    }

    for (int i = 0; i < count && !_quit.stop_requested(); ++i) {
        if (_abort.stop_requested()) {
            Q_EMIT log(LogKind::Plain, QStringLiteral("[ABORT] User cancelled"));
            break;
        }
        const QString target = batch_target_ip(*base, i);
        Q_EMIT log(LogKind::Plain, QStringLiteral("\n") + QString(50, QLatin1Char('=')));
        Q_EMIT log(
            LogKind::Plain, QStringLiteral("[%1/%2] Target IP: ").arg(i + 1).arg(count) + target);
        Q_EMIT progress(i, count, QStringLiteral("Waiting for device #%1...").arg(i + 1));
        Q_EMIT searching(i, count);

        const std::optional<DeviceInfo> unit = _discover_device();
        if (!unit) {
            if (_abort.stop_requested() || _quit.stop_requested()) {
                _record_target(i, target, nullptr, RECORD_RESULT_ABORTED);
                break;
            }
            const QString why = QStringLiteral("No device found");
            _log({ LogKind::Error, QStringLiteral("  [FAIL] ") + why });
            _record_target(i, target, nullptr, RECORD_RESULT_FAIL, why);
            ++_fail;
            continue; // nothing to take off: the next target at once
        }
        Q_EMIT log(LogKind::Plain,
            QStringLiteral("  Found: ") + unit->ip + QStringLiteral("  编号=") + unit->serial_number
                + QStringLiteral("  Model=") + unit->product_model);
        // Taken once whatever comes of it: a faulty unit still powered must not fail every
        // later target too.
        _handled_macs.insert(unit->mac);

        const UnitChangeRequest request { unit->ip, port, unit->mac, target, {} };
        const UnitChangeOutcome outcome
            = change_unit(request, ChangePolicy::batch(_timings), ChangeStops { &_quit, &_abort },
                [this, &target](ChangeMilestone milestone, const UnitChangeOutcome &so_far) {
                    if (const std::optional<LogLine> line
                        = milestone_line(ChangeWording::Batch, milestone, so_far, target))
                        _log(*line);
                });
        if (outcome.end == ChangeEnd::Failed && !_quit.stop_requested())
            _log(failure_line(ChangeWording::Batch, outcome, unit->ip));
        else if (outcome.restarted())
            _log(batch_done_line(unit->serial_number, unit->mac, target));
        if (_quit.stop_requested()) {
            _record_target(
                i, target, &*unit, outcome.restarted() ? RECORD_RESULT_OK : RECORD_RESULT_ABORTED);
            break;
        }
        const bool verifying = _verification && outcome.restarted() && outcome.written;
        if (verifying)
            _hub->add(i,
                VerifyRequest { unit->mac, unit->ip, target, port, subnet, *outcome.written },
                _timings);
        // The unit's row is written before anything else happens, or once it is verified.
        if (outcome.restarted())
            _record_target(i, target, &*unit,
                outcome.save_refused ? RECORD_RESULT_WARN : RECORD_RESULT_OK,
                outcome.save_refused ? save_warning_text() : QString(), verifying);
        else
            _record_target(i, target, &*unit, RECORD_RESULT_FAIL,
                failure_detail(ChangeWording::Batch, outcome, unit->ip));
        if (outcome.restarted()) {
            ++_ok;
            Q_EMIT progress(i + 1, count, batch_unit_done_text(unit->mac, target));
            Q_EMIT unit_done(i + 1, count, unit->mac, target);
        } else {
            ++_fail;
        }
        const bool connected = outcome.step != ChangeStep::Connect;
        if (!connected && _abort.stop_requested())
            continue; // the abort cut the connecting short: said at the top of the loop
        // After a failure too: the operator takes the faulty unit off before the next.
        if (i < count - 1 && !_pause_and_prompt(i, *base, !outcome.restarted()))
            break;
    }
    // Every pending verification has its say before the batch ends.
    while (!hub.idle() && !_quit.stop_requested()) {
        hub.serve(_timings.verify_limit_ms, VerificationHub::Listener(), true);
        _settle_verifications();
    }
    _flush_rows(true);
    _hub = nullptr;
    Q_EMIT finished(_ok, _fail);
}

void BatchIPWorker::_settle_verifications()
{
    for (const VerificationHub::Ended &ended : _hub->take_ended()) {
        const VerifyOutcome &v = ended.outcome;
        const LogLine line = verify_log_line(v);
        _log(line);
        for (HeldRow &held : _held_rows) {
            if (held.row.target_number != ended.tag + 1)
                continue;
            held.row.verification = verify_record_value(v.end);
            if (v.end != VerifyEnd::Verified) {
                held.row.result = QString::fromLatin1(RECORD_RESULT_FAIL);
                held.row.detail = line.text.trimmed();
            }
            held.ready = true;
        }
        if (v.end != VerifyEnd::Verified) {
            --_ok;
            ++_fail;
        }
        Q_EMIT verified(ended.tag, v);
    }
    _flush_rows(false);
}

void BatchIPWorker::_flush_rows(bool all)
{
    // In target order: a row waits for the verification of the units before it.
    while (!_held_rows.isEmpty() && (all || _held_rows.first().ready)) {
        const RecordRow row = _held_rows.takeFirst().row;
        QString why;
        if (_record && !_record->append(row, &why) && !_quit.stop_requested())
            Q_EMIT log(LogKind::Error, QStringLiteral("Record: ") + why);
    }
}

bool BatchIPWorker::_wait(int ms)
{
    if (_hub->idle())
        return _sleep(ms);
    _hub->serve(ms);
    _settle_verifications();
    return !_quit.stop_requested();
}

void BatchIPWorker::_wait_for_operator()
{
    while (!_quit.stop_requested() && !_user_ready.is_set()) {
        if (_hub->idle()) {
            _hub->release();
            _user_ready.wait();
            return;
        }
        _hub->serve(OPERATOR_POLL_MS);
        _settle_verifications();
    }
}

void BatchIPWorker::_record_target(int i, const QString &target, const DeviceInfo *unit,
    const char *result, const QString &detail, bool verifying)
{
    if (!_record)
        return;
    const ChangeRowContext context { _program, QString::fromLatin1(RECORD_OPERATION_BATCH),
        _batch_id, i + 1 };
    const bool aborted = qstrcmp(result, RECORD_RESULT_ABORTED) == 0;
    const RecordRow row = change_record_row(context, unit, unit ? unit->ip : QString(), target,
        result, aborted ? QStringLiteral("Batch ended before this target was done") : detail);
    _held_rows.append({ row, !verifying });
    _flush_rows(false);
}

void BatchIPWorker::set_record(ProvisioningRecord *record, const QString &program)
{
    Q_ASSERT(!isRunning());
    _record = record;
    _program = program;
}

void BatchIPWorker::set_search_without_limit(bool on)
{
    Q_ASSERT(!isRunning());
    _search_without_limit = on;
}

bool BatchIPWorker::_pause_and_prompt(int i, const QVector<qint64> &base, bool failed)
{
    if (!_wait(_timings.batch_prompt_pause_ms))
        return false;
    // Discards an abort's release from the unit just handled: the operator answers first.
    _user_ready.reset();
    if (_quit.stop_requested())
        return false;
    const QString text = QStringLiteral("Device #") + QString::number(i + 1)
        + (failed ? QStringLiteral(" FAILED → ") : QStringLiteral(" done → "))
        + batch_target_ip(base, i) + QStringLiteral("\n\nNext #") + QString::number(i + 2)
        + QStringLiteral(": IP=") + batch_target_ip(base, i + 1)
        + QStringLiteral("\n\nPower on next device, then click OK.");
    Q_EMIT wait_for_user(i + 1, count, text);
    _wait_for_operator();
    return !_quit.stop_requested();
}

std::optional<DeviceInfo> BatchIPWorker::_discover_device()
{
    for (int attempt = 0; _search_without_limit || attempt < DISCOVERY_ATTEMPTS; ++attempt) {
        if (_abort.stop_requested() || _quit.stop_requested())
            return std::nullopt;
        if (std::optional<DeviceInfo> unit = _discovery_attempt())
            return unit;
        if (!_wait(_timings.batch_discovery_retry_ms))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DeviceInfo> BatchIPWorker::_discovery_attempt()
{
    // Through the batch's one discovery socket, which the pending verifications share:
    // replies of units handled earlier are theirs, the search keeps listening past them.
    // Failures to bind, send or receive only cost this attempt.
    std::optional<DeviceInfo> found;
    try {
        _hub->send_request(subnet);
        _hub->serve(
            _timings.batch_discovery_receive_ms, [&](const std::optional<DeviceInfo> &reply) {
                if (!reply)
                    return true; // one datagram per attempt
                if (_handled_macs.contains(reply->mac))
                    return false;
                found = reply;
                return true;
            });
    } catch (const ProtocolError &) { }
    _hub->release();
    _settle_verifications();
    return found;
}
