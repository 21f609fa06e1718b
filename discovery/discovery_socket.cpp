#include "discovery/discovery_socket.h"

#include "discovery/discovery_datagram.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>

namespace {
// Longest a receive waits before looking at the stop flag again.
constexpr int STOP_POLL_MS = 50;

QString sender_text(const QHostAddress &address)
{
    bool is_v4 = false;
    const quint32 v4 = address.toIPv4Address(&is_v4); // also unwraps ::ffff:a.b.c.d
    return is_v4 ? QHostAddress(v4).toString() : address.toString();
}
} // namespace

bool discovery_broadcast_address(const QString &subnet, quint32 *address)
{
    const QString text = subnet + QLatin1String(".255");
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    quint32 out = 0;
    for (const QString &field : fields) {
        if (field.isEmpty() || field.size() > 3)
            return false;
        int value = 0;
        for (const QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return false;
        out = (out << 8) | quint32(value);
    }
    *address = out;
    return true;
}

DiscoverySocket::DiscoverySocket() = default;

DiscoverySocket::~DiscoverySocket()
{
    if (socket_)
        socket_->close();
}

bool DiscoverySocket::open(QString *error)
{
    socket_ = std::make_unique<QUdpSocket>();
    // ShareAddress|ReuseAddressHint sets SO_REUSEADDR, so the scanner and a batch may hold
    // the reply port at once. Qt turns SO_BROADCAST on for every UDP socket it creates.
    if (!socket_->bind(QHostAddress::AnyIPv4, DISCOVERY_PORT,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("Cannot bind UDP port %1: %2")
                         .arg(DISCOVERY_PORT)
                         .arg(socket_->errorString());
        socket_.reset();
        return false;
    }
    socket_->setSocketOption(
        QAbstractSocket::ReceiveBufferSizeSocketOption, DISCOVERY_RECEIVE_BUFFER_BYTES);
    receive_buffer_size_
        = socket_->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    return true;
}

int DiscoverySocket::receive_buffer_size() const
{
    return receive_buffer_size_;
}

bool DiscoverySocket::send_request(const QString &subnet, QString *error)
{
    quint32 address = 0;
    if (!discovery_broadcast_address(subnet, &address)) {
        if (error)
            *error = QStringLiteral("Subnet \"%1\" does not give a numeric IPv4 broadcast "
                                    "address (expected three numbers 0-255, e.g. 10.10.10)")
                         .arg(subnet);
        return false;
    }
    if (!socket_) {
        if (error)
            *error = QStringLiteral("Discovery socket is not open");
        return false;
    }
    const QByteArray request = discovery_request_bytes();
    const qint64 sent = socket_->writeDatagram(request, QHostAddress(address), DISCOVERY_SEND_PORT);
    if (sent != request.size()) {
        if (error)
            *error = QStringLiteral("Cannot send to %1:%2: %3")
                         .arg(QHostAddress(address).toString())
                         .arg(DISCOVERY_SEND_PORT)
                         .arg(socket_->errorString());
        return false;
    }
    return true;
}

bool DiscoverySocket::receive(QByteArray *data, QString *sender_ip, int timeout_ms,
    const std::atomic<bool> *stop, QString *error)
{
    if (!socket_) {
        if (error)
            *error = QStringLiteral("Discovery socket is not open");
        return false;
    }
    const QDeadlineTimer deadline(std::max(timeout_ms, 0));
    while (!socket_->hasPendingDatagrams()) {
        if (stop && stop->load())
            return false;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        if (!socket_->waitForReadyRead(int(std::min<qint64>(left, STOP_POLL_MS)))
            && socket_->error() != QAbstractSocket::SocketTimeoutError) {
            if (error)
                *error = socket_->errorString();
            return false;
        }
    }
    const QNetworkDatagram datagram = socket_->receiveDatagram(DISCOVERY_MAX_DATAGRAM);
    if (!datagram.isValid()) {
        if (error)
            *error = socket_->errorString();
        return false;
    }
    *data = datagram.data();
    *sender_ip = sender_text(datagram.senderAddress());
    return true;
}
