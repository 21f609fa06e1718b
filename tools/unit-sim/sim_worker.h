#pragma once

// The simulator thread's side of a SimSegment: the discovery sockets, one TCP server per
// unit address and port, the accepted connections and the reboot timers. Lives on the
// simulator thread; every method runs there.

#include "tools/unit-sim/sim_state.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class SimInterface;
class SimStream;
class QUdpSocket;
class SimConnection;
struct SimFrame;

class SimSegmentWorker : public QObject
{
    Q_OBJECT
public:
    explicit SimSegmentWorker(std::shared_ptr<SimSegmentState> state);
    ~SimSegmentWorker() override;

    bool open(QString *error);
    void close_all();
    // Brings sockets, servers and connections in line with the units' state.
    void reconcile();

private:
    struct OutDatagram
    {
        QString via; // unit address whose socket sends it; empty: the shared socket
        QHostAddress to;
        QByteArray bytes;
    };

    void read_discovery(QUdpSocket *socket, const QString &bound_ip);
    void answer_request(
        const QHostAddress &sender, const QHostAddress &destination, const QString &bound_ip);
    void flush_replies();
    bool sender_is_local(const QHostAddress &sender);
    // With an interface: whether sender lies on the subnet of a unit that is up.
    bool sender_on_unit_subnet(const QHostAddress &sender);
    // With an interface: its addresses follow the units' (powered units keep theirs while
    // they restart).
    void sync_interface();

    void accept_connections(QTcpServer *server, const QString &ip, quint16 port);
    void handle_frame(SimConnection *conn, const SimFrame &frame);
    void handle_garbage(SimConnection *conn, const QByteArray &bytes);
    void reset_unit(int unit);

    std::shared_ptr<SimSegmentState> state_;
    std::unique_ptr<QUdpSocket> shared_socket_;
    std::map<QString, std::unique_ptr<QUdpSocket>> unit_sockets_; // by unit address
    QHash<QString, QString> bind_failures_; // unit address -> why its socket is missing
    std::map<QString, std::unique_ptr<QTcpServer>> servers_; // by "ip:port"
    QHash<QString, QString> listen_failures_;
    std::vector<QPointer<SimConnection>> connections_;
    std::vector<QPointer<QTimer>> reboot_timers_;
    std::deque<OutDatagram> out_;
    QTimer flush_timer_;
    int send_retries_ = 0;
    QHash<quint32, bool> local_senders_;
    std::unique_ptr<SimInterface> interface_;
    std::unique_ptr<SimStream> stream_;
    bool open_ = false;
};
