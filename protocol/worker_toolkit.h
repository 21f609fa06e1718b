#pragma once

// What every background worker shares: its stop token, the interval at which its waits
// look at it, the default time-outs of the command protocol, the failures it turns into
// log lines and the kinds of those lines. Plain C++ and QtCore; no sockets, no widgets.

#include <QElapsedTimer>
#include <QMetaType>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <stdexcept>

// Longest single wait between looks at a stop token: a worker notices a quit within about
// this long, even in the middle of a 5 s connect or receive.
constexpr int STOP_POLL_MS = 50;

// One connection attempt and each single send or receive of a command exchange.
constexpr double TCP_CONNECT_TIMEOUT_S = 5.0;
constexpr double TCP_EXCHANGE_TIMEOUT_S = 5.0;

// Raised by one thread (the window's, or a signal handler's), watched by a worker's.
class StopToken
{
public:
    void request_stop() { _stopped.store(true); }
    bool stop_requested() const { return _stopped.load(); }

private:
    std::atomic<bool> _stopped { false };
};

// Sleeps for `ms`, looking at `stop` every `step` ms so that a pause never holds up a
// stop. Returns false when stopped.
inline bool sleep_unless_stopped(qint64 ms, const StopToken &stop, qint64 step = STOP_POLL_MS)
{
    QElapsedTimer clock;
    clock.start();
    while (!stop.stop_requested()) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(std::min(left, step)));
    }
    return !stop.stop_requested();
}

// A failure of talking to units (a socket, a connection, an exchange); its text is fit for
// the log as it stands.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A wait ended because the stop token was raised.
class ExchangeCancelled : public ProtocolError
{
public:
    using ProtocolError::ProtocolError;
};

// The kinds of log entry: workers report them, the log panel colours them.
enum class LogKind { Plain, Success, Error };
Q_DECLARE_METATYPE(LogKind)
