#pragma once

// The data a unit sends while it is up: a small datagram every SIM_STREAM_INTERVAL_MS from
// its address and UDP port to its record's remote address and remote UDP port, as a
// streaming sensor does. Lives on the simulator thread; owned by the worker.

#include "tools/unit-sim/sim_state.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class QUdpSocket;

constexpr int SIM_STREAM_INTERVAL_MS = 10;
constexpr int SIM_STREAM_DATAGRAM_BYTES = 32;

class SimStream : public QObject
{
    Q_OBJECT

public:
    explicit SimStream(std::shared_ptr<SimSegmentState> state, QObject *parent = nullptr);
    ~SimStream() override;

private:
    void _send();
    // The socket bound to ip:port, made on first use; nullptr when it cannot be bound.
    QUdpSocket *_socket(const QString &ip, quint16 port);

    std::shared_ptr<SimSegmentState> _state;
    QTimer _timer;
    std::map<QString, std::unique_ptr<QUdpSocket>> _sockets; // by "ip:port"
    quint32 _sequence = 0;
};
