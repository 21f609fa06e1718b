#include "discovery/continuous_scanner.h"

#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"

#include <QElapsedTimer>
#include <QTime>

#include <exception>

namespace {
// Units answer within a few ms; 0.8 s also covers slow ones without making the table lag.
constexpr int RECEIVE_PHASE_MS = 800;
// A phase also ends after this long without any datagram.
constexpr int RECEIVE_TIMEOUT_MS = 800;
// Two requests, in case one is lost; the gap keeps them from colliding on a busy switch.
constexpr int REQUESTS_PER_CYCLE = 2;
constexpr unsigned long REQUEST_GAP_MS = 30;
// The pause is slept in steps this long so that a stop is seen quickly.
constexpr qint64 PAUSE_STEP_MS = 100;
} // namespace

ContinuousScanner::ContinuousScanner(const QString &subnet, double interval, QObject *parent)
    : QThread(parent)
    , subnet(subnet)
    , interval(interval)
{
    register_device_metatypes();
}

ContinuousScanner::~ContinuousScanner()
{
    stop();
    wait();
}

void ContinuousScanner::set_known_macs(const QSet<QString> &macs)
{
    Q_ASSERT(!isRunning());
    _known_macs = macs;
}

void ContinuousScanner::stop()
{
    _stop.request_stop();
}

void ContinuousScanner::run()
{
    while (!_stop.stop_requested()) {
        _run_cycle();
        _pause();
    }
}

void ContinuousScanner::_run_cycle()
{
    DeviceMap cycle;
    try {
        DiscoverySocket socket;
        if (!_buffer_notice_given
            && socket.receive_buffer_size() < DISCOVERY_FULL_SEGMENT_BUFFER_BYTES) {
            _buffer_notice_given = true;
            Q_EMIT notice(QStringLiteral("Receive buffer is only %1 KiB; replies from large "
                                         "segments may be lost")
                              .arg(socket.receive_buffer_size() / 1024));
        }
        for (int i = 0; i < REQUESTS_PER_CYCLE; ++i) {
            socket.send_request(subnet);
            QThread::msleep(REQUEST_GAP_MS);
        }
        _receive_phase(socket, cycle);
    } catch (const ProtocolError &e) {
        Q_EMIT error_occurred(QString::fromStdString(e.what()));
    } // the socket is closed by now, before the cycle is reported
    Q_EMIT cycle_complete(cycle);
}

void ContinuousScanner::_receive_phase(DiscoverySocket &socket, DeviceMap &cycle)
{
    QElapsedTimer phase;
    phase.start();
    QByteArray data;
    QString sender;
    // The time is tested between datagrams, so a phase with steady replies lasts at least
    // RECEIVE_PHASE_MS and at most about RECEIVE_PHASE_MS + RECEIVE_TIMEOUT_MS.
    while (phase.elapsed() < RECEIVE_PHASE_MS && !_stop.stop_requested()) {
        try {
            if (!socket.receive(&data, &sender, RECEIVE_TIMEOUT_MS, &_stop))
                return; // time-out or stop: the phase ends
            std::optional<DeviceInfo> info = parse_discovery_response(data, sender);
            if (!info)
                continue;
            info->last_seen = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            cycle.insert(info->mac, *info);
            if (!_known_macs.contains(info->mac)) {
                info->first_seen = info->last_seen;
                _known_macs.insert(info->mac);
                Q_EMIT device_found(*info);
            } else {
                Q_EMIT device_updated(*info);
            }
        } catch (const std::exception &) {
            return; // a receive error, or a failure handling a datagram: the phase ends quietly
        }
    }
}

void ContinuousScanner::_pause()
{
    sleep_unless_stopped(qRound64(interval * 1000.0), _stop, PAUSE_STEP_MS);
}
