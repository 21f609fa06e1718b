#pragma once

// An event one thread waits on and another releases; stays released until reset.

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

class OneShotEvent
{
public:
    void set()
    {
        QMutexLocker lock(&_mutex);
        _released = true;
        _changed.wakeAll();
    }

    void reset()
    {
        QMutexLocker lock(&_mutex);
        _released = false;
    }

    bool is_set() const
    {
        QMutexLocker lock(&_mutex);
        return _released;
    }

    // Returns once released; no time limit.
    void wait()
    {
        QMutexLocker lock(&_mutex);
        while (!_released)
            _changed.wait(&_mutex);
    }

private:
    mutable QMutex _mutex;
    QWaitCondition _changed;
    bool _released = false;
};
