#pragma once

// Meters for the window's thread: how long it is busy, and when a widget is painted.

#include <QApplication>
#include <QHash>
#include <QObject>
#include <QRegion>

#include <functional>

// The window thread's busy time. Every event the main thread handles passes through
// notify(): queued signals, timers, socket notifiers, update requests (the paint of the
// whole window happens inside one) and input. Timing each outermost delivery and adding
// them up gives the time the thread spent handling anything; the rest it sat in the event
// dispatcher waiting. Deliveries on other threads (a simulator's event loop) pass through
// notify() too and are not counted.
class BusyApplication : public QApplication
{
public:
    BusyApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    qint64 busy_ns() const { return busy_ns_; } // main thread only
    // The longest single delivery since the last call (the longest the window was
    // unresponsive), and what it was; then starts again.
    qint64 take_longest(QString *what = nullptr);
    // Busy time by receiver class and event type since the last call, when switched on
    // (costs a lookup per event); then starts again.
    void set_breakdown(bool on) { breakdown_on_ = on; }
    QHash<QString, qint64> take_breakdown();
    // The event now being delivered is the benchmark's own bookkeeping: not counted.
    void exclude_current_event() { exclude_ = true; }

private:
    int depth_ = 0;
    bool exclude_ = false;
    qint64 busy_ns_ = 0;
    qint64 longest_ns_ = 0;
    QString longest_what_;
    bool breakdown_on_ = false;
    QHash<QString, qint64> breakdown_;
};

BusyApplication *busy_app(); // nullptr when the application is another kind

// Calls back at the start of every paint event of one widget, with the region to paint.
class PaintWatcher : public QObject
{
public:
    PaintWatcher(QWidget *widget, std::function<void(const QRegion &)> on_paint);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(const QRegion &)> on_paint_;
};

// Runs the main thread's event loop until done() holds or timeout_ms have passed; done is
// looked at every few ms by a timer whose own events are not counted as busy time.
bool run_until(const std::function<bool()> &done, int timeout_ms);
