#pragma once

// The tool's side of the wire for the simulator's tests, written with plain Qt sockets so
// the simulator is checked against the bytes themselves: a discovery socket on port 8082
// and a raw command-frame client.

#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "support/sim_journal.h"
#include "tools/unit-sim/sim_segment.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>

#include <functional>

// Bounds that only catch a hang; nothing here should take a fraction of them.
constexpr int HANG_BOUND_MS = 10000;
// The simulator's default reboot time plus plenty of slack.
constexpr int REBOOT_BOUND_MS = 10000;

inline const QString SEGMENT_BROADCAST = QStringLiteral("10.10.10.255");

struct Heard
{
    QByteArray data;
    QString from;
};

class DiscoveryProbe
{
public:
    bool open(QString *error)
    {
        if (!socket.bind(QHostAddress::AnyIPv4, DISCOVERY_PORT,
                QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            *error = socket.errorString();
            return false;
        }
        // Room for the replies of a thousand units arriving at once.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        return true;
    }

    bool send(const QByteArray &bytes, const QString &to = SEGMENT_BROADCAST)
    {
        return socket.writeDatagram(bytes, QHostAddress(to), DISCOVERY_SEND_PORT) == bytes.size();
    }
    bool send_request(const QString &to = SEGMENT_BROADCAST)
    {
        return send(discovery_request_bytes(), to);
    }

    // Reads replies until `done` says so (given everything heard so far) or the bound passes.
    QList<Heard> listen(
        const std::function<bool(const QList<Heard> &)> &done, int bound_ms = HANG_BOUND_MS)
    {
        QList<Heard> heard;
        QElapsedTimer clock;
        clock.start();
        while (!done(heard) && clock.elapsed() < bound_ms) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(50))
                continue;
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram(DISCOVERY_MAX_DATAGRAM);
                heard << Heard { d.data(),
                    QHostAddress(d.senderAddress().toIPv4Address()).toString() };
            }
        }
        return heard;
    }

    // Replies until the one of `mac` (which the simulator sends after those of every
    // lower-numbered unit) has arrived.
    QList<Heard> listen_until(const QByteArray &mac)
    {
        return listen([mac](const QList<Heard> &heard) {
            return !heard.isEmpty() && heard.last().data.mid(60, 6) == mac;
        });
    }

    QUdpSocket socket;
};

inline QByteArray reply_mac(const Heard &h)
{
    return h.data.mid(60, 6);
}

// One reply frame as received, or how the exchange ended without one.
struct FrameReply
{
    enum Kind { Frame, Closed, Nothing } kind = Nothing;
    QByteArray raw; // header, payload and CRC
    int reads = 0; // how many pieces it arrived in

    quint8 command() const { return static_cast<quint8>(raw.at(5)); }
    QByteArray payload() const { return raw.mid(FrameHeader::SIZE, raw.size() - 16); }
    QByteArray magic() const { return raw.left(4); }
    quint16 crc() const { return qFromLittleEndian<quint16>(raw.constData() + raw.size() - 2); }
    bool crc_matches() const { return crc16(raw.constData(), raw.size() - 2) == crc(); }
};

class FrameClient
{
public:
    bool connect_to(const QString &ip, quint16 port = TCP_DEFAULT_PORT)
    {
        socket.connectToHost(ip, port);
        return socket.waitForConnected(HANG_BOUND_MS);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(HANG_BOUND_MS);
    }

    // Reads one frame: the 14-byte header (whatever its magic), its payload and CRC.
    FrameReply read_reply(int bound_ms = HANG_BOUND_MS)
    {
        FrameReply r;
        QElapsedTimer clock;
        clock.start();
        int need = FrameHeader::SIZE;
        while (r.raw.size() < need) {
            if (socket.bytesAvailable() == 0) {
                if (socket.state() != QAbstractSocket::ConnectedState) {
                    r.kind = FrameReply::Closed;
                    return r;
                }
                if (clock.elapsed() > bound_ms)
                    return r; // Nothing
                if (!socket.waitForReadyRead(50))
                    continue;
            }
            r.raw += socket.read(need - r.raw.size());
            ++r.reads;
            if (r.raw.size() >= FrameHeader::SIZE)
                need = FrameHeader::SIZE + FrameHeader::from_bytes(r.raw.constData()).length
                    + FrameHeader::CRC_SIZE;
        }
        r.kind = FrameReply::Frame;
        return r;
    }

    FrameReply exchange(quint8 command, const QByteArray &payload = QByteArray())
    {
        send(build_tcp_packet(command, payload));
        return read_reply();
    }

    QTcpSocket socket;
};
