#pragma once

// Ctrl-C as an event-loop signal. The platform's part (interrupt_notifier_posix.cpp,
// interrupt_notifier_win.cpp) catches it where the system delivers it and hands it to this
// object's thread, where it is counted.

#include <QObject>
#include <QString>

#include <functional>

class InterruptNotifier : public QObject
{
    Q_OBJECT

public:
    // Installs the handler; one instance at a time. The destructor puts back the default.
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

    int count() const { return _count; }

Q_SIGNALS:
    // count: 1 for the first Ctrl-C, 2 for the second, ...
    void interrupted(int count);

private:
    // On this object's thread, once per Ctrl-C caught.
    Q_INVOKABLE void _note() { Q_EMIT interrupted(++_count); }

    bool _installed = false;
    int _count = 0;
};

// Ctrl-C for a worker that changes units (abort(), request_quit()): the first aborts once
// the unit inside its exchange is finished, after `say` has told so; a second quits at once.
// Sets *interrupted. The connection lives as long as `context`.
template<typename Worker>
void abort_then_quit_on_interrupt(InterruptNotifier &interrupts, QObject *context, Worker &worker,
    bool *interrupted, const std::function<void(const QString &)> &say)
{
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, context, [=, &worker](int n) {
        *interrupted = true;
        if (n == 1) {
            say(QStringLiteral("Aborting: a unit inside its exchange is finished first (Ctrl-C "
                               "again to quit at once)"));
            worker.abort();
        } else {
            worker.request_quit();
        }
    });
}
