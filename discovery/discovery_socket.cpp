/*
 * Wraps one QUdpSocket used in blocking mode on the caller's thread. The constructor binds the
 * reply port and records the receive buffer size the system reports, send_request broadcasts one
 * request to subnet + ".255", and receive waits for a single datagram until a deadline passes or a
 * stop is requested. Every failure becomes a ProtocolError through fail, and a failed bind also
 * names the processes that udp_port_use finds holding the port.
 */
#include "discovery/discovery_socket.h"

#include "discovery/discovery_datagram.h"
#include "discovery/udp_port_holder.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>

namespace {
QString sender_text(const QHostAddress &address)
{
    bool is_v4 = false;
    const quint32 v4 = address.toIPv4Address(&is_v4); // also unwraps ::ffff:a.b.c.d
    return is_v4 ? QHostAddress(v4).toString() : address.toString();
}

// "; held by nc (process 4242)" where the system shows who holds the port.
QString port_holder_note(quint16 port)
{
    const UdpPortUse use = udp_port_use(port);
    return use.holders.isEmpty() ? QString()
                                 : QStringLiteral("; held by ") + port_holders_text(use);
}

[[noreturn]] void fail(const QString &text)
{
    throw ProtocolError(text.toStdString());
}
} // namespace

std::optional<quint32> discovery_broadcast_address(const QString &subnet)
{
    return parse_ipv4_strict(subnet + QLatin1String(".255"));
}

DiscoverySocket::DiscoverySocket()
    : _socket(std::make_unique<QUdpSocket>())
{
    // ShareAddress|ReuseAddressHint sets SO_REUSEADDR, so the scanner and a batch may hold
    // the reply port at once. Qt turns SO_BROADCAST on for every UDP socket it creates.
    if (!_socket->bind(QHostAddress::AnyIPv4, DISCOVERY_PORT,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        fail(QStringLiteral("Cannot bind UDP port %1: %2%3")
                 .arg(DISCOVERY_PORT)
                 .arg(_socket->errorString(), port_holder_note(DISCOVERY_PORT)));
    _socket->setSocketOption(
        QAbstractSocket::ReceiveBufferSizeSocketOption, DISCOVERY_RECEIVE_BUFFER_BYTES);
    // The size is read back because the system may grant a different amount than was asked for.
    _receive_buffer_size
        = _socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

DiscoverySocket::~DiscoverySocket()
{
    _socket->close();
}

void DiscoverySocket::send_request(const QString &subnet)
{
    const std::optional<quint32> address = discovery_broadcast_address(subnet);
    if (!address)
        fail(QStringLiteral("Subnet \"%1\" does not give a numeric IPv4 broadcast "
                            "address (expected three numbers 0-255, e.g. 10.10.10)")
                 .arg(subnet));
    const QByteArray request = discovery_request_bytes();
    const qint64 sent
        = _socket->writeDatagram(request, QHostAddress(*address), DISCOVERY_SEND_PORT);
    // A failed write (-1) and a short write both throw.
    if (sent != request.size())
        fail(QStringLiteral("Cannot send to %1:%2: %3")
                 .arg(QHostAddress(*address).toString())
                 .arg(DISCOVERY_SEND_PORT)
                 .arg(_socket->errorString()));
}

bool DiscoverySocket::receive(
    QByteArray *data, QString *sender_ip, int timeout_ms, const StopToken *stop)
{
    // A negative time-out counts as 0, which still returns a datagram that is already queued and
    // otherwise returns false at once.
    const QDeadlineTimer deadline(std::max(timeout_ms, 0));
    while (!_socket->hasPendingDatagrams()) {
        if (stop && stop->stop_requested())
            return false;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        // Waiting in slices of at most STOP_POLL_MS lets the stop token be checked between them. A
        // time-out in a slice is expected, and any other socket error throws.
        if (!_socket->waitForReadyRead(int(std::min<qint64>(left, STOP_POLL_MS)))
            && _socket->error() != QAbstractSocket::SocketTimeoutError)
            fail(_socket->errorString());
    }
    // A datagram longer than DISCOVERY_MAX_DATAGRAM is cut to that size, and the rest is lost.
    const QNetworkDatagram datagram = _socket->receiveDatagram(DISCOVERY_MAX_DATAGRAM);
    if (!datagram.isValid())
        fail(_socket->errorString());
    *data = datagram.data();
    *sender_ip = sender_text(datagram.senderAddress());
    return true;
}
