#pragma once

// One command connection to a unit and the request-and-reply exchange over it. Blocking
// calls for worker threads: every wait is cut into short slices that look at an optional
// stop flag, so a worker can end quickly when the program quits, without shortening the
// time-outs themselves.

#include "protocol/worker_toolkit.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;

// RAII owner of one command connection: a QTcpSocket used in blocking mode on the thread
// that created it (create, use and destroy it on the same worker thread).
class CommandConnection
{
public:
    // Connects to host:port within connect_timeout_s, then enables no-delay; throws
    // ProtocolError naming the failure when it cannot, the socket closed. `stop`, when
    // given, is looked at every STOP_POLL_MS during every wait; once raised, the wait
    // throws ExchangeCancelled. The connect time-out stays the connection's time-out until changed.
    CommandConnection(const QString &host, quint16 port, const StopToken *stop = nullptr,
        double connect_timeout_s = TCP_CONNECT_TIMEOUT_S);
    ~CommandConnection(); // closes; failures ignored
    CommandConnection(const CommandConnection &) = delete;
    CommandConnection &operator=(const CommandConnection &) = delete;

    // Bounds each single send and each single receive.
    void set_timeout(double seconds);
    double timeout() const { return _timeout_s; }
    // Throws ProtocolError on time-out or error.
    void send_all(const QByteArray &data);
    // At least one byte, at most max_bytes; empty means the peer closed. Throws on
    // time-out or error.
    QByteArray recv_some(int max_bytes);
    void close();

private:
    void _connect();
    // Waits at most ms for bytes (or a close) and lets the socket read them; throws when
    // the peer reset the connection.
    void _wait_readable(int ms);
    void _throw_if_stopped(const char *during) const;
    [[noreturn]] void _fail(const char *during, const QString &why) const;
    [[noreturn]] void _timed_out(const char *during) const;
    qint64 _timeout_ms() const;
    QString _endpoint() const;

    std::unique_ptr<QTcpSocket> _socket;
    QString _host;
    quint16 _port;
    const StopToken *_stop;
    double _timeout_s;
};

// One request-and-reply exchange: std::nullopt = no reply (closed during the header, or
// wrong magic); an empty QByteArray = empty payload; a short payload when the peer closed
// early. The reply's CRC is read and not checked. The time-out bounds each single send
// and receive and stays set on the connection afterwards.
std::optional<QByteArray> tcp_send_recv(CommandConnection &conn, quint8 command,
    const QByteArray &payload = QByteArray(), double timeout_s = TCP_EXCHANGE_TIMEOUT_S);

// Sends one frame and reads nothing (a restart, whose reply is never awaited). Throws on
// failure.
void tcp_send_only(
    CommandConnection &conn, quint8 command, const QByteArray &payload = QByteArray());
