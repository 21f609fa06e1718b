#pragma once

// The background half of a single-device address change: read the unit's network
// configuration, write it back readdressed, have it saved to flash and restart the unit.

#include <QString>
#include <QThread>

#include <atomic>

class CommandConnection;

class SingleIPWorker : public QThread
{
    Q_OBJECT

public:
    // The kinds of log entry the worker reports; the window maps them to its log panel.
    enum LogKind { LogPlain = 0, LogOk = 1, LogError = 2 };
    Q_ENUM(LogKind)

    // All arguments are copies taken when the change starts. A port of 0 means the unit
    // announced none, so the default command port is used. new_ip is used as typed
    // (trimmed): the messages show it that way, the unit gets it read as four octets.
    SingleIPWorker(const QString &current_ip, quint16 tcp_port, const QString &new_ip,
        QObject *parent = nullptr);
    ~SingleIPWorker() override;

    // Thread-safe. Ends the run soon (each wait and each exchange watches the flag);
    // nothing more is reported once the stop is seen.
    void request_stop();

    QString current_ip() const { return _current_ip; }
    quint16 tcp_port() const { return _tcp_port; }
    QString new_ip() const { return _new_ip; }

Q_SIGNALS:
    // Emitted from the worker's thread; connect them queued to the window.
    void log_entry(int kind, const QString &text);
    void status_text(const QString &text);

protected:
    void run() override;

private:
    void _change_address(CommandConnection &conn);
    // Emits one log entry unless a stop was requested.
    void _report(LogKind kind, const QString &text);

    const QString _current_ip;
    const quint16 _tcp_port;
    const QString _new_ip;
    std::atomic<bool> _stop { false };
};
