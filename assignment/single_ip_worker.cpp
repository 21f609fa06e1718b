/*
 * Runs one unit's address or settings change on its own thread. run hands change_unit a request
 * built from the constructor's copies and the setters' values, and reports each milestone and the
 * end as log lines. It then verifies the unit at its new address if asked, writes one provisioning
 * row, and emits ended last. Each setter must be called before start(), since run reads those
 * fields unguarded. request_stop sets the StopToken from outside; once the stop is seen, log lines
 * and status texts are no longer emitted.
 */
#include "assignment/single_ip_worker.h"

#include "assignment/change_row.h"
#include "assignment/verification_hub.h"
#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "record/provisioning_record.h"

SingleIPWorker::SingleIPWorker(const QString &current_ip, quint16 tcp_port, const QString &new_ip,
    const QString &expected_mac, QObject *parent)
    : QThread(parent)
    , _current_ip(current_ip)
    , _tcp_port(tcp_port != 0 ? tcp_port : TCP_DEFAULT_PORT)
    , _new_ip(new_ip.trimmed())
    , _expected_mac(expected_mac)
{
    // Registered so these types can travel as arguments of queued signals between threads.
    qRegisterMetaType<LogKind>();
    qRegisterMetaType<ChangeEnd>();
    qRegisterMetaType<VerifyEnd>();
}

SingleIPWorker::~SingleIPWorker()
{
    // Stopping before waiting keeps the destructor from blocking for the whole of a change still
    // in progress.
    request_stop();
    wait();
}

void SingleIPWorker::set_record(
    ProvisioningRecord *record, const QString &program, const DeviceInfo &unit)
{
    Q_ASSERT(!isRunning());
    _record = record;
    _program = program;
    _unit = unit;
}

void SingleIPWorker::request_stop()
{
    _stop.request_stop();
}

void SingleIPWorker::set_configure(const ConfigureFromRead &configure)
{
    Q_ASSERT(!isRunning());
    _configure = configure;
}

void SingleIPWorker::set_timings(const ChangeTimings &timings)
{
    Q_ASSERT(!isRunning());
    _timings = timings;
}

void SingleIPWorker::set_verification(bool on, const QString &subnet)
{
    Q_ASSERT(!isRunning());
    _verification = on;
    _subnet = subnet;
}

void SingleIPWorker::run()
{
    const UnitChangeRequest request { _current_ip, _tcp_port, _expected_mac, _new_ip, _configure };
    const UnitChangeOutcome outcome
        = change_unit(request, ChangePolicy::single(_timings), ChangeStops { &_stop, nullptr },
            [this](ChangeMilestone milestone, const UnitChangeOutcome &so_far) {
                if (const std::optional<LogLine> line
                    = milestone_line(ChangeWording::Single, milestone, so_far, _new_ip))
                    _report(*line);
            });
    if (outcome.end == ChangeEnd::Failed)
        _report(failure_line(ChangeWording::Single, outcome, _current_ip));
    else if (outcome.restarted())
        _report(_configure ? settings_done_line(_changes(outcome))
                           : single_done_line(_current_ip, _new_ip));
    if (outcome.restarted() && !_stop.stop_requested())
        Q_EMIT status_text(QStringLiteral("Done: ") + _new_ip);
    // Verification runs before the record is written so the row can carry its result.
    const VerifyOutcome verification = _verify(outcome);
    // Stopped because the program is ending: the record still gets the unit's row.
    _write_record(outcome, verification);
    if (!outcome.restarted() && !_stop.stop_requested())
        Q_EMIT status_text(_configure ? QStringLiteral("Settings change failed")
                                      : QStringLiteral("Set IP failed"));
    // A stop seen at any point turns the end into Stopped, whatever change_unit returned.
    Q_EMIT ended(_stop.stop_requested() ? ChangeEnd::Stopped : outcome.end, verification.end);
}

VerifyOutcome SingleIPWorker::_verify(const UnitChangeOutcome &outcome)
{
    // Only a restarted unit whose written record is known is looked for; in every other case a
    // default outcome is returned.
    if (!_verification || !outcome.restarted() || !outcome.written || _stop.stop_requested())
        return VerifyOutcome();
    const VerifyRequest request { mac_to_str(outcome.written->mac.data(), 6), _current_ip, _new_ip,
        _tcp_port, _subnet, *outcome.written };
    VerificationHub hub(_stop);
    hub.add(0, request, _timings);
    // Served in slices of verify_limit_ms until the one request ends or a stop is seen.
    while (!hub.idle() && !_stop.stop_requested())
        hub.serve(_timings.verify_limit_ms, VerificationHub::Listener(), true);
    const QVector<VerificationHub::Ended> ended = hub.take_ended();
    if (ended.isEmpty())
        return VerifyOutcome(); // stopped
    const VerifyOutcome &verification = ended.first().outcome;
    _report(verify_log_line(verification));
    if (!_stop.stop_requested())
        Q_EMIT status_text(verify_status_text(verification));
    return verification;
}

QList<FieldChange> SingleIPWorker::_changes(const UnitChangeOutcome &outcome) const
{
    // Empty when either the record read or the record to write is missing.
    if (!outcome.read || !outcome.to_write)
        return {};
    return field_changes(*outcome.read, *outcome.to_write);
}

void SingleIPWorker::_write_record(
    const UnitChangeOutcome &outcome, const VerifyOutcome &verification)
{
    if (!_record)
        return;
    DeviceInfo unit = _unit;
    // The selected unit's listing may lack a MAC; the expected one fills it in.
    if (unit.mac.isEmpty())
        unit.mac = _expected_mac;
    const char *result = RECORD_RESULT_FAIL;
    QString detail;
    // OK needs a restart and a verification that was off or passed. A failed verification turns
    // the row to FAIL, with the verification's log text as detail. A stop before the restart gives
    // ABORTED, and anything else gives FAIL with the failure's detail.
    if (outcome.restarted()) {
        result = RECORD_RESULT_OK;
        if (verification.end != VerifyEnd::Off && verification.end != VerifyEnd::Verified) {
            result = RECORD_RESULT_FAIL;
            detail = verify_log_line(verification).text.trimmed();
        }
    } else if (outcome.end == ChangeEnd::Stopped) {
        result = RECORD_RESULT_ABORTED;
        detail = QStringLiteral("Stopped before the change was complete");
    } else {
        detail = failure_detail(ChangeWording::Single, outcome, _current_ip);
    }
    if (_configure)
        detail = settings_row_detail(_changes(outcome), detail);
    ChangeRowContext context;
    context.program = _program;
    context.operation = QString::fromLatin1(RECORD_OPERATION_SINGLE);
    QString why;
    RecordRow row = change_record_row(context, &unit, _current_ip, _new_ip, result, detail);
    row.verification = verify_record_value(verification.end);
    // Reported through _report, so a row that fails to be written after a stop is not logged.
    if (!_record->append(row, &why))
        _report({ LogKind::Error, QStringLiteral("Record: ") + why });
}

void SingleIPWorker::_report(const LogLine &line)
{
    if (!_stop.stop_requested())
        Q_EMIT log_entry(line.kind, line.text);
}
