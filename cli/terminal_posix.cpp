// The terminal's platform part on POSIX: isatty, and standard input watched by a
// QSocketNotifier on descriptor 0.
#include "cli/terminal.h"

#include <QSocketNotifier>

#include <unistd.h>

bool stdin_is_terminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

LineReader::LineReader(QObject *parent)
    : QObject(parent)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            _end();
            return;
        }
        _take(QByteArray(buffer, int(n)));
    });
}

LineReader::~LineReader() = default;
