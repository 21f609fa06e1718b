#pragma once

// Runs blocking protocol code on a worker thread while the test's thread keeps its event
// loop going (a scripted peer may live there), and records how it ended.

#include "protocol/exchange.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

struct WorkerOutcome
{
    bool finished = false;
    std::optional<QByteArray> reply;
    bool failed = false; // ProtocolError (ExchangeCancelled included)
    bool cancelled = false; // ExchangeCancelled
    QString error;
    qint64 ended_at_ms = -1; // on the caller's clock
};

enum class WorkerThread { QtThread, Adopted };

// Starts `work` and returns at once; outcome() waits for it (bounded, to catch a hang).
class WorkerRun
{
public:
    using Work = std::function<std::optional<QByteArray>()>;

    WorkerRun(Work work, const QElapsedTimer &clock, WorkerThread kind = WorkerThread::QtThread)
        : _work(std::move(work))
        , _clock(clock)
    {
        auto body = [this] {
            _run();
        };
        if (kind == WorkerThread::QtThread) {
            _qthread.reset(QThread::create(body));
            _qthread->start();
        } else {
            _adopted = std::thread(body);
        }
    }
    ~WorkerRun() { _join(); }

    // Bounded wait for the end; the outcome's `finished` says whether it came.
    WorkerOutcome outcome(int limit_ms = 20000)
    {
        _done_in_time = QTest::qWaitFor([this] { return _done.load(); }, limit_ms);
        _join();
        WorkerOutcome out = _outcome;
        out.finished = _done_in_time;
        return out;
    }

private:
    void _run()
    {
        try {
            _outcome.reply = _work();
        } catch (const ExchangeCancelled &e) {
            _outcome.failed = _outcome.cancelled = true;
            _outcome.error = QString::fromStdString(e.what());
        } catch (const ProtocolError &e) {
            _outcome.failed = true;
            _outcome.error = QString::fromStdString(e.what());
        }
        _outcome.ended_at_ms = _clock.elapsed();
        _done = true;
    }
    void _join()
    {
        if (_qthread)
            _qthread->wait();
        if (_adopted.joinable())
            _adopted.join();
    }

    Work _work;
    const QElapsedTimer &_clock;
    WorkerOutcome _outcome;
    std::atomic<bool> _done { false };
    bool _done_in_time = false;
    std::unique_ptr<QThread> _qthread;
    std::thread _adopted;
};
