#pragma once

// One accepted command connection of a simulated unit: cuts the byte stream into frames
// and sends replies, at once or one byte at a time (the dribble fault).

#include "protocol/frame.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

struct SimFrame
{
    FrameHeader header;
    QByteArray payload;
    bool crc_ok = false;
};

class SimConnection : public QObject
{
    Q_OBJECT
public:
    using FrameHandler = std::function<void(SimConnection *, const SimFrame &)>;
    // Bytes that do not start with the frame magic; they are dropped.
    using GarbageHandler = std::function<void(SimConnection *, const QByteArray &)>;

    // Takes ownership of socket.
    SimConnection(QTcpSocket *socket, int unit, quint64 epoch, FrameHandler on_frame,
        GarbageHandler on_garbage, QObject *parent);
    ~SimConnection() override;

    int unit() const { return unit_; }
    quint64 epoch() const { return epoch_; }
    bool closing() const { return closing_; }
    QString peer() const;

    void send(const QByteArray &bytes, bool dribble);
    // Closes after nothing more is read or sent; deletes itself when the socket is closed.
    void close();
    // Ends the connection at once with a TCP reset (RST) instead of an orderly close, as a
    // unit that loses power mid-exchange does; deletes itself.
    void reset();

private:
    void read_frames();
    void dribble_next();

    QTcpSocket *socket_;
    int unit_;
    quint64 epoch_;
    FrameHandler on_frame_;
    GarbageHandler on_garbage_;
    QByteArray in_;
    QByteArray dribble_out_;
    QTimer dribble_timer_;
    bool closing_ = false;
};
