/*
 * Holds the platform-independent half of terminal input. LineReader turns the bytes that the
 * platform part delivers into lines. ask_yes_no waits in a local event loop on a reader until a
 * line, the end of input or Ctrl-C arrives. confirm_or_exit turns the answer into an exit code,
 * and printable masks control characters.
 */
#include "cli/terminal.h"

#include "cli/cli_common.h"
#include "cli/interrupt_notifier.h"

#include <QEventLoop>

#include <cstdio>

void LineReader::_take(const QByteArray &bytes)
{
    _pending.append(bytes);
    int end;
    // Bytes after the last '\n' wait in _pending until the next chunk arrives.
    while ((end = _pending.indexOf('\n')) >= 0) {
        QByteArray text = _pending.left(end);
        _pending.remove(0, end + 1);
        // A CRLF line end also loses its '\r', so "yes\r\n" gives "yes".
        if (text.endsWith('\r'))
            text.chop(1);
        Q_EMIT line(QString::fromUtf8(text));
    }
}

void LineReader::_end()
{
    // end_of_input is emitted at most once, however often the platform part reports the end.
    if (_ended)
        return;
    _ended = true;
    Q_EMIT end_of_input();
}

Answer ask_yes_no(const QString &question, InterruptNotifier &interrupts)
{
    const QByteArray prompt = (question + QStringLiteral(" [y/N] ")).toUtf8();
    std::fwrite(prompt.constData(), 1, size_t(prompt.size()), stderr);
    std::fflush(stderr);

    Answer answer = Answer::No;
    bool line_read = false;
    QEventLoop loop;
    LineReader reader;
    QObject::connect(&reader, &LineReader::line, &loop, [&](const QString &text) {
        line_read = true;
        const QString word = text.trimmed().toLower();
        // The match is trimmed and case-insensitive, so " Yes " is Yes and "ye" is No.
        answer
            = word == QLatin1String("y") || word == QLatin1String("yes") ? Answer::Yes : Answer::No;
        loop.quit();
    });
    QObject::connect(&reader, &LineReader::end_of_input, &loop, &QEventLoop::quit);
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, &loop, [&] {
        answer = Answer::Interrupted;
        loop.quit();
    });
    loop.exec();
    if (!line_read)
        std::fputs("\n", stderr); // the prompt's line was not ended by the operator's Enter
    return answer;
}

std::optional<int> confirm_or_exit(
    const QString &question, const QString &refused, InterruptNotifier &interrupts)
{
    switch (ask_yes_no(question, interrupts)) {
    case Answer::Yes:
        return std::nullopt;
    case Answer::Interrupted:
        return EXIT_INTERRUPTED;
    case Answer::No:
        break;
    }
    write_err(refused);
    return EXIT_FAILED;
}

QString printable(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        // C0 controls, DEL and C1 controls become "?". For example, ESC "[2J" prints as "?[2J",
        // and characters from 0xa0 up are kept.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = QLatin1Char('?');
    }
    return out;
}
