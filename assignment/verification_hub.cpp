/*
 * Keeps one discovery socket, opened on the first send, that every pending UnitVerification and an
 * optional listener share. `serve` loops: it sends each verification's due requests, waits for a
 * datagram no longer than the time left or the soonest verification's due time, and offers each
 * parsed reply to every verification before the listener sees it. It then advances every
 * verification and moves the ended ones, in order, into `_ended` for `take_ended`. `release`
 * closes the socket only once nothing is pending.
 */
#include "assignment/verification_hub.h"

#include "discovery/discovery_socket.h"

#include <QElapsedTimer>

#include <algorithm>

VerificationHub::VerificationHub(const StopToken &stop)
    : _stop(stop)
{ }

VerificationHub::~VerificationHub() = default;

void VerificationHub::add(int tag, const VerifyRequest &request, const ChangeTimings &timings)
{
    _pending.emplace_back(tag, std::make_unique<UnitVerification>(request, timings));
}

void VerificationHub::_open()
{
    // Also reopens after `serve` dropped a socket whose receive failed.
    if (!_socket)
        _socket = std::make_unique<DiscoverySocket>();
}

void VerificationHub::send_request(const QString &subnet)
{
    _open();
    _socket->send_request(subnet);
}

void VerificationHub::_send_due()
{
    for (auto &p : _pending) {
        for (const QString &subnet : p.second->due_requests()) {
            // A failure for one subnet does not stop the requests for the others.
            try {
                send_request(subnet);
            } catch (const ProtocolError &) {
                // The port is taken or the send failed: the next round tries again.
            }
        }
    }
}

void VerificationHub::_advance()
{
    for (auto &p : _pending)
        p.second->advance(_stop);
    // Erase returns the next element, so ended verifications leave `_pending` in the order they
    // stand there.
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it->second->ended()) {
            _ended.append({ it->first, it->second->outcome() });
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
}

bool VerificationHub::serve(int ms, const Listener &listener, bool end_when_idle)
{
    QElapsedTimer clock;
    clock.start();
    while (!_stop.stop_requested()) {
        _send_due();
        // For example, ms = 500 with 200 elapsed and one verification due in 50 gives a wait of
        // 50; a past due time or an overrun clamps to 0, making the receive a poll.
        qint64 wait = ms - clock.elapsed();
        for (const auto &p : _pending)
            wait = std::min<qint64>(wait, p.second->ms_until_due());
        wait = std::max<qint64>(wait, 0);
        const bool listening = listener || !_pending.empty();
        // With no socket yet (nothing sent), even a listening call only sleeps, since there is
        // nothing to receive on.
        if (listening && _socket) {
            QByteArray data;
            QString sender;
            bool got = false;
            try {
                got = _socket->receive(&data, &sender, int(wait), &_stop);
            } catch (const ProtocolError &) {
                // Pending verifications stay; their next due request opens a fresh socket.
                _socket.reset();
                return true;
            }
            if (got) {
                const std::optional<DeviceInfo> reply = parse_discovery_response(data, sender);
                if (reply)
                    for (auto &p : _pending)
                        p.second->offer(*reply);
                // Replies reach the verifications first, and they advance before returning, so a
                // listener ending the serve costs them nothing.
                if (listener && listener(reply)) {
                    _advance();
                    return true;
                }
            }
        } else if (wait > 0 && !sleep_unless_stopped(wait, _stop)) {
            break;
        }
        _advance();
        if (clock.elapsed() >= ms || (end_when_idle && _pending.empty()))
            break;
    }
    return false;
}

QVector<VerificationHub::Ended> VerificationHub::take_ended()
{
    QVector<Ended> out;
    out.swap(_ended);
    return out;
}

void VerificationHub::release()
{
    if (_pending.empty())
        _socket.reset();
}
