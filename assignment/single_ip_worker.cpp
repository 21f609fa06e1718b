#include "assignment/single_ip_worker.h"

#include "assignment/ip_text.h"
#include "assignment/reply_render.h"
#include "assignment/unit_checks.h"
#include "discovery/discovery_datagram.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "record/provisioning_record.h"

namespace {
// Pauses that give the unit time between steps: its command server after accepting, the
// written configuration before it is stored, the flash write before the restart.
constexpr int SETTLE_AFTER_CONNECT_MS = 200;
constexpr int SETTLE_AFTER_WRITE_MS = 300;
constexpr int SETTLE_AFTER_SAVE_MS = 300;

const QString ARROW = QStringLiteral(" → ");
} // namespace

SingleIPWorker::SingleIPWorker(const QString &current_ip, quint16 tcp_port, const QString &new_ip,
    const QString &expected_mac, QObject *parent)
    : QThread(parent)
    , _current_ip(current_ip)
    , _tcp_port(tcp_port != 0 ? tcp_port : TCP_DEFAULT_PORT)
    , _new_ip(new_ip.trimmed())
    , _expected_mac(expected_mac)
{
    qRegisterMetaType<LogKind>();
}

SingleIPWorker::~SingleIPWorker()
{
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

void SingleIPWorker::run()
{
    // Nothing escapes the thread: every failure becomes one log entry.
    bool changed = false;
    try {
        // One attempt: an unreachable unit fails the change promptly, without retries.
        CommandConnection conn(_current_ip, _tcp_port, &_stop, TCP_CONNECT_TIMEOUT_S);
        changed = _change_address(conn);
    } catch (const ExchangeCancelled &) {
        // Stopped because the program is ending; the record still gets the unit's row.
    } catch (const std::exception &e) {
        _report(LogKind::Error, QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
    _write_record(changed);
    if (!changed && !_stop.stop_requested())
        Q_EMIT status_text(QStringLiteral("Set IP failed"));
}

void SingleIPWorker::_write_record(bool changed)
{
    if (!_record)
        return;
    RecordRow row = new_record_row(_program, QString::fromLatin1(RECORD_OPERATION_SINGLE));
    row.mac = _unit.mac.isEmpty() ? _expected_mac : _unit.mac;
    row.serial_number = _unit.serial_number;
    row.model = _unit.product_model;
    row.firmware = _unit.firmware;
    row.ip_before = _current_ip;
    row.ip_target = _new_ip;
    if (changed) {
        row.result = QString::fromLatin1(RECORD_RESULT_OK);
    } else if (_stop.stop_requested()) {
        row.result = QString::fromLatin1(RECORD_RESULT_ABORTED);
        row.detail = QStringLiteral("Stopped before the change was complete");
    } else {
        row.result = QString::fromLatin1(RECORD_RESULT_FAIL);
        row.detail = _failure;
    }
    QString why;
    if (!_record->append(row, &why))
        _report(LogKind::Error, QStringLiteral("Record: ") + why);
}

bool SingleIPWorker::_change_address(CommandConnection &conn)
{
    if (!sleep_unless_stopped(SETTLE_AFTER_CONNECT_MS, _stop))
        return false;

    const std::optional<QByteArray> get_reply
        = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), TCP_EXCHANGE_TIMEOUT_S);
    const std::optional<NetConfig> config = protocol::_parse_net_config(get_reply);
    if (!config) {
        _report(LogKind::Error,
            QStringLiteral("Failed to read config (resp=") + render_reply_head(get_reply)
                + QLatin1Char(')'));
        return false;
    }
    _report(LogKind::Plain, QStringLiteral("  Current: ") + ip_to_str(config->local_ip.data(), 4));
    // Checked before anything is written: another unit may hold the selected unit's address.
    if (const std::optional<QString> wrong
        = wrong_unit_reason(_current_ip, *config, _expected_mac)) {
        _report(LogKind::Error, QStringLiteral("  [FAIL] ") + *wrong);
        return false;
    }

    QString address_error;
    const std::optional<Ipv4Octets> target = parse_ipv4_address(_new_ip, &address_error);
    if (!target) {
        _report(LogKind::Error, QStringLiteral("Error: ") + address_error);
        return false;
    }
    // A unit at its network's broadcast address answers no connection: it could not be
    // readdressed again.
    if (const std::optional<QString> reserved = reserved_address_reason(*target, config->subnet)) {
        _report(LogKind::Error, QStringLiteral("Error: ") + *reserved);
        return false;
    }

    const QByteArray set_payload = protocol::_build_set_payload(readdressed(*config, *target));
    if (!_accepted_step(conn, TCP_CMD_NET_CONFIG_SET, set_payload,
            QStringLiteral("Write config failed"), QStringLiteral("  Config written"),
            SETTLE_AFTER_WRITE_MS))
        return false;
    // Without a stored configuration a restart would only bring back the old address.
    if (!_accepted_step(conn, TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(),
            QStringLiteral("  Flash save failed"), QStringLiteral("  Saved to flash"),
            SETTLE_AFTER_SAVE_MS))
        return false;

    // The unit restarts at once and never answers; a send that fails as it goes down
    // changes nothing about the outcome.
    try {
        tcp_send_only(conn, TCP_CMD_RESET_DEVICE);
    } catch (const ExchangeCancelled &) {
        return false;
    } catch (const ProtocolError &) { }
    _report(
        LogKind::Success, QStringLiteral("  [OK] IP changed: ") + _current_ip + ARROW + _new_ip);
    if (!_stop.stop_requested())
        Q_EMIT status_text(QStringLiteral("Done: ") + _new_ip);
    return true;
}

bool SingleIPWorker::_accepted_step(CommandConnection &conn, quint8 command,
    const QByteArray &payload, const QString &failure, const QString &done, int settle_ms)
{
    const std::optional<QByteArray> reply
        = tcp_send_recv(conn, command, payload, TCP_EXCHANGE_TIMEOUT_S);
    if (!reply_accepted(reply)) {
        _report(LogKind::Error,
            failure + QStringLiteral(" (resp=") + render_reply(reply) + QLatin1Char(')'));
        return false;
    }
    _report(LogKind::Plain, done);
    return sleep_unless_stopped(settle_ms, _stop);
}

void SingleIPWorker::_report(LogKind kind, const QString &text)
{
    if (kind == LogKind::Error)
        _failure = text.trimmed();
    if (!_stop.stop_requested())
        Q_EMIT log_entry(kind, text);
}
