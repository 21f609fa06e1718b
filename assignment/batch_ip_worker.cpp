#include "assignment/batch_ip_worker.h"

#include "assignment/batch_targets.h"
#include "assignment/ip_text.h"
#include "assignment/unit_checks.h"
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"
#include "protocol/exchange.h"
#include "protocol/net_config.h"
#include "record/provisioning_record.h"

namespace {
// A unit may still be booting when the operator clicks OK, so the search tries a few times.
constexpr int DISCOVERY_ATTEMPTS = 5;
constexpr int DISCOVERY_RECEIVE_TIMEOUT_MS = 2000; // per receive; units answer within ms
constexpr double DISCOVERY_RETRY_WAIT_S = 1.0; // after each attempt without a valid reply

constexpr int CONNECT_ATTEMPTS = 3;
constexpr double CONNECT_RETRY_WAIT_S = 1.0; // after each failed attempt, the last included

constexpr double SAVE_DELAY_S = 0.1; // lets the unit apply the written configuration
constexpr double RESET_TIMEOUT_S = 2.0; // the unit may restart without answering
constexpr double PROMPT_PAUSE_S = 2.0; // lets the restarted unit drop off before the next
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

bool BatchIPWorker::_sleep(double seconds)
{
    return sleep_unless_stopped(static_cast<qint64>(seconds * 1000), _quit);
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
        _unit_detail.clear();
        _unit_warned = false;

        const std::optional<DeviceInfo> unit = _discover_device();
        if (!unit) {
            if (_abort.stop_requested() || _quit.stop_requested()) {
                _record_target(i, target, nullptr, RECORD_RESULT_ABORTED);
                break;
            }
            _log_failure(QStringLiteral("No device found"));
            _record_target(i, target, nullptr, RECORD_RESULT_FAIL);
            ++fail;
            continue; // nothing to take off: the next target at once
        }
        Q_EMIT log(LogKind::Plain,
            QStringLiteral("  Found: ") + unit->ip + QStringLiteral("  编号=") + unit->serial_number
                + QStringLiteral("  Model=") + unit->product_model);
        // Taken once whatever comes of it: a faulty unit still powered must not fail every
        // later target too.
        _handled_macs.insert(unit->mac);

        UnitOutcome outcome = UnitOutcome::Failed;
        bool connected = false;
        if (std::unique_ptr<CommandConnection> connection = _tcp_connect(unit->ip)) {
            connected = true;
            outcome = _configure_unit(*connection, *unit, target);
        } else if (!_quit.stop_requested()) {
            _log_failure(QStringLiteral("Cannot connect to ") + unit->ip);
        } // the connection is closed before the pause
        if (_quit.stop_requested()) {
            _record_target(i, target, &*unit,
                outcome == UnitOutcome::Done ? RECORD_RESULT_OK : RECORD_RESULT_ABORTED);
            break;
        }
        // The unit's row is written before anything else happens.
        _record_target(i, target, &*unit,
            outcome == UnitOutcome::Failed ? RECORD_RESULT_FAIL
                : _unit_warned             ? RECORD_RESULT_WARN
                                           : RECORD_RESULT_OK);
        if (outcome == UnitOutcome::Done) {
            ++ok;
            Q_EMIT progress(
                i + 1, count, QStringLiteral("OK: ") + unit->mac + QStringLiteral(" → ") + target);
        } else {
            ++fail;
        }
        if (!connected && _abort.stop_requested())
            continue; // the abort cut the connecting short: said at the top of the loop
        // After a failure too: the operator takes the faulty unit off before the next.
        if (i < count - 1 && !_pause_and_prompt(i, *base, outcome == UnitOutcome::Failed))
            break;
    }
    Q_EMIT finished(ok, fail);
}

BatchIPWorker::UnitOutcome BatchIPWorker::_configure_unit(
    CommandConnection &connection, const DeviceInfo &unit, const QString &target)
{
    try {
        const std::optional<NetConfig> config = protocol::_parse_net_config(tcp_send_recv(
            connection, TCP_CMD_NET_CONFIG_GET, QByteArray(), TCP_EXCHANGE_TIMEOUT_S));
        if (!config) {
            _log_failure(QStringLiteral("Cannot read config"));
            return UnitOutcome::Failed;
        }
        Q_EMIT log(LogKind::Plain,
            QStringLiteral("  Current IP: ") + ip_to_str(config->local_ip.data(), 4));
        // Checked before anything is written: another unit may hold the address found.
        if (const std::optional<QString> wrong = wrong_unit_reason(unit.ip, *config, unit.mac)) {
            _log_failure(*wrong);
            return UnitOutcome::Failed;
        }

        // Targets past .255 cannot be encoded; the range error names the octet.
        QString range_error;
        const std::optional<Ipv4Octets> octets = parse_ipv4_address(target, &range_error);
        if (!octets) {
            _log_failure(range_error);
            return UnitOutcome::Failed;
        }
        // A unit at its network's broadcast address answers no connection any more.
        if (const std::optional<QString> reserved
            = reserved_address_reason(*octets, config->subnet)) {
            _log_failure(*reserved);
            return UnitOutcome::Failed;
        }

        Q_EMIT log(
            LogKind::Plain, QStringLiteral("  Setting IP → ") + target + QStringLiteral(" ..."));
        const QByteArray payload = protocol::_build_set_payload(readdressed(*config, *octets));
        if (!reply_accepted(tcp_send_recv(
                connection, TCP_CMD_NET_CONFIG_SET, payload, TCP_EXCHANGE_TIMEOUT_S))) {
            _log_failure(QStringLiteral("Write failed"));
            return UnitOutcome::Failed;
        }

        if (!_sleep(SAVE_DELAY_S))
            return UnitOutcome::Failed; // quitting; the caller ends the run
        // A refused save is only a warning: the written configuration may still hold.
        if (reply_accepted(tcp_send_recv(
                connection, TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(), TCP_EXCHANGE_TIMEOUT_S)))
            Q_EMIT log(LogKind::Success, QStringLiteral("  [OK] Saved to flash"));
        else {
            _unit_warned = true;
            _unit_detail = QStringLiteral("Flash save may have failed");
            Q_EMIT log(LogKind::Plain, QStringLiteral("  [WARN] ") + _unit_detail);
        }

        Q_EMIT log(LogKind::Plain, QStringLiteral("  Rebooting device..."));
        try {
            // Units often restart before answering, so the outcome is not used.
            tcp_send_recv(connection, TCP_CMD_RESET_DEVICE, QByteArray(), RESET_TIMEOUT_S);
        } catch (const std::exception &) { }

        const QString who = unit.serial_number.isEmpty() ? unit.mac : unit.serial_number;
        Q_EMIT log(
            LogKind::Success, QStringLiteral("  [OK] ") + who + QStringLiteral(" → ") + target);
        return UnitOutcome::Done;
    } catch (const std::exception &e) {
        if (!_quit.stop_requested())
            _log_failure(QString::fromUtf8(e.what()));
        return UnitOutcome::Failed;
    }
}

void BatchIPWorker::_record_target(
    int i, const QString &target, const DeviceInfo *unit, const char *result)
{
    if (!_record)
        return;
    RecordRow row = new_record_row(_program, QString::fromLatin1(RECORD_OPERATION_BATCH));
    row.batch_id = _batch_id;
    row.target_number = i + 1;
    if (unit) {
        row.mac = unit->mac;
        row.serial_number = unit->serial_number;
        row.model = unit->product_model;
        row.firmware = unit->firmware;
        row.ip_before = unit->ip;
    }
    row.ip_target = target;
    row.result = QString::fromLatin1(result);
    row.detail = row.result == QLatin1String(RECORD_RESULT_ABORTED)
        ? QStringLiteral("Batch ended before this target was done")
        : _unit_detail;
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

void BatchIPWorker::_log_failure(const QString &why)
{
    _unit_detail = why;
    Q_EMIT log(LogKind::Error, QStringLiteral("  [FAIL] ") + why);
}

bool BatchIPWorker::_pause_and_prompt(int i, const QVector<qint64> &base, bool failed)
{
    if (!_sleep(PROMPT_PAUSE_S))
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
        if (!_sleep(DISCOVERY_RETRY_WAIT_S))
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
        while (socket.receive(&data, &sender, DISCOVERY_RECEIVE_TIMEOUT_MS, &_quit)) {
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

std::unique_ptr<CommandConnection> BatchIPWorker::_tcp_connect(const QString &ip)
{
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (_abort.stop_requested() || _quit.stop_requested())
            return nullptr;
        try {
            return std::make_unique<CommandConnection>(ip, port, &_quit, TCP_CONNECT_TIMEOUT_S);
        } catch (const std::exception &) {
            if (!_sleep(CONNECT_RETRY_WAIT_S))
                return nullptr;
        }
    }
    return nullptr;
}
