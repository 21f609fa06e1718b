#pragma once

// The background half of a single-device address change: read the unit's network
// configuration, write it back readdressed, have it saved to flash and restart the unit.

#include "assignment/change_texts.h"
#include "assignment/change_timings.h"
#include "assignment/change_verification.h"
#include "assignment/unit_change.h"
#include "discovery/device_info.h"
#include "protocol/worker_toolkit.h"

#include <QByteArray>
#include <QString>
#include <QThread>

class ProvisioningRecord;

class SingleIPWorker : public QThread
{
    Q_OBJECT

public:
    // All arguments are copies taken when the change starts. A port of 0 means the unit
    // announced none, so the default command port is used. new_ip is used as typed
    // (trimmed): the messages show it that way, the unit gets it read as four octets.
    // expected_mac is the selected unit's: a unit that answers at current_ip with another
    // MAC is left unchanged (units fresh from the factory share one address). Empty: any.
    SingleIPWorker(const QString &current_ip, quint16 tcp_port, const QString &new_ip,
        const QString &expected_mac = QString(), QObject *parent = nullptr);
    ~SingleIPWorker() override;

    // Thread-safe. Ends the run soon (each wait and each exchange watches the token);
    // nothing more is reported once the stop is seen.
    void request_stop();

    QString current_ip() const { return _current_ip; }
    quint16 tcp_port() const { return _tcp_port; }
    QString new_ip() const { return _new_ip; }
    QString expected_mac() const { return _expected_mac; }

    // Before start(): the run ends by writing one row for `unit` (its serial number, model
    // and firmware) to `record`, which must outlive the run; a row that cannot be
    // written is logged as "Record: {why}".
    void set_record(ProvisioningRecord *record, const QString &program, const DeviceInfo &unit);
    // Before start(): a settings change. The record written is configure's choice from the
    // record read (settings_configure: the checks run against what the unit holds then)
    // instead of the record read readdressed to new_ip, which is then only the address
    // the unit is verified at. The log, the status bar and the record's detail name the
    // fields changed.
    void set_configure(const ConfigureFromRead &configure);
    // Before start(): shorter waits, for tests.
    void set_timings(const ChangeTimings &timings);
    // Before start(): after the restart, look for the unit by its MAC (discovery requests
    // to subnet + ".255") and read it back at the new address.
    void set_verification(bool on, const QString &subnet);

Q_SIGNALS:
    // Emitted from the worker's thread; connect them queued to the window.
    void log_entry(LogKind kind, const QString &text);
    // "Done: {new_ip}" after the change, "Set IP failed" ("Settings change failed") after
    // a failure.
    void status_text(const QString &text);
    // The run's last report: how the change ended (Stopped: the stop was seen, nothing
    // more was reported).
    void ended(ChangeEnd end, VerifyEnd verification);

protected:
    void run() override;

private:
    // Emits one log entry unless a stop was requested.
    void _report(const LogLine &line);
    VerifyOutcome _verify(const UnitChangeOutcome &outcome);
    // A settings change's fields that differ between the record read and the one sent.
    QList<FieldChange> _changes(const UnitChangeOutcome &outcome) const;
    void _write_record(const UnitChangeOutcome &outcome, const VerifyOutcome &verification);

    const QString _current_ip;
    const quint16 _tcp_port;
    const QString _new_ip;
    const QString _expected_mac;
    StopToken _stop;
    ProvisioningRecord *_record = nullptr;
    QString _program;
    DeviceInfo _unit;
    ChangeTimings _timings;
    ConfigureFromRead _configure;
    bool _verification = false;
    QString _subnet;
};
