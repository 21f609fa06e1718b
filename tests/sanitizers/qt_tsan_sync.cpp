// Built into ipconfig_core only under ThreadSanitizer (-DSANITIZE=thread).
//
// Qt 5 is not built with TSan, so the synchronisation Qt does inside libQt5Core is
// invisible to it: every piece of our data that a QMutex guards, every object deleted
// after its thread was waited for, every value handed over by a blocking queued call
// would be reported as raced. These definitions take the place of Qt's out-of-line entry
// points for the code linked with them, call Qt's own (found with dlsym), and tell TSan
// what Qt did, as acquire and release on an address:
//   QMutex lock / unlock, and the mutex a QWaitCondition::wait unlocks and relocks;
//   QThread: released when its thread emits finished, acquired once wait() returns true
//     or isRunning() / isFinished() say it has ended;
//   QMetaObject::invokeMethod with a functor: released by the caller, acquired where the
//     functor runs; for a blocking queued call also the way back.
// Nothing else changes. (Qt 6 annotates its own locks.)
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {
template<typename Fn> Fn qt_own(const char *symbol)
{
    void *fn = ::dlsym(RTLD_NEXT, symbol);
    if (!fn) {
        std::fprintf(stderr, "qt_tsan_sync: %s not found in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

// Runs the slot object given to invokeMethod, acquiring what its caller released first
// and releasing `done` (for a blocking caller) after.
class AnnotatedSlot : public QtPrivate::QSlotObjectBase
{
public:
    AnnotatedSlot(QtPrivate::QSlotObjectBase *inner, void *done)
        : QSlotObjectBase(&impl)
        , _inner(inner)
        , _done(done)
    { }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret)
    {
        auto *self = static_cast<AnnotatedSlot *>(base);
        switch (which) {
        case Destroy:
            // Qt counts the last reference inside its library, on either thread.
            __tsan_acquire(self);
            self->_inner->destroyIfLastRef();
            delete self;
            break;
        case Call:
            __tsan_acquire(self);
            self->_inner->call(receiver, args);
            if (self->_done)
                __tsan_release(self->_done);
            __tsan_release(self);
            break;
        default:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *_inner;
    void *_done;
};

const char TSAN_HOOKED[] = "_qt_tsan_sync_finished_hooked";
} // namespace

// Qt's mangled names, so that these are plain definitions of the symbols Qt exports.
extern "C" {

void _ZN6QMutex4lockEv(QMutex *self) // QMutex::lock()
{
    static const auto lock = qt_own<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    lock(self);
    __tsan_acquire(self);
}

bool _ZN6QMutex7tryLockEi(QMutex *self, int timeout) // QMutex::tryLock(int)
{
    static const auto try_lock = qt_own<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = try_lock(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}

void _ZN6QMutex6unlockEv(QMutex *self) // QMutex::unlock()
{
    static const auto unlock = qt_own<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(self);
    unlock(self);
}

// QBasicMutex::lockInternal() and unlockInternal(): the contended paths of the inline
// QBasicMutex lock, whose uncontended atomics TSan sees in our code.
void _ZN11QBasicMutex12lockInternalEv(QBasicMutex *self)
{
    static const auto lock = qt_own<void (*)(QBasicMutex *)>("_ZN11QBasicMutex12lockInternalEv");
    lock(self);
    __tsan_acquire(self);
}

bool _ZN11QBasicMutex12lockInternalEi(QBasicMutex *self, int timeout)
{
    static const auto lock
        = qt_own<bool (*)(QBasicMutex *, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = lock(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}

void _ZN11QBasicMutex14unlockInternalEv(QBasicMutex *self)
{
    static const auto unlock
        = qt_own<void (*)(QBasicMutex *)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(self);
    unlock(self);
}

// QWaitCondition::wait(QMutex *, QDeadlineTimer)
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(
    QWaitCondition *self, QMutex *mutex, QDeadlineTimer deadline)
{
    static const auto wait = qt_own<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = wait(self, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}

// QWaitCondition::wait(QMutex *, unsigned long)
bool _ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition *self, QMutex *mutex, unsigned long ms)
{
    static const auto wait = qt_own<bool (*)(QWaitCondition *, QMutex *, unsigned long)>(
        "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = wait(self, mutex, ms);
    __tsan_acquire(mutex);
    return woken;
}

// QThread::start(QThread::Priority)
void _ZN7QThread5startENS_8PriorityE(QThread *self, QThread::Priority priority)
{
    static const auto start
        = qt_own<void (*)(QThread *, QThread::Priority)>("_ZN7QThread5startENS_8PriorityE");
    if (!self->property(TSAN_HOOKED).toBool()) {
        self->setProperty(TSAN_HOOKED, true);
        // Runs on the ending thread after run() has returned.
        QObject::connect(
            self, &QThread::finished, self, [self] { __tsan_release(self); }, Qt::DirectConnection);
    }
    start(self, priority);
}

// QThread::wait(QDeadlineTimer)
bool _ZN7QThread4waitE14QDeadlineTimer(QThread *self, QDeadlineTimer deadline)
{
    static const auto wait
        = qt_own<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = wait(self, deadline);
    if (ended)
        __tsan_acquire(self);
    return ended;
}

// QThread::wait(unsigned long)
bool _ZN7QThread4waitEm(QThread *self, unsigned long ms)
{
    static const auto wait = qt_own<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = wait(self, ms);
    if (ended)
        __tsan_acquire(self);
    return ended;
}

// QThread::isRunning() const
bool _ZNK7QThread9isRunningEv(const QThread *self)
{
    static const auto is_running = qt_own<bool (*)(const QThread *)>("_ZNK7QThread9isRunningEv");
    const bool running = is_running(self);
    if (!running)
        __tsan_acquire(const_cast<QThread *>(self));
    return running;
}

// QThread::isFinished() const
bool _ZNK7QThread10isFinishedEv(const QThread *self)
{
    static const auto is_finished = qt_own<bool (*)(const QThread *)>("_ZNK7QThread10isFinishedEv");
    const bool finished = is_finished(self);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(self));
    return finished;
}

// QMetaObject::invokeMethodImpl(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType,
// void *): behind every QMetaObject::invokeMethod with a functor.
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    static const auto invoke
        = qt_own<bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *)>(
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt"
            "14ConnectionTypeEPv");
    char done = 0; // its address marks the way back of a blocking call
    const bool blocking = type == Qt::BlockingQueuedConnection;
    auto *annotated = new AnnotatedSlot(slot, blocking ? &done : nullptr);
    __tsan_release(annotated);
    const bool invoked = invoke(object, annotated, type, ret);
    if (blocking)
        __tsan_acquire(&done);
    return invoked;
}
}
