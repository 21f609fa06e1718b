#include "protocol/exchange.h"

#include "protocol/frame.h"
#include "protocol/reply_reader.h"
#include "protocol/socket_peek.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

namespace {
// build_tcp_packet only asserts the size; a release build would send a wrong length.
QByteArray frame_for(quint8 command, const QByteArray &payload)
{
    if (payload.size() > 0xFFFF)
        throw ProtocolError(QStringLiteral("A payload of %1 bytes does not fit in one frame")
                                .arg(payload.size())
                                .toStdString());
    return build_tcp_packet(command, payload);
}
} // namespace

CommandConnection::CommandConnection(
    const QString &host, quint16 port, const StopToken *stop, double connect_timeout_s)
    : _socket(std::make_unique<QTcpSocket>())
    , _host(host)
    , _port(port)
    , _stop(stop)
    , _timeout_s(connect_timeout_s)
{
    _connect();
}

CommandConnection::~CommandConnection()
{
    close();
}

void CommandConnection::_connect()
{
    // QTcpSocket::waitForConnected gives up the attempt when its own time-out ends, so it
    // cannot be cut into slices. The connect therefore runs on a local event loop of this
    // thread, woken every STOP_POLL_MS; the loop also gives a thread not started by
    // QThread the event dispatcher the socket needs. Only this thread's objects can see
    // events here, and a worker keeps none that expect them.
    QEventLoop loop;
    QTimer wake;
    wake.start(STOP_POLL_MS);
    QElapsedTimer clock;
    clock.start();
    _socket->connectToHost(_host, _port);
    while (_socket->state() == QAbstractSocket::HostLookupState
        || _socket->state() == QAbstractSocket::ConnectingState) {
        if (_stop && _stop->stop_requested()) {
            _socket->abort();
            throw ExchangeCancelled(
                QStringLiteral("Connection to %1 cancelled").arg(_endpoint()).toStdString());
        }
        if (clock.elapsed() >= _timeout_ms()) {
            _socket->abort();
            _timed_out("Connection to");
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (_socket->state() != QAbstractSocket::ConnectedState) {
        const QString why = _socket->errorString();
        _socket->abort();
        _fail("Connection to", why);
    }
    // Commands are small and each waits for its reply: no Nagle delay.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void CommandConnection::set_timeout(double seconds)
{
    _timeout_s = seconds;
}

qint64 CommandConnection::_timeout_ms() const
{
    return qRound64(_timeout_s * 1000.0);
}

QString CommandConnection::_endpoint() const
{
    return _host + QLatin1Char(':') + QString::number(_port);
}

void CommandConnection::_throw_if_stopped(const char *during) const
{
    if (_stop && _stop->stop_requested())
        throw ExchangeCancelled(QStringLiteral("%1 %2 cancelled")
                                    .arg(QLatin1String(during), _endpoint())
                                    .toStdString());
}

void CommandConnection::_fail(const char *during, const QString &why) const
{
    throw ProtocolError(QStringLiteral("%1 %2 failed: %3")
                            .arg(QLatin1String(during), _endpoint(), why)
                            .toStdString());
}

void CommandConnection::_timed_out(const char *during) const
{
    throw ProtocolError(
        QStringLiteral("%1 %2 timed out after %3 s")
            .arg(QLatin1String(during), _endpoint(), QString::number(_timeout_s, 'f', 1))
            .toStdString());
}

void CommandConnection::send_all(const QByteArray &data)
{
    if (_socket->state() != QAbstractSocket::ConnectedState)
        _fail("Send to", QStringLiteral("not connected"));
    if (_socket->write(data) != data.size())
        _fail("Send to", _socket->errorString());
    // The time-out bounds each wait for progress, not the whole send.
    QElapsedTimer since_progress;
    since_progress.start();
    qint64 pending = _socket->bytesToWrite();
    while (pending > 0) {
        _throw_if_stopped("Send to");
        const qint64 left = _timeout_ms() - since_progress.elapsed();
        if (left <= 0)
            _timed_out("Send to");
        // False after a slice without progress as well as on an error; the state tells.
        _socket->waitForBytesWritten(static_cast<int>(qMin<qint64>(left, STOP_POLL_MS)));
        if (_socket->state() != QAbstractSocket::ConnectedState)
            _fail("Send to", _socket->errorString());
        if (_socket->bytesToWrite() < pending) {
            pending = _socket->bytesToWrite();
            since_progress.restart();
        }
    }
}

QByteArray CommandConnection::recv_some(int max_bytes)
{
    Q_ASSERT(max_bytes > 0);
    QElapsedTimer clock;
    clock.start();
    while (_socket->bytesAvailable() == 0) {
        if (_socket->state() != QAbstractSocket::ConnectedState) {
            // An orderly close; a reset seen first is failed by _wait_readable.
            if (_socket->error() == QAbstractSocket::RemoteHostClosedError)
                return QByteArray();
            _fail("Receive from", _socket->errorString());
        }
        _throw_if_stopped("Receive from");
        const qint64 left = _timeout_ms() - clock.elapsed();
        if (left <= 0)
            _timed_out("Receive from");
        // Returns after a quiet slice, on a close and on an error; the loop tells them apart.
        _wait_readable(static_cast<int>(qMin<qint64>(left, STOP_POLL_MS)));
    }
    return _socket->read(qMin<qint64>(max_bytes, _socket->bytesAvailable()));
}

void CommandConnection::_wait_readable(int ms)
{
    // Qt reads a reset by the peer (ECONNRESET) as an orderly close, yet a reset is a broken
    // connection, which fails the exchange, while a close before the header is only a
    // missing reply. So the descriptor is looked at before the socket reads from it.
    const qintptr descriptor = _socket->socketDescriptor();
    if (descriptor >= 0) {
        const SocketPeek peek = peek_socket(descriptor, ms);
        if (peek == SocketPeek::Quiet)
            return;
        if (peek == SocketPeek::Reset)
            _fail("Receive from", qt_error_string(ECONNRESET));
        ms = 0;
    }
    _socket->waitForReadyRead(ms);
}

void CommandConnection::close()
{
    // A graceful close when nothing is left to send (send_all always waits), else abort.
    _socket->close();
    if (_socket->state() != QAbstractSocket::UnconnectedState)
        _socket->abort();
}

std::optional<QByteArray> tcp_send_recv(
    CommandConnection &conn, quint8 command, const QByteArray &payload, double timeout_s)
{
    conn.set_timeout(timeout_s);
    conn.send_all(frame_for(command, payload));
    ReplyReader reader;
    while (!reader.done()) {
        const QByteArray chunk = conn.recv_some(reader.wanted());
        if (chunk.isEmpty())
            reader.peer_closed();
        else
            reader.feed(chunk);
    }
    return reader.result();
}

void tcp_send_only(CommandConnection &conn, quint8 command, const QByteArray &payload)
{
    conn.send_all(frame_for(command, payload));
}
