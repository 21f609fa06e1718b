#pragma once

// Ctrl-C as an event-loop signal: the SIGINT handler only writes a byte to a pipe (all a
// handler may safely do), and a QSocketNotifier on the pipe's other end counts them.

#include <QObject>

class QSocketNotifier;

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
    void _drain();

    QSocketNotifier *_notifier = nullptr;
    int _count = 0;
};
