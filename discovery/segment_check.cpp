#include "discovery/segment_check.h"

#include "discovery/discovery_socket.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>

QList<InterfaceAddress> up_interface_addresses()
{
    QList<InterfaceAddress> out;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            out.append({ iface.name(), entry.ip().toIPv4Address(), entry.prefixLength(),
                bool(iface.flags() & QNetworkInterface::IsLoopBack) });
        }
    }
    return out;
}

QString off_segment_warning(const QString &subnet, const QList<InterfaceAddress> &addresses)
{
    const std::optional<quint32> broadcast = discovery_broadcast_address(subnet);
    if (!broadcast)
        return QString();
    QStringList here;
    for (const InterfaceAddress &a : addresses) {
        const quint32 mask
            = a.prefix_length <= 0 ? 0 : ~quint32(0) << (32 - qMin(a.prefix_length, 32));
        if ((a.address & mask) == (*broadcast & mask))
            return QString();
        if (!a.loopback)
            here << a.interface + QLatin1Char(' ') + QHostAddress(a.address).toString()
                    + QLatin1Char('/') + QString::number(a.prefix_length);
    }
    return QStringLiteral("No network interface is on ") + subnet
        + QStringLiteral(".x; units there cannot answer. This computer: ")
        + (here.isEmpty() ? QStringLiteral("no IPv4 address") : here.join(QStringLiteral(", ")));
}
