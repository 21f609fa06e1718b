/*
 * Front end of the simulator: each call either edits the shared SimSegmentState under its mutex
 * or, through in_worker, runs on the simulator thread so the worker can act on the change before
 * the call returns. start() builds the thread and the worker and opens them, and stop() closes the
 * sockets and tears both down. state_ holds the units, the journal and the counters, and it
 * outlives both, so a segment can be started again. lifecycle_mutex keeps start(), stop() and
 * worker calls from overlapping. sim_thread lets a call made on the simulator thread run inline
 * instead of queuing to itself.
 */
#include "tools/unit-sim/sim_segment.h"

#include "tools/unit-sim/sim_state.h"
#include "tools/unit-sim/sim_unit.h"
#include "tools/unit-sim/sim_worker.h"

#include <QThread>

SimSegment::SimSegment(QObject *parent)
    : QObject(parent)
    , state_(std::make_shared<SimSegmentState>(this))
{ }

SimSegment::~SimSegment()
{
    stop();
}

template<typename Fn> void SimSegment::in_worker(Fn fn)
{
    // Called on the simulator thread itself (from a directly connected slot): no queue.
    if (state_->sim_thread.load() == QThread::currentThread()) {
        fn(worker_);
        return;
    }
    // Holding lifecycle_mutex through the wait keeps start() and stop() from replacing or deleting
    // the worker while fn runs.
    QMutexLocker lock(&state_->lifecycle_mutex);
    if (!worker_) {
        // Not running: the change is made right here on the caller's thread, with no worker to
        // pass.
        fn(nullptr);
        return;
    }
    SimSegmentWorker *worker = worker_;
    // fn is captured by reference, which is sound only because the blocking connection returns
    // after the worker has run it.
    QMetaObject::invokeMethod(
        worker, [&fn, worker] { fn(worker); }, Qt::BlockingQueuedConnection);
}

int SimSegment::add_unit(const SimUnitConfig &unit)
{
    // The running and flash copies carry no faults; faults live only in runtime.faults, and
    // unit_state() merges them back into running.
    SimUnitRuntime runtime;
    runtime.running = unit;
    runtime.running.faults.clear();
    runtime.flash = runtime.running;
    runtime.faults = unit.faults;
    int index = -1;
    in_worker([this, &runtime, &index](SimSegmentWorker *w) {
        QMutexLocker lock(&state_->mutex); // answering as soon as it is listed
        state_->units.push_back(runtime);
        // The index is taken under the same hold as the push, so concurrent add_unit calls get
        // distinct indices (the first unit gets 0).
        index = static_cast<int>(state_->units.size()) - 1;
        if (w)
            w->reconcile();
    });
    return index;
}

void SimSegment::set_powered(int unit, bool on)
{
    in_worker([this, unit, on](SimSegmentWorker *w) {
        QMutexLocker lock(&state_->mutex);
        state_->set_powered(unit, on);
        if (w)
            w->reconcile();
    });
}

void SimSegment::set_fault(int unit, SimFault fault, bool on)
{
    in_worker([this, unit, fault, on](SimSegmentWorker *) {
        {
            QMutexLocker lock(&state_->mutex);
            if (!state_->valid_unit(unit))
                return;
            QSet<SimFault> &faults = state_->units[static_cast<size_t>(unit)].faults;
            // An unchanged flag returns before journaling, so repeating a call adds no duplicate
            // entry.
            if (faults.contains(fault) == on)
                return;
            if (on)
                faults.insert(fault);
            else
                faults.remove(fault);
        }
        // Journaled after the inner block releases the state mutex, still on the simulator thread
        // while it runs.
        state_->journal({ { "event", "fault" }, { "unit", unit },
            { "fault", sim_fault_name(fault) }, { "on", on } });
    });
}

void SimSegment::set_reboot_ms(int ms)
{
    QMutexLocker lock(&state_->mutex);
    // A negative value is stored as 0 (e.g. -5 becomes 0).
    state_->reboot_ms = qMax(0, ms);
}

void SimSegment::set_interface(const QString &name)
{
    QMutexLocker lock(&state_->mutex);
    state_->interface_name = name;
}

void SimSegment::set_stream(bool on)
{
    QMutexLocker lock(&state_->mutex);
    state_->stream = on;
}

void SimSegment::set_keep_journal(bool keep)
{
    state_->set_keep_journal(keep);
}

bool SimSegment::set_journal_path(const QString &path, QString *error)
{
    return state_->set_journal_path(path, error);
}

bool SimSegment::start(QString *error)
{
    QMutexLocker lock(&state_->lifecycle_mutex);
    // A second start() while running does nothing and reports success.
    if (worker_)
        return true;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("unit-sim"));
    worker_ = new SimSegmentWorker(state_);
    worker_->moveToThread(thread_);
    // The worker is deleted by the thread's event loop as the thread finishes, so stop() deletes
    // only the thread.
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    // Set before open() runs, so any in_worker call that open() causes on the simulator thread
    // runs inline instead of blocking on itself.
    state_->sim_thread = thread_;
    bool ok = false;
    QString why;
    SimSegmentWorker *worker = worker_;
    QMetaObject::invokeMethod(
        worker, [&ok, &why, worker] { ok = worker->open(&why); }, Qt::BlockingQueuedConnection);
    if (!ok) {
        // stop() takes lifecycle_mutex, a non-recursive QMutex, so it must be released here first
        // or this thread would wait on itself.
        lock.unlock();
        stop();
        if (error)
            *error = why;
    }
    return ok;
}

void SimSegment::stop()
{
    QMutexLocker lock(&state_->lifecycle_mutex);
    if (!worker_)
        return;
    SimSegmentWorker *worker = worker_;
    // Sockets are closed on their own thread before that thread's loop is told to quit.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->close_all(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    state_->sim_thread = nullptr;
    delete thread_; // the worker went with the thread's end (deleteLater)
    thread_ = nullptr;
    worker_ = nullptr;
}

bool SimSegment::is_running() const
{
    QMutexLocker lock(&state_->lifecycle_mutex);
    return worker_ != nullptr;
}

QString SimSegment::unit_ip(int unit) const
{
    QMutexLocker lock(&state_->mutex);
    return state_->valid_unit(unit) ? state_->units[static_cast<size_t>(unit)].running.ip
                                    : QString();
}

int SimSegment::unit_count() const
{
    QMutexLocker lock(&state_->mutex);
    return static_cast<int>(state_->units.size());
}

SimUnitConfig SimSegment::unit_config(int unit) const
{
    // Goes through unit_state so the returned running configuration includes the unit's faults; an
    // invalid index gives a default SimUnitConfig.
    return unit_state(unit).running;
}

SimUnitState SimSegment::unit_state(int unit) const
{
    QMutexLocker lock(&state_->mutex);
    SimUnitState out;
    // Out-of-range index: a default-constructed state, powered and not rebooting, with nothing
    // pending.
    if (!state_->valid_unit(unit))
        return out;
    const SimUnitRuntime &u = state_->units[static_cast<size_t>(unit)];
    out.running = u.running;
    out.running.faults = u.faults;
    out.pending = u.pending;
    out.flash = u.flash;
    out.powered = u.powered;
    out.rebooting = u.rebooting;
    return out;
}

QList<QJsonObject> SimSegment::journal() const
{
    QMutexLocker lock(&state_->mutex); // never half of a change
    return state_->journal_entries();
}

quint64 SimSegment::datagrams_received() const
{
    // Atomic counters, read without either mutex; two successive reads may differ.
    return state_->datagrams_received.load();
}

quint64 SimSegment::replies_sent() const
{
    return state_->replies_sent.load();
}
