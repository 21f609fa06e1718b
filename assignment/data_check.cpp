/*
 * Listens on this computer at the remote UDP port named by a unit's configuration and counts
 * datagrams by sender. Before listening it rules out a zero port and a port another program
 * already has open. check_data blocks and polls its StopToken. DataChecker runs check_data on its
 * own thread and emits the result; its destructor requests a stop and waits for the thread.
 * data_check_report words the result as lines.
 */
#include "assignment/data_check.h"

#include "assignment/net_config_fields.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

namespace {
quint32 to_bits(const Ipv4Octets &octets)
{
    return quint32(octets[0]) << 24 | quint32(octets[1]) << 16 | quint32(octets[2]) << 8
        | quint32(octets[3]);
}

QString sender_text(const QHostAddress &address)
{
    // check_data compares this text with unit_ip exactly, so a mapped IPv4 sender must come out in
    // dotted form, or it would be counted as another address.
    bool is_v4 = false;
    const quint32 v4 = address.toIPv4Address(&is_v4); // also unwraps ::ffff:a.b.c.d
    return is_v4 ? QHostAddress(v4).toString() : address.toString();
}

QString per_second(double count, double seconds, int decimals)
{
    // Zero seconds gives a rate of 0 instead of a division by zero.
    return QString::number(seconds > 0 ? count / seconds : 0, 'f', decimals);
}
} // namespace

QString interface_holding(const Ipv4Octets &address, const QList<InterfaceAddress> &addresses)
{
    const quint32 bits = to_bits(address);
    // The first interface holding the address wins.
    for (const InterfaceAddress &a : addresses)
        if (a.address == bits)
            return a.interface;
    return QString();
}

QString remote_place_text(const QString &interface_name)
{
    return interface_name.isEmpty()
        ? QStringLiteral("not this computer")
        : QStringLiteral("this computer (") + interface_name + QLatin1Char(')');
}

DataCheckResult check_data(
    const QString &unit_ip, const NetConfig &config, double seconds, const StopToken *stop)
{
    DataCheckResult result;
    result.unit_ip = unit_ip;
    result.remote_ip = config.remote_ip;
    result.port = config.remote_udp_port;
    // This is filled in before any early return, so every verdict's report can say where the unit
    // sends.
    result.remote_interface = interface_holding(config.remote_ip, up_interface_addresses());

    if (result.port == 0) {
        result.verdict = DataVerdict::NoPort;
        return result;
    }
    result.port_use = udp_port_use(result.port);
    // A port that listed sockets already hold is not opened at all, since listening beside them
    // could take their datagrams.
    if (result.port_use.sockets > 0) {
        result.verdict = DataVerdict::PortHeld;
        return result;
    }
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, result.port,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        // Held without sharing by a socket the system does not list to this user.
        result.verdict = DataVerdict::PortHeld;
        result.bind_error = socket.errorString();
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    // Each pass checks for a stop, then waits at most STOP_POLL_MS, so a stop request is noticed
    // within that time even during a long window.
    while (!deadline.hasExpired()) {
        if (stop && stop->stop_requested()) {
            result.verdict = DataVerdict::Stopped;
            return result;
        }
        socket.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), STOP_POLL_MS)));
        // Drains everything that is queued before the deadline is tested again.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (sender_text(datagram.senderAddress()) == unit_ip) {
                ++result.datagrams;
                result.bytes += quint64(datagram.data().size());
            } else {
                ++result.other_datagrams;
            }
        }
    }
    // Rates use the time actually spent listening, not the requested seconds.
    result.seconds = clock.elapsed() / 1000.0;
    result.verdict = result.datagrams > 0 ? DataVerdict::Arrived : DataVerdict::NothingArrived;
    return result;
}

QStringList data_check_report(const DataCheckResult &r)
{
    QStringList lines;
    const QString port = QString::number(r.port);
    switch (r.verdict) {
    case DataVerdict::Arrived:
        // Example: 30 datagrams and 4500 bytes in 3.0 s give "10.0 datagrams/s, 1500 bytes/s (30
        // datagrams in 3.0 s)".
        lines << QStringLiteral("Data arrives from ") + r.unit_ip + QStringLiteral(" on UDP port ")
                + port + QStringLiteral(": ") + per_second(double(r.datagrams), r.seconds, 1)
                + QStringLiteral(" datagrams/s, ") + per_second(double(r.bytes), r.seconds, 0)
                + QStringLiteral(" bytes/s (") + QString::number(r.datagrams)
                + QStringLiteral(" datagrams in ") + QString::number(r.seconds, 'f', 1)
                + QStringLiteral(" s)");
        break;
    case DataVerdict::NothingArrived:
        lines << QStringLiteral("Nothing arrived from ") + r.unit_ip
                + QStringLiteral(" on UDP port ") + port + QStringLiteral(" in ")
                + QString::number(r.seconds, 'f', 1) + QStringLiteral(" s")
                + (r.other_datagrams > 0 ? QStringLiteral(" (") + QString::number(r.other_datagrams)
                            + QStringLiteral(" datagrams from other addresses)")
                                         : QString());
        break;
    case DataVerdict::PortHeld:
        lines << QStringLiteral("UDP port ") + port + QStringLiteral(" is already open in ")
                + port_holders_text(r.port_use)
                + (r.bind_error.isEmpty() ? QString()
                                          : QStringLiteral(" (") + r.bind_error + QLatin1Char(')'))
                + QStringLiteral(": what arrives there goes to that program, so it was not "
                                 "listened to");
        break;
    case DataVerdict::NoPort:
        lines << QStringLiteral("The unit's record names no remote UDP port (0): nothing to "
                                "listen to");
        break;
    case DataVerdict::Stopped:
        lines << QStringLiteral("Stopped before the check was complete");
        // Stopped returns at once. Every other verdict is followed by the line about the record's
        // destination.
        return lines;
    }
    lines << QStringLiteral("The unit's record says it sends to ") + ipv4_text(r.remote_ip)
            + QLatin1Char(':') + port + QStringLiteral(", ")
            + remote_place_text(r.remote_interface);
    return lines;
}

DataChecker::DataChecker(
    const QString &unit_ip, const NetConfig &config, double seconds, QObject *parent)
    : QThread(parent)
    , _unit_ip(unit_ip)
    , _config(config)
    , _seconds(seconds)
{
    // Registers the type so the result can travel through the queued `checked` signal to another
    // thread.
    qRegisterMetaType<DataCheckResult>();
}

DataChecker::~DataChecker()
{
    // Stops first so that wait returns within about STOP_POLL_MS instead of after the whole
    // listening window.
    request_stop();
    wait();
}

void DataChecker::run()
{
    Q_EMIT checked(check_data(_unit_ip, _config, _seconds, &_stop));
}
