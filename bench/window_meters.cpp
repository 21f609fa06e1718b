#include "bench/window_meters.h"

#include "bench/bench_report.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {
// How often run_until looks at its condition. The figures are stamped where they happen,
// not here, so this only sets how soon a wait ends.
constexpr int CONDITION_POLL_MS = 20;

// "Class/event type"; a bare QWidget (a scroll area's viewport, say) also names its parent.
QString breakdown_kind(const QObject *receiver, QEvent::Type type)
{
    QString kind = QString::fromLatin1(receiver->metaObject()->className());
    if (kind == QLatin1String("QWidget") && receiver->parent())
        kind += QLatin1Char('@')
            + QString::fromLatin1(receiver->parent()->metaObject()->className());
    return kind + QLatin1Char('/') + QString::number(int(type));
}
} // namespace

BusyApplication::BusyApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool BusyApplication::notify(QObject *receiver, QEvent *event)
{
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event); // another thread's event loop
    if (depth_ > 0) {
        // A nested send: inside the outer delivery's time already.
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        return handled;
    }
    const qint64 start = now_ns();
    const QEvent::Type type = event->type(); // the event may be deleted by its delivery
    const QString kind = breakdown_on_ ? breakdown_kind(receiver, type) : QString();
    exclude_ = false;
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    if (!exclude_) {
        const qint64 took = now_ns() - start;
        busy_ns_ += took;
        if (breakdown_on_)
            breakdown_[kind] += took;
        if (took > longest_ns_) {
            longest_ns_ = took;
            // The receiver may be gone by now; only the type of event is kept.
            longest_what_ = QStringLiteral("event type %1").arg(int(type));
        }
    }
    exclude_ = false;
    return handled;
}

qint64 BusyApplication::take_longest(QString *what)
{
    const qint64 longest = longest_ns_;
    if (what)
        *what = longest_what_;
    longest_ns_ = 0;
    longest_what_.clear();
    return longest;
}

BusyApplication *busy_app()
{
    return dynamic_cast<BusyApplication *>(QCoreApplication::instance());
}

PaintWatcher::PaintWatcher(QWidget *widget, std::function<void(const QRegion &)> on_paint)
    : QObject(widget)
    , on_paint_(std::move(on_paint))
{
    widget->installEventFilter(this);
}

bool PaintWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        on_paint_(static_cast<QPaintEvent *>(event)->region());
    return QObject::eventFilter(watched, event);
}

bool run_until(const std::function<bool()> &done, int timeout_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(CONDITION_POLL_MS);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (BusyApplication *app = busy_app())
            app->exclude_current_event();
        if (done() || clock.elapsed() > timeout_ms)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

QHash<QString, qint64> BusyApplication::take_breakdown()
{
    QHash<QString, qint64> out;
    out.swap(breakdown_);
    return out;
}
