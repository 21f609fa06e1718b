// Ctrl-C on Windows: the console calls the handler on a thread of its own; the handler
// queues a call to the notifier's thread and keeps the program running.
#include "cli/interrupt_notifier.h"

#include <QMetaObject>

#include <mutex>

#include <windows.h>

namespace {
// Guards the instance against the console's thread while the destructor runs.
std::mutex instance_lock;
InterruptNotifier *instance = nullptr;

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or logging off: the default ending
    const std::lock_guard<std::mutex> hold(instance_lock);
    if (!instance)
        return FALSE;
    QMetaObject::invokeMethod(instance, "_note", Qt::QueuedConnection);
    return TRUE;
}
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent)
    : QObject(parent)
{
    {
        const std::lock_guard<std::mutex> hold(instance_lock);
        instance = this;
    }
    _installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

InterruptNotifier::~InterruptNotifier()
{
    if (_installed)
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard<std::mutex> hold(instance_lock);
    instance = nullptr;
}
