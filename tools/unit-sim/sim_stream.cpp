/*
 * On each timer tick, every unit that is up and has a usable remote address and both UDP ports set
 * gets one datagram, sent from its own ip:udp_port. The unit list is copied into flows under the
 * state mutex, and the sending happens after the mutex is released. Sockets are cached by source
 * ip:port, shared by units at the same address, and dropped once no flow uses them.
 */
#include "tools/unit-sim/sim_stream.h"

#include "discovery/discovery_datagram.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QtEndian>

#include <set>

namespace {
struct Flow
{
    QString from_ip;
    quint16 from_port;
    QHostAddress to;
    quint16 to_port;
};

QString key(const QString &ip, quint16 port)
{
    return ip + QLatin1Char(':') + QString::number(port);
}
} // namespace

SimStream::SimStream(std::shared_ptr<SimSegmentState> state, QObject *parent)
    : QObject(parent)
    , _state(std::move(state))
    , _timer(this)
{
    connect(&_timer, &QTimer::timeout, this, &SimStream::_send);
    _timer.start(SIM_STREAM_INTERVAL_MS);
}

SimStream::~SimStream() = default;

QUdpSocket *SimStream::_socket(const QString &ip, quint16 port)
{
    std::unique_ptr<QUdpSocket> &socket = _sockets[key(ip, port)];
    if (!socket) {
        socket = std::make_unique<QUdpSocket>();
        // Units sharing an address (factory-fresh ones) share the port too.
        socket->bind(QHostAddress(ip), port,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    }
    // A socket whose bind failed stays in the map unbound; its flow is skipped each tick until its
    // key is no longer wanted.
    return socket->state() == QAbstractSocket::BoundState ? socket.get() : nullptr;
}

void SimStream::_send()
{
    std::vector<Flow> flows;
    {
        QMutexLocker lock(&_state->mutex);
        for (const SimUnitRuntime &u : _state->units) {
            const SimUnitConfig &c = u.running;
            const std::optional<quint32> to = parse_ipv4_strict(c.remote_ip);
            if (!u.up() || !to || *to == 0 || c.remote_udp_port == 0 || c.udp_port == 0)
                continue;
            flows.push_back({ c.ip, c.udp_port, QHostAddress(*to), c.remote_udp_port });
        }
    }
    // Sockets of units that moved or went down are closed.
    std::set<QString> wanted;
    for (const Flow &f : flows)
        wanted.insert(key(f.from_ip, f.from_port));
    for (auto it = _sockets.begin(); it != _sockets.end();)
        it = wanted.count(it->first) ? std::next(it) : _sockets.erase(it);

    QByteArray datagram(SIM_STREAM_DATAGRAM_BYTES, '\0');
    // The first 4 bytes hold a little-endian counter and the other 28 are zero; each tick has one
    // value, shared by every flow, and it wraps after 2^32 ticks.
    qToLittleEndian<quint32>(++_sequence, datagram.data());
    for (const Flow &f : flows)
        if (QUdpSocket *socket = _socket(f.from_ip, f.from_port))
            socket->writeDatagram(datagram, f.to, f.to_port);
}
