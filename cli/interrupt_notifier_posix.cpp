// Ctrl-C on POSIX: the SIGINT handler only writes a byte to a pipe (all a handler may safely
// do), and a QSocketNotifier on the pipe's other end counts them.
#include "cli/interrupt_notifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipe_fds[2] = { -1, -1 };
QSocketNotifier *notifier = nullptr;

extern "C" void on_sigint(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return; // Ctrl-C then ends the program the default way
    _installed = true;
    notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                _note();
        }
    });
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

InterruptNotifier::~InterruptNotifier()
{
    if (!_installed)
        return;
    ::signal(SIGINT, SIG_DFL);
    delete notifier;
    notifier = nullptr;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}
