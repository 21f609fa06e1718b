#include "tools/unit-sim/sim_connection.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include <sys/socket.h>

namespace {
// Gap between the bytes of a dribbled reply: long enough that each byte travels in a
// segment of its own, short enough that a 58-byte reply stays well inside a 5 s time-out.
constexpr int DRIBBLE_GAP_MS = 3;
} // namespace

SimConnection::SimConnection(QTcpSocket *socket, int unit, quint64 epoch, FrameHandler on_frame,
    GarbageHandler on_garbage, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , unit_(unit)
    , epoch_(epoch)
    , on_frame_(std::move(on_frame))
    , on_garbage_(std::move(on_garbage))
{
    socket_->setParent(this);
    // Replies leave at once; dribbled bytes must not be merged by Nagle.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    dribble_timer_.setInterval(DRIBBLE_GAP_MS);
    connect(&dribble_timer_, &QTimer::timeout, this, &SimConnection::dribble_next);
    connect(socket_, &QTcpSocket::readyRead, this, &SimConnection::read_frames);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        closing_ = true;
        dribble_timer_.stop();
        deleteLater();
    });
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &SimConnection::read_frames);
}

SimConnection::~SimConnection()
{
    socket_->disconnect(this);
    socket_->abort();
}

QString SimConnection::peer() const
{
    return QHostAddress(socket_->peerAddress().toIPv4Address()).toString();
}

void SimConnection::send(const QByteArray &bytes, bool dribble)
{
    if (closing_)
        return;
    if (!dribble && dribble_out_.isEmpty()) {
        socket_->write(bytes);
        return;
    }
    dribble_out_ += bytes;
    if (!dribble_timer_.isActive()) {
        dribble_next();
        dribble_timer_.start();
    }
}

void SimConnection::dribble_next()
{
    if (dribble_out_.isEmpty()) {
        dribble_timer_.stop();
        return;
    }
    socket_->write(dribble_out_.constData(), 1);
    dribble_out_.remove(0, 1);
}

void SimConnection::close()
{
    if (closing_)
        return;
    closing_ = true;
    dribble_timer_.stop();
    dribble_out_.clear();
    socket_->disconnectFromHost();
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void SimConnection::reset()
{
    if (closing_)
        return;
    closing_ = true;
    dribble_timer_.stop();
    dribble_out_.clear();
    // Qt offers no SO_LINGER option; a linger time of zero makes the close send RST.
    const struct linger no_linger = { 1, 0 };
    ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &no_linger,
        sizeof no_linger);
    socket_->abort();
    deleteLater();
}

void SimConnection::read_frames()
{
    if (closing_)
        return;
    in_ += socket_->readAll();
    while (!closing_ && in_.size() >= FrameHeader::SIZE) {
        const FrameHeader header = FrameHeader::from_bytes(in_.constData());
        if (header.magic != TCP_PROTOCOL_HEADER) {
            // No way to find the next frame boundary: drop what has arrived.
            const QByteArray garbage = in_;
            in_.clear();
            on_garbage_(this, garbage);
            return;
        }
        const int size = FrameHeader::SIZE + header.length + FrameHeader::CRC_SIZE;
        if (in_.size() < size)
            return;
        SimFrame frame;
        frame.header = header;
        frame.payload = in_.mid(FrameHeader::SIZE, header.length);
        const int crc_at = size - FrameHeader::CRC_SIZE;
        frame.crc_ok = crc16(in_.constData(), crc_at)
            == qFromLittleEndian<quint16>(in_.constData() + crc_at);
        in_.remove(0, size);
        on_frame_(this, frame);
    }
}
