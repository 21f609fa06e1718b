#pragma once

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>

// Sleeps for `ms` on a worker thread, looking at `stop` every 50 ms so that a stop request
// (the window closing) is not held up by a pause. Returns false when stopped.
inline bool sleep_unless_stopped(qint64 ms, const std::atomic<bool> &stop)
{
    constexpr qint64 STOP_POLL_MS = 50;
    QElapsedTimer clock;
    clock.start();
    while (!stop.load()) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(std::min(left, STOP_POLL_MS)));
    }
    return !stop.load();
}
