#pragma once

// Whether a unit's data reaches this computer: listens for a few seconds on the port its
// record names as the remote UDP port and counts what comes from the unit's address; when
// nothing can come, says why it may not (the remote address is not this computer, another
// program has the port open, nothing arrived). Blocking for worker threads, and a thread
// that runs it for the window and the headless program.

#include "discovery/segment_check.h"
#include "discovery/udp_port_holder.h"
#include "protocol/net_config.h"
#include "protocol/worker_toolkit.h"

#include <QMetaType>
#include <QStringList>
#include <QThread>

// Long enough for a unit streaming every few ms, or once a second, to show.
constexpr double DATA_CHECK_DEFAULT_S = 3.0;

// The interface that holds address among addresses ("eth0"); empty when none does, i.e.
// the address is not this computer.
QString interface_holding(const Ipv4Octets &address, const QList<InterfaceAddress> &addresses);

// "this computer (eth0)" or "not this computer".
QString remote_place_text(const QString &interface_name);

enum class DataVerdict {
    Arrived, // datagrams came from the unit's address
    NothingArrived,
    PortHeld, // another program has the port open: it receives what arrives there
    NoPort, // the record's remote UDP port is 0
    Stopped,
};

struct DataCheckResult
{
    DataVerdict verdict = DataVerdict::NothingArrived;
    QString unit_ip;
    Ipv4Octets remote_ip {};
    quint16 port = 0; // the remote UDP port, listened to on this computer
    QString remote_interface; // empty: the remote address is not this computer
    double seconds = 0; // how long it listened
    quint64 datagrams = 0; // from the unit's address
    quint64 bytes = 0;
    quint64 other_datagrams = 0; // from any other address
    UdpPortUse port_use; // PortHeld: who has it open, where visible
    QString bind_error; // PortHeld without visible holders: why the port could not be opened
};
Q_DECLARE_METATYPE(DataCheckResult)

// Listens `seconds` on 0.0.0.0:remote_udp_port, sharing the port (so a program started
// meanwhile can still open it). A port that another program already has open is not
// listened to: this system hands each datagram for one address to one socket only, so
// listening beside a program that receives would take its data away.
DataCheckResult check_data(const QString &unit_ip, const NetConfig &config, double seconds,
    const StopToken *stop = nullptr);

// The report's lines: the verdict with its figures or its reason, then where the record
// says the unit sends to.
QStringList data_check_report(const DataCheckResult &result);

// check_data on a thread of its own; `checked` reports the result, queued.
class DataChecker : public QThread
{
    Q_OBJECT

public:
    DataChecker(
        const QString &unit_ip, const NetConfig &config, double seconds, QObject *parent = nullptr);
    ~DataChecker() override; // stops and waits

    void request_stop() { _stop.request_stop(); }

Q_SIGNALS:
    void checked(const DataCheckResult &result);

protected:
    void run() override;

private:
    const QString _unit_ip;
    const NetConfig _config;
    const double _seconds;
    StopToken _stop;
};
