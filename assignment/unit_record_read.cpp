/*
 * Reads one unit's configuration and turns every outcome into a status with detail instead of an
 * exception. read_unit_record connects, waits for the unit to settle, sends one GET, parses the
 * reply and checks the MAC. unit_read_failure_text words each status, and UnitRecordReader runs
 * the read on its own thread and emits the result.
 */
#include "assignment/unit_record_read.h"

#include "assignment/reply_render.h"
#include "assignment/unit_checks.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

namespace {
// A unit's command server needs a moment after accepting before it reads a frame (the
// single change waits as long).
constexpr int SETTLE_AFTER_CONNECT_MS = 200;
} // namespace

UnitReadResult read_unit_record(
    const QString &ip, quint16 tcp_port, const QString &expected_mac, const StopToken *stop)
{
    UnitReadResult result;
    result.ip = ip;
    const StopToken never;
    // Without a stop token the settle wait uses a local token that is never stopped, so it runs
    // its full 200 ms.
    const StopToken &token = stop ? *stop : never;
    try {
        CommandConnection conn(ip, tcp_port != 0 ? tcp_port : TCP_DEFAULT_PORT, stop);
        if (!sleep_unless_stopped(SETTLE_AFTER_CONNECT_MS, token)) {
            result.status = UnitReadStatus::Stopped;
            return result;
        }
        const std::optional<QByteArray> reply
            = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), TCP_EXCHANGE_TIMEOUT_S);
        const std::optional<NetConfig> config = protocol::_parse_net_config(reply);
        if (!config) {
            result.status = UnitReadStatus::Unreadable;
            result.detail = render_reply_head(reply);
            return result;
        }
        result.config = *config;
        if (const std::optional<QString> wrong = wrong_unit_reason(ip, *config, expected_mac)) {
            result.status = UnitReadStatus::WrongUnit;
            result.detail = *wrong;
            return result;
        }
        result.status = UnitReadStatus::Read;
    } catch (const ExchangeCancelled &) {
        result.status = UnitReadStatus::Stopped;
    } catch (const std::exception &e) {
        result.status = UnitReadStatus::Unreachable;
        result.detail = QString::fromUtf8(e.what());
    }
    return result;
}

QString unit_read_failure_text(const UnitReadResult &result)
{
    switch (result.status) {
    case UnitReadStatus::Read:
        return QString();
    case UnitReadStatus::Unreachable:
        return result.ip + QStringLiteral(" does not answer: ") + result.detail;
    case UnitReadStatus::Unreadable:
        return result.ip + QStringLiteral(" sent no readable record (resp=") + result.detail
            + QLatin1Char(')');
    case UnitReadStatus::WrongUnit:
        return result.detail;
    case UnitReadStatus::Stopped:
        return QStringLiteral("Stopped before the record was read");
    }
    // Reached only for a status value outside the listed cases.
    return QString();
}

UnitRecordReader::UnitRecordReader(
    const QString &ip, quint16 tcp_port, const QString &expected_mac, QObject *parent)
    : QThread(parent)
    , _ip(ip)
    , _tcp_port(tcp_port)
    , _expected_mac(expected_mac)
{
    // Registering the type lets results cross the queued connections that receivers such as the
    // dialog use.
    qRegisterMetaType<UnitReadResult>();
}

// The destructor asks for a stop and then joins, so the thread never outlives the fields and token
// that run reads, and a pending settle wait ends early.
UnitRecordReader::~UnitRecordReader()
{
    request_stop();
    wait();
}

void UnitRecordReader::run()
{
    Q_EMIT read(read_unit_record(_ip, _tcp_port, _expected_mac, &_stop));
}
