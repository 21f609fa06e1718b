// The terminal's platform part on Windows: _isatty, and standard input read by a thread of
// its own, since Windows' event loop cannot watch a console or a pipe. The thread lives for
// the whole run (a blocking read cannot be taken back) and keeps what arrives until a reader
// takes it, as a pipe would.
#include "cli/terminal.h"

#include <QMetaObject>

#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <io.h>
#include <windows.h>

bool stdin_is_terminal()
{
    return ::_isatty(::_fileno(stdin)) != 0;
}

bool stderr_is_terminal()
{
    return ::_isatty(::_fileno(stderr)) != 0;
}

namespace {
struct Arrivals
{
    std::mutex lock;
    QByteArray bytes;
    bool ended = false;
};
// Never destroyed: the reading thread may still touch them while the program ends.
Arrivals *arrivals = nullptr;
QObject *main_thread_context = nullptr;
// The current reader's intake, run on the main thread; empty while no reader exists.
std::function<void()> intake;

void run_intake()
{
    if (intake)
        intake();
}

void start_reading_once()
{
    if (arrivals)
        return;
    arrivals = new Arrivals;
    main_thread_context = new QObject;
    std::thread([] {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[4096];
        bool more = true;
        while (more) {
            DWORD n = 0;
            more = in != nullptr && in != INVALID_HANDLE_VALUE
                && ::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0;
            {
                const std::lock_guard<std::mutex> hold(arrivals->lock);
                if (more)
                    arrivals->bytes.append(buffer, int(n));
                else
                    arrivals->ended = true;
            }
            QMetaObject::invokeMethod(main_thread_context, &run_intake, Qt::QueuedConnection);
        }
    }).detach();
}
} // namespace

LineReader::LineReader(QObject *parent)
    : QObject(parent)
{
    start_reading_once();
    intake = [this] {
        QByteArray bytes;
        bool ended;
        {
            const std::lock_guard<std::mutex> hold(arrivals->lock);
            bytes.swap(arrivals->bytes);
            ended = arrivals->ended;
        }
        if (!bytes.isEmpty())
            _take(bytes);
        if (ended)
            _end();
    };
    // What arrived before this reader existed.
    QMetaObject::invokeMethod(main_thread_context, &run_intake, Qt::QueuedConnection);
}

LineReader::~LineReader()
{
    intake = nullptr;
}
