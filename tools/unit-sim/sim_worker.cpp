/*
 * Runs a simulated segment's network side. A wildcard UDP socket and one socket per unit address
 * receive discovery requests, and one TCP server per unit address and port takes command
 * connections. reconcile reads the shared unit state under its mutex and opens or closes sockets,
 * servers and stale connections to match; it does nothing until open has run. Discovery requests
 * that pass the magic and locality checks queue one reply per answering unit in out_, and
 * flush_replies sends the queue in bursts. Command frames change a unit's pending or flash
 * configuration under the lock, and a reset silences the unit until its reboot timer brings it
 * back.
 */
#include "tools/unit-sim/sim_worker.h"

#include "discovery/discovery_datagram.h"
#include "protocol/net_config.h"
#include "tools/unit-sim/sim_connection.h"
#include "tools/unit-sim/sim_interface.h"
#include "tools/unit-sim/sim_local_address.h"
#include "tools/unit-sim/sim_stream.h"
#include "tools/unit-sim/sim_unit.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <set>

namespace {
// A request answered by a thousand units must leave without a drop: a send buffer this
// large holds every reply of one request even when the receiver is slow to read.
constexpr int SEND_BUFFER_BYTES = 4 * 1024 * 1024;
// Requests of many tools at once must not be dropped while replies are being sent.
constexpr int RECEIVE_BUFFER_BYTES = 1024 * 1024;
// Replies sent in one go before the thread turns back to its event loop, so command
// connections stay served while a large segment answers.
constexpr int FLUSH_BURST = 128;
// A send refused for lack of buffer space is retried this often, this many ms apart,
// before the reply is given up (and journaled).
constexpr int SEND_RETRY_LIMIT = 200;
constexpr int SEND_RETRY_MS = 1;

// The wildcard socket and each unit-address socket all bind DISCOVERY_SEND_PORT together, so the
// port must be shareable.
const auto BIND_MODE = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

void tune(QUdpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SEND_BUFFER_BYTES);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, RECEIVE_BUFFER_BYTES);
}

// Needs at least 8 bytes. The first four, read little-endian, must equal DISCOVERY_MAGIC, and byte
// 5 must be the request type.
bool is_request(const QByteArray &data)
{
    // Version and sequence are not examined; a tool of another version still gets answers.
    return data.size() >= 8 && qFromLittleEndian<quint32>(data.constData()) == DISCOVERY_MAGIC
        && static_cast<quint8>(data.at(5)) == DISCOVERY_TYPE_REQUEST;
}

QString v4_text(const QHostAddress &address)
{
    return QHostAddress(address.toIPv4Address()).toString();
}

QString endpoint_key(const QString &ip, quint16 port)
{
    return ip + QLatin1Char(':') + QString::number(port);
}

// An address a unit socket may be bound to: not the wildcard, not a broadcast.
bool bindable_unit_address(const QString &ip)
{
    const auto v4 = parse_ipv4_strict(ip);
    return v4 && *v4 != 0 && (*v4 & 0xFF) != 0xFF;
}
} // namespace

SimSegmentWorker::SimSegmentWorker(std::shared_ptr<SimSegmentState> state)
    : state_(std::move(state))
    , flush_timer_(this) // a child, so it moves to the simulator thread with the worker
{
    flush_timer_.setSingleShot(true);
    connect(&flush_timer_, &QTimer::timeout, this, &SimSegmentWorker::flush_replies);
}

SimSegmentWorker::~SimSegmentWorker()
{
    close_all();
}

// A failed bind of the wildcard socket aborts at once. A failed bind of a unit address does not.
// Any failed listen does: open reports one of those failures and closes everything again.
bool SimSegmentWorker::open(QString *error)
{
    shared_socket_ = std::make_unique<QUdpSocket>();
    if (!shared_socket_->bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT, BIND_MODE)) {
        if (error)
            *error = QStringLiteral("cannot bind 0.0.0.0:%1 for discovery: %2")
                         .arg(DISCOVERY_SEND_PORT)
                         .arg(shared_socket_->errorString());
        shared_socket_.reset();
        return false;
    }
    tune(shared_socket_.get());
    QString interface_name;
    bool stream = false;
    {
        // Both values are copied under the lock, so the objects below are built without holding
        // it.
        QMutexLocker lock(&state_->mutex);
        interface_name = state_->interface_name;
        stream = state_->stream;
    }
    if (stream)
        stream_ = std::make_unique<SimStream>(state_);
    if (!interface_name.isEmpty()) {
        interface_ = std::make_unique<
            SimInterface>(interface_name, [this](const QString &op, const QString &ip, bool ok) {
            state_->journal({ { "event", "interface" }, { "op", op }, { "ip", ip }, { "ok", ok } });
        });
    }
    QUdpSocket *shared = shared_socket_.get();
    // An empty bound_ip marks the wildcard socket, so answer_request picks the units from the
    // destination address.
    connect(shared, &QUdpSocket::readyRead, this, [this, shared] { read_discovery(shared, {}); });
    // Must be set before reconcile, which returns at once while closed.
    open_ = true;
    reconcile();
    if (!listen_failures_.isEmpty()) {
        if (error)
            *error = listen_failures_.begin().value();
        close_all();
        return false;
    }
    return true;
}

// Connections and reboot timers that were already deleted show up as null pointers, and deleting
// those does nothing. finish_all_reboots settles every restart whose timer was just dropped.
void SimSegmentWorker::close_all()
{
    open_ = false;
    flush_timer_.stop();
    out_.clear();
    for (const QPointer<SimConnection> &c : connections_)
        delete c.data();
    connections_.clear();
    for (const QPointer<QTimer> &t : reboot_timers_)
        delete t.data();
    reboot_timers_.clear();
    servers_.clear();
    unit_sockets_.clear();
    shared_socket_.reset();
    bind_failures_.clear();
    listen_failures_.clear();
    local_senders_.clear();
    interface_.reset();
    stream_.reset();
    state_->finish_all_reboots();
}

void SimSegmentWorker::reconcile()
{
    if (!open_)
        return;
    sync_interface(); // a unit's new address must be there before its sockets bind
    // Only units that are up at a bindable address are wanted. A connection is stale when its unit
    // is down, or has rebooted since the connection was accepted, which shows as a different
    // epoch.
    std::set<QString> want_addresses;
    std::map<QString, std::pair<QString, quint16>> want_servers;
    std::vector<SimConnection *> stale;
    {
        QMutexLocker lock(&state_->mutex);
        for (const SimUnitRuntime &u : state_->units) {
            if (!u.up() || !bindable_unit_address(u.running.ip))
                continue;
            want_addresses.insert(u.running.ip);
            want_servers[endpoint_key(u.running.ip, u.running.tcp_port)]
                = { u.running.ip, u.running.tcp_port };
        }
        for (const QPointer<SimConnection> &c : connections_) {
            if (!c || c->closing())
                continue;
            const SimUnitRuntime &u = state_->units[static_cast<size_t>(c->unit())];
            if (!u.up() || u.epoch != c->epoch())
                stale.push_back(c.data());
        }
    }
    // Discovery sockets of the units' own addresses, so replies leave from there.
    for (auto it = unit_sockets_.begin(); it != unit_sockets_.end();)
        it = want_addresses.count(it->first) ? std::next(it) : unit_sockets_.erase(it);
    // Failures for addresses no longer wanted are forgotten, so the bind is tried again when a
    // unit takes that address back.
    for (auto it = bind_failures_.begin(); it != bind_failures_.end();)
        it = want_addresses.count(it.key()) ? std::next(it) : bind_failures_.erase(it);
    for (const QString &ip : want_addresses) {
        if (unit_sockets_.count(ip) || bind_failures_.contains(ip))
            continue;
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(QHostAddress(ip), DISCOVERY_SEND_PORT, BIND_MODE)) {
            // Not an address of this host: its replies leave from the shared socket.
            bind_failures_.insert(ip, socket->errorString());
            state_->journal(
                { { "event", "bind-failed" }, { "ip", ip }, { "error", socket->errorString() } });
            continue;
        }
        tune(socket.get());
        QUdpSocket *raw = socket.get();
        connect(raw, &QUdpSocket::readyRead, this, [this, raw, ip] { read_discovery(raw, ip); });
        unit_sockets_.emplace(ip, std::move(socket));
    }

    // Command servers.
    for (auto it = servers_.begin(); it != servers_.end();)
        it = want_servers.count(it->first) ? std::next(it) : servers_.erase(it);
    for (auto it = listen_failures_.begin(); it != listen_failures_.end();)
        it = want_servers.count(it.key()) ? std::next(it) : listen_failures_.erase(it);
    // A key that failed stays failed, without a retry, as long as it is still wanted.
    for (const auto &want : want_servers) {
        const QString &key = want.first;
        const QString ip = want.second.first;
        const quint16 port = want.second.second;
        if (servers_.count(key) || listen_failures_.contains(key))
            continue;
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress(ip), port)) {
            const QString why
                = QStringLiteral("cannot listen on %1: %2").arg(key, server->errorString());
            listen_failures_.insert(key, why);
            state_->journal({ { "event", "listen-failed" }, { "ip", ip }, { "port", port },
                { "error", server->errorString() } });
            continue;
        }
        QTcpServer *raw = server.get();
        connect(raw, &QTcpServer::newConnection, this,
            [this, raw, ip, port] { accept_connections(raw, ip, port); });
        servers_.emplace(key, std::move(server));
    }

    // Connections last: once a client sees its connection end, the unit's listener is
    // already gone, so a reconnect during a restart is refused.
    for (SimConnection *c : stale)
        c->close();
    // Drops the entries whose connection object has already been deleted.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                           [](const QPointer<SimConnection> &c) { return c.isNull(); }),
        connections_.end());
}

void SimSegmentWorker::sync_interface()
{
    if (!interface_)
        return;
    QMap<QString, int> wanted;
    {
        QMutexLocker lock(&state_->mutex);
        for (const SimUnitRuntime &u : state_->units) {
            if (u.powered && bindable_unit_address(u.running.ip))
                wanted.insert(u.running.ip, sim_prefix_length(u.running.mask));
        }
    }
    interface_->sync(wanted);
}

bool SimSegmentWorker::sender_on_unit_subnet(const QHostAddress &sender)
{
    if (!interface_)
        return false;
    const quint32 v4 = sender.toIPv4Address();
    QMutexLocker lock(&state_->mutex);
    for (const SimUnitRuntime &u : state_->units) {
        const std::optional<quint32> ip = parse_ipv4_strict(u.running.ip);
        const std::optional<quint32> mask = parse_ipv4_strict(u.running.mask);
        if (u.up() && ip && mask && (v4 & *mask) == (*ip & *mask))
            return true;
    }
    return false;
}

// The answer is cached per sender address until close_all, so sim_is_local_ipv4 runs once per
// address.
bool SimSegmentWorker::sender_is_local(const QHostAddress &sender)
{
    const quint32 v4 = sender.toIPv4Address();
    auto it = local_senders_.find(v4);
    if (it == local_senders_.end())
        it = local_senders_.insert(v4, sim_is_local_ipv4(sender));
    return it.value();
}

void SimSegmentWorker::read_discovery(QUdpSocket *socket, const QString &bound_ip)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(DISCOVERY_MAX_DATAGRAM);
        if (!datagram.isValid())
            break;
        // Counts every datagram, including the ignored and foreign ones.
        ++state_->datagrams_received;
        const QString from = v4_text(datagram.senderAddress());
        if (!is_request(datagram.data())) {
            // Journals at most the first 32 bytes, as hex.
            state_->journal(
                { { "event", "ignored" }, { "from", from }, { "size", datagram.data().size() },
                    { "bytes", QString::fromLatin1(datagram.data().left(32).toHex()) } });
            continue;
        }
        if (!sender_is_local(datagram.senderAddress())
            && !sender_on_unit_subnet(datagram.senderAddress())) {
            // A simulated segment never answers anything beyond this host (or, owning an
            // interface, beyond its units' subnets).
            state_->journal({ { "event", "foreign-request" }, { "from", from } });
            continue;
        }
        answer_request(datagram.senderAddress(), datagram.destinationAddress(), bound_ip);
    }
}

void SimSegmentWorker::answer_request(
    const QHostAddress &sender, const QHostAddress &destination, const QString &bound_ip)
{
    // Replies go to the sender's address but on DISCOVERY_PORT, not on the port the request came
    // from.
    const QHostAddress to(sender.toIPv4Address());
    int answering = 0;
    {
        QMutexLocker lock(&state_->mutex);
        // A request sent to one unit address is answered by the units there only; a
        // broadcast (or a datagram whose destination is unknown) by all.
        QString only_ip = bound_ip;
        if (only_ip.isEmpty() && !destination.isNull()) {
            const QString dest = v4_text(destination);
            for (const SimUnitRuntime &u : state_->units) {
                if (u.up() && u.running.ip == dest) {
                    only_ip = dest;
                    break;
                }
            }
        }
        for (const SimUnitRuntime &u : state_->units) {
            if (!u.up() || u.faults.contains(SimFault::Silent))
                continue;
            if (!only_ip.isEmpty() && u.running.ip != only_ip)
                continue;
            // A unit replies from its own socket when one is bound, otherwise from the shared
            // socket. The socket is looked up again at send time.
            const QString via = unit_sockets_.count(u.running.ip) ? u.running.ip : QString();
            out_.push_back({ via, to, sim_discovery_reply(u.running, u.faults) });
            ++answering;
        }
    }
    state_->journal(
        { { "event", "discovery" }, { "from", v4_text(sender) }, { "answering", answering } });
    // Sends the first burst at once; the rest goes out from the timer.
    flush_replies();
}

// Sends at most FLUSH_BURST replies, then restarts the timer with 0 ms to yield to the event loop.
// A write that does not send the whole datagram is retried every SEND_RETRY_MS, up to
// SEND_RETRY_LIMIT times (about 200 ms), keeping queue order. After that the reply is journaled
// and dropped. send_retries_ carries over between calls and is reset by a success or a drop.
void SimSegmentWorker::flush_replies()
{
    int sent = 0;
    while (!out_.empty() && sent < FLUSH_BURST) {
        const OutDatagram &d = out_.front();
        QUdpSocket *socket = shared_socket_.get();
        if (!d.via.isEmpty()) {
            auto it = unit_sockets_.find(d.via);
            socket = it == unit_sockets_.end() ? nullptr : it->second.get();
        }
        if (!socket) { // the unit went down after the request
            out_.pop_front();
            continue;
        }
        if (socket->writeDatagram(d.bytes, d.to, DISCOVERY_PORT) == d.bytes.size()) {
            ++state_->replies_sent;
            out_.pop_front();
            ++sent;
            send_retries_ = 0;
            continue;
        }
        if (++send_retries_ <= SEND_RETRY_LIMIT) {
            flush_timer_.start(SEND_RETRY_MS);
            return;
        }
        state_->journal({ { "event", "send-failed" }, { "to", d.to.toString() },
            { "error", socket->errorString() } });
        out_.pop_front();
        send_retries_ = 0;
    }
    if (!out_.empty())
        flush_timer_.start(0);
}

// Each connection belongs to the first up unit at this ip and port, and records that unit's
// current epoch, so a later reboot makes it stale. A connection that no up unit owns is aborted.
void SimSegmentWorker::accept_connections(QTcpServer *server, const QString &ip, quint16 port)
{
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        int unit = -1;
        quint64 epoch = 0;
        {
            QMutexLocker lock(&state_->mutex);
            for (size_t i = 0; i < state_->units.size(); ++i) {
                const SimUnitRuntime &u = state_->units[i];
                if (u.up() && u.running.ip == ip && u.running.tcp_port == port) {
                    unit = static_cast<int>(i);
                    epoch = u.epoch;
                    break;
                }
            }
        }
        if (unit < 0) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The worker is the parent. Frames and bytes that are not frames come back through the two
        // callbacks.
        auto *conn = new SimConnection(
            socket, unit, epoch,
            [this](SimConnection *c, const SimFrame &f) { handle_frame(c, f); },
            [this](SimConnection *c, const QByteArray &b) { handle_garbage(c, b); }, this);
        connections_.emplace_back(conn);
        state_->journal({ { "event", "connect" }, { "unit", unit }, { "from", conn->peer() } });
    }
}

void SimSegmentWorker::handle_garbage(SimConnection *conn, const QByteArray &bytes)
{
    state_->journal({ { "event", "bad-frame" }, { "unit", conn->unit() }, { "reason", "magic" },
        { "bytes", QString::fromLatin1(bytes.left(64).toHex()) } });
}

void SimSegmentWorker::handle_frame(SimConnection *conn, const SimFrame &frame)
{
    const int unit = conn->unit();
    const quint8 cmd = frame.header.command;
    // Every frame is journaled, even one that is then ignored.
    state_->journal({ { "event", "frame" }, { "unit", unit }, { "cmd", cmd },
        { "payload", QString::fromLatin1(frame.payload.toHex()) }, { "crc_ok", frame.crc_ok },
        { "version", frame.header.version } });
    // A damaged frame or one of another protocol version gets no answer at all.
    if (!frame.crc_ok || frame.header.version != TCP_PROTOCOL_VERSION)
        return;

    static const QByteArray OK(1, '\x00');
    static const QByteArray REFUSED(1, '\x01');
    QSet<SimFault> faults;
    std::optional<QByteArray> reply;
    bool close_connection = false;
    bool reset_connection = false;
    bool reset = false;
    QJsonObject change;
    {
        QMutexLocker lock(&state_->mutex);
        SimUnitRuntime &u = state_->units[static_cast<size_t>(unit)];
        // Drops frames from a connection of an earlier epoch or for a unit that is down.
        if (u.epoch != conn->epoch() || !u.up())
            return;
        // Copied so the reply can be spoiled after the lock is released.
        faults = u.faults;
        switch (cmd) {
        case TCP_CMD_NET_CONFIG_GET:
            if (faults.contains(SimFault::GetTimeout))
                break;
            reply = faults.contains(SimFault::GetInvalid)
                ? QByteArray(NET_CONFIG_GET_MIN_SIZE, '\0')
                : sim_get_payload(u.running);
            break;
        case TCP_CMD_NET_CONFIG_SET: {
            if (faults.contains(SimFault::ResetOnSet)) {
                reset_connection = true; // and nothing is written
                break;
            }
            if (faults.contains(SimFault::RefuseWrite)) {
                reply = REFUSED;
                break;
            }
            // SET only stages the configuration in pending; running is not changed here.
            const auto written = sim_apply_set_payload(u.running, frame.payload);
            if (!written) { // not NET_CONFIG_SET_SIZE bytes
                reply = REFUSED;
                break;
            }
            reply = OK;
            if (faults.contains(SimFault::SetIgnored))
                break; // accepted, and forgotten
            u.pending = *written;
            change = { { "event", "pending" }, { "unit", unit }, { "ip", written->ip } };
            break;
        }
        case TCP_CMD_NET_CONFIG_SAVE_FLASH:
            if (faults.contains(SimFault::CloseOnSave)) {
                close_connection = true; // and nothing is stored
                break;
            }
            if (faults.contains(SimFault::RefuseSave)) {
                reply = REFUSED;
                break;
            }
            if (faults.contains(SimFault::SaveLost)) {
                reply = OK; // accepted; the flash keeps the old configuration
                break;
            }
            // Without a pending SET, flash stays as it was, yet the save still journals and
            // replies OK.
            if (u.pending)
                u.flash = *u.pending;
            change = { { "event", "saved" }, { "unit", unit }, { "ip", u.flash.ip } };
            reply = OK;
            break;
        case TCP_CMD_RESET_DEVICE:
            reset = true; // restarts without a reply, as the tool expects
            break;
        default:
            break; // unknown commands are journaled and not answered
        }
    }
    // Journaling and all socket actions happen after the lock is released.
    if (!change.isEmpty())
        state_->journal(change);
    if (close_connection) {
        conn->close();
        return;
    }
    if (reset_connection) {
        conn->reset();
        reset_unit(unit);
        return;
    }
    if (reset) {
        reset_unit(unit);
        return;
    }
    if (reply)
        conn->send(sim_reply_frame(cmd, *reply, faults), faults.contains(SimFault::Dribble));
}

void SimSegmentWorker::reset_unit(int unit)
{
    // One hold: whoever sees the unit rebooting finds its listener closed.
    QMutexLocker lock(&state_->mutex);
    // With no epoch, no reboot was begun and nothing changes.
    const std::optional<quint64> epoch = state_->begin_reboot(unit);
    if (!epoch)
        return;
    reconcile(); // closes its connections and listeners: it is silent while it restarts
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the unit must stay silent the whole time.
    timer->setTimerType(Qt::PreciseTimer);
    // The timer carries this reboot's epoch, which finish_reboot receives when the timer fires.
    const quint64 e = *epoch;
    connect(timer, &QTimer::timeout, this, [this, timer, unit, e] {
        timer->deleteLater();
        QMutexLocker hold(&state_->mutex); // back at its address only once listening there
        state_->finish_reboot(unit, e);
        reconcile();
    });
    // Deleted timers are pruned before a new one is added, so the list does not grow with finished
    // reboots.
    reboot_timers_.erase(std::remove_if(reboot_timers_.begin(), reboot_timers_.end(),
                             [](const QPointer<QTimer> &t) { return t.isNull(); }),
        reboot_timers_.end());
    reboot_timers_.emplace_back(timer);
    timer->start(state_->reboot_ms);
}
