#include "assignment/single_ip_worker.h"

#include "assignment/ip_text.h"
#include "assignment/reply_render.h"
#include "assignment/stoppable_sleep.h"
#include "discovery/discovery_datagram.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"

namespace {
// One connection attempt: an unreachable unit should fail the change promptly, not retry.
constexpr double SINGLE_CONNECT_TIMEOUT_S = 5.0;
// Bounds each send and each receive of one command exchange.
constexpr double SINGLE_EXCHANGE_TIMEOUT_S = 5.0;
// Pauses that give the unit time between steps: its command server after accepting, the
// written configuration before it is stored, the flash write before the restart.
constexpr int SETTLE_AFTER_CONNECT_MS = 200;
constexpr int SETTLE_AFTER_WRITE_MS = 300;
constexpr int SETTLE_AFTER_SAVE_MS = 300;

const QString ARROW = QStringLiteral(" → ");

bool reply_accepted(const std::optional<QByteArray> &reply)
{
    return reply && !reply->isEmpty() && reply->at(0) == 0;
}
} // namespace

SingleIPWorker::SingleIPWorker(
    const QString &current_ip, quint16 tcp_port, const QString &new_ip, QObject *parent)
    : QThread(parent)
    , _current_ip(current_ip)
    , _tcp_port(tcp_port != 0 ? tcp_port : TCP_DEFAULT_PORT)
    , _new_ip(new_ip.trimmed())
{ }

SingleIPWorker::~SingleIPWorker()
{
    request_stop();
    wait();
}

void SingleIPWorker::request_stop()
{
    _stop.store(true);
}

void SingleIPWorker::run()
{
    // Nothing escapes the thread: every failure becomes one log entry.
    try {
        CommandConnection conn(_current_ip, _tcp_port, &_stop, SINGLE_CONNECT_TIMEOUT_S);
        _change_address(conn);
    } catch (const ExchangeCancelled &) {
        // Stopped because the window is closing; there is nobody left to tell.
    } catch (const std::exception &e) {
        _report(LogError, QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
}

void SingleIPWorker::_change_address(CommandConnection &conn)
{
    if (!sleep_unless_stopped(SETTLE_AFTER_CONNECT_MS, _stop))
        return;

    const std::optional<QByteArray> get_reply
        = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), SINGLE_EXCHANGE_TIMEOUT_S);
    const std::optional<NetConfig> config = _parse_net_config(get_reply);
    if (!config) {
        _report(LogError,
            QStringLiteral("Failed to read config (resp=") + render_reply_head(get_reply)
                + QLatin1Char(')'));
        return;
    }
    _report(LogPlain, QStringLiteral("  Current: ") + ip_to_str(config->local_ip.data(), 4));

    QString address_error;
    const std::optional<Ipv4Octets> target = parse_ipv4_address(_new_ip, &address_error);
    if (!target) {
        _report(LogError, QStringLiteral("Error: ") + address_error);
        return;
    }

    const QByteArray set_payload = _build_set_payload(readdressed(*config, *target));
    const std::optional<QByteArray> set_reply
        = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET, set_payload, SINGLE_EXCHANGE_TIMEOUT_S);
    if (!reply_accepted(set_reply)) {
        _report(LogError,
            QStringLiteral("Write config failed (resp=") + render_reply(set_reply)
                + QLatin1Char(')'));
        return;
    }
    _report(LogPlain, QStringLiteral("  Config written"));
    if (!sleep_unless_stopped(SETTLE_AFTER_WRITE_MS, _stop))
        return;

    const std::optional<QByteArray> save_reply = tcp_send_recv(
        conn, TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(), SINGLE_EXCHANGE_TIMEOUT_S);
    if (!reply_accepted(save_reply)) {
        // Without a stored configuration a restart would only bring back the old address.
        _report(LogError,
            QStringLiteral("  Flash save failed (resp=") + render_reply(save_reply)
                + QLatin1Char(')'));
        return;
    }
    _report(LogPlain, QStringLiteral("  Saved to flash"));
    if (!sleep_unless_stopped(SETTLE_AFTER_SAVE_MS, _stop))
        return;

    // The unit restarts at once and never answers; a send that fails as it goes down
    // changes nothing about the outcome.
    try {
        tcp_send_only(conn, TCP_CMD_RESET_DEVICE);
    } catch (const ExchangeCancelled &) {
        return;
    } catch (const ProtocolError &) { }
    _report(LogOk, QStringLiteral("  [OK] IP changed: ") + _current_ip + ARROW + _new_ip);
    if (!_stop.load())
        Q_EMIT status_text(QStringLiteral("Done: ") + _new_ip);
}

void SingleIPWorker::_report(LogKind kind, const QString &text)
{
    if (!_stop.load())
        Q_EMIT log_entry(kind, text);
}
