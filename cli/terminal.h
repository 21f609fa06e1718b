#pragma once

// The terminal side: whether stdin and stderr are terminals, lines read from stdin without
// blocking the event loop, the yes/no confirmation, and texts made safe to print there.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class InterruptNotifier;

bool stdin_is_terminal();
bool stderr_is_terminal();

// Lines of standard input, as they arrive, without blocking the event loop. How input is
// watched is the platform's part (terminal_posix.cpp, terminal_win.cpp); one reader at a time.
class LineReader : public QObject
{
    Q_OBJECT

public:
    explicit LineReader(QObject *parent = nullptr);
    ~LineReader() override;

Q_SIGNALS:
    void line(const QString &text); // without its line end
    void end_of_input();

private:
    // Called by the platform's part on this object's thread: bytes as read, then the end.
    void _take(const QByteArray &bytes);
    void _end();

    QByteArray _pending;
    bool _ended = false;
};

enum class Answer { Yes, No, Interrupted };

// Writes "{question} [y/N] " to stderr and waits for a line: "y" or "yes" is Yes;
// anything else, or the end of input, No; Ctrl-C Interrupted.
Answer ask_yes_no(const QString &question, InterruptNotifier &interrupts);

// ask_yes_no as a command ends on it: nullopt to go on (Yes), or the exit code to end
// with (130 for Ctrl-C; 1 after "{refused}" on stderr for any other answer).
std::optional<int> confirm_or_exit(
    const QString &question, const QString &refused, InterruptNotifier &interrupts);

// A text from a unit or the operator as it may go to a terminal: control characters
// (which could move the cursor or retitle the window) shown as "?".
QString printable(const QString &text);
