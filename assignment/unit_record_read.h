#pragma once

// Reading a unit's whole record: one command connection, one GET, and the check that the
// unit that answered is the one meant. The blocking read for worker threads, and a thread
// that runs it for the window and the headless program.

#include "protocol/net_config.h"
#include "protocol/worker_toolkit.h"

#include <QMetaType>
#include <QString>
#include <QThread>

enum class UnitReadStatus {
    Read, // config holds the unit's record
    Unreachable, // no connection, or the exchange failed; detail: the failure
    Unreadable, // the unit answered GET with no readable record; detail: its reply
    WrongUnit, // another MAC answered; detail: who answered, and who was meant
    Stopped,
};

struct UnitReadResult
{
    QString ip; // where it was read
    UnitReadStatus status = UnitReadStatus::Unreachable;
    NetConfig config; // as read, also when the MAC was another one
    QString detail;
};
Q_DECLARE_METATYPE(UnitReadResult)

// Connects to ip:tcp_port (0: the default command port), waits for the unit's command
// server, reads its record and checks its MAC against expected_mac (empty: any unit).
UnitReadResult read_unit_record(const QString &ip, quint16 tcp_port, const QString &expected_mac,
    const StopToken *stop = nullptr);

// The line that says why there is no record, e.g. "10.10.10.11 does not answer: ...";
// empty for a record read.
QString unit_read_failure_text(const UnitReadResult &result);

// read_unit_record on a thread of its own; `read` reports the result, queued.
class UnitRecordReader : public QThread
{
    Q_OBJECT

public:
    UnitRecordReader(const QString &ip, quint16 tcp_port, const QString &expected_mac,
        QObject *parent = nullptr);
    ~UnitRecordReader() override; // stops and waits

    void request_stop() { _stop.request_stop(); }

Q_SIGNALS:
    void read(const UnitReadResult &result);

protected:
    void run() override;

private:
    const QString _ip;
    const quint16 _tcp_port;
    const QString _expected_mac;
    StopToken _stop;
};
