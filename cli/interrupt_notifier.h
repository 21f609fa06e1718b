#pragma once

// Ctrl-C as an event-loop signal. The platform's part (interrupt_notifier_posix.cpp,
// interrupt_notifier_win.cpp) catches it where the system delivers it and hands it to this
// object's thread, where it is counted.

#include <QObject>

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
