#pragma once

// The background thread that repeats discovery cycles while scanning is on and reports
// every reply it hears to the window by queued signals.

#include "discovery/device_info.h"
#include "protocol/worker_toolkit.h"

#include <QSet>
#include <QString>
#include <QThread>

class DiscoverySocket;

class ContinuousScanner : public QThread
{
    Q_OBJECT

public:
    explicit ContinuousScanner(const QString &subnet = QStringLiteral("10.10.10"),
        double interval = 1.0, QObject *parent = nullptr);
    ~ContinuousScanner() override; // stops and waits: a running QThread must not be destroyed

    // MACs already listed by the owner; reported as updates, not as new. Only before start().
    void set_known_macs(const QSet<QString> &macs);
    // Asks the thread to end after the current step; returns at once.
    void stop();

    const QString subnet; // first three octets; requests go to subnet + ".255"
    const double interval; // seconds of pause between cycles

Q_SIGNALS:
    void device_found(const DeviceInfo &info);
    void device_updated(const DeviceInfo &info);
    void cycle_complete(const DeviceMap &cycle);
    void error_occurred(const QString &text);
    // Something the operator should know that is not a failure (said at most once).
    void notice(const QString &text);

protected:
    void run() override;

private:
    void _run_cycle();
    void _receive_phase(DiscoverySocket &socket, DeviceMap &cycle);
    void _pause();

    StopToken _stop;
    QSet<QString> _known_macs;
    bool _buffer_notice_given = false;
};
