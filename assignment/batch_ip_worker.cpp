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
    int ok = 0;
    int fail = 0;
    _batch_id = new_batch_id();
    const std::optional<QVector<qint64>> base = batch_base_fields(base_ip);
    if (!base) {
        Q_EMIT log(LogKind::Error, QStringLiteral("[FAIL] Invalid base IP address: ") + base_ip);
        Q_EMIT finished(ok, fail);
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
            ++fail;
            continue; // nothing to take off: the next target at once
        }
        Q_EMIT log(LogKind::Plain,
            QStringLiteral("  Found: ") + unit->ip + QStringLiteral("  编号=") + unit->serial_number
                + QStringLiteral("  Model=") + unit->product_model);
        // Taken once whatever comes of it: a faulty unit still powered must not fail every
        // later target too.
        _handled_macs.insert(unit->mac);

        const UnitChangeRequest request { unit->ip, port, unit->mac, target };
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
        // The unit's row is written before anything else happens.
        if (outcome.restarted())
            _record_target(i, target, &*unit,
                outcome.save_refused ? RECORD_RESULT_WARN : RECORD_RESULT_OK,
                outcome.save_refused ? save_warning_text() : QString());
        else
            _record_target(i, target, &*unit, RECORD_RESULT_FAIL,
                failure_detail(ChangeWording::Batch, outcome, unit->ip));
        if (outcome.restarted()) {
            ++ok;
            Q_EMIT progress(i + 1, count, batch_unit_done_text(unit->mac, target));
            Q_EMIT unit_done(i + 1, count, unit->mac, target);
        } else {
            ++fail;
        }
        const bool connected = outcome.step != ChangeStep::Connect;
        if (!connected && _abort.stop_requested())
            continue; // the abort cut the connecting short: said at the top of the loop
        // After a failure too: the operator takes the faulty unit off before the next.
        if (i < count - 1 && !_pause_and_prompt(i, *base, !outcome.restarted()))
            break;
    }
    Q_EMIT finished(ok, fail);
}

void BatchIPWorker::_record_target(
    int i, const QString &target, const DeviceInfo *unit, const char *result, const QString &detail)
{
    if (!_record)
        return;
    const ChangeRowContext context { _program, QString::fromLatin1(RECORD_OPERATION_BATCH),
        _batch_id, i + 1 };
    const bool aborted = qstrcmp(result, RECORD_RESULT_ABORTED) == 0;
    const RecordRow row = change_record_row(context, unit, unit ? unit->ip : QString(), target,
        result, aborted ? QStringLiteral("Batch ended before this target was done") : detail);
    QString why;
    if (!_record->append(row, &why) && !_quit.stop_requested())
        Q_EMIT log(LogKind::Error, QStringLiteral("Record: ") + why);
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
    if (!_sleep(_timings.batch_prompt_pause_ms))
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
    _user_ready.wait();
    return !_quit.stop_requested();
}

std::optional<DeviceInfo> BatchIPWorker::_discover_device()
{
    for (int attempt = 0; _search_without_limit || attempt < DISCOVERY_ATTEMPTS; ++attempt) {
        if (_abort.stop_requested() || _quit.stop_requested())
            return std::nullopt;
        if (std::optional<DeviceInfo> unit = _discovery_attempt())
            return unit;
        if (!_sleep(_timings.batch_discovery_retry_ms))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DeviceInfo> BatchIPWorker::_discovery_attempt()
{
    // Failures to bind, send or receive only cost this attempt; the socket closes on every
    // path.
    try {
        DiscoverySocket socket;
        socket.send_request(subnet);
        QByteArray data;
        QString sender;
        while (socket.receive(&data, &sender, _timings.batch_discovery_receive_ms, &_quit)) {
            std::optional<DeviceInfo> unit = parse_discovery_response(data, sender);
            if (!unit)
                return std::nullopt; // one datagram per attempt
            if (!_handled_macs.contains(unit->mac))
                return unit;
            // A unit handled earlier in this batch, still powered: keep listening.
        }
    } catch (const ProtocolError &) { }
    return std::nullopt;
}
