/*
 * Lists the IPv4 addresses of the interfaces that are up and compares each one's network with the
 * broadcast address of the scan subnet. on_network_of masks both addresses with the interface's
 * prefix. off_segment_warning and multi_interface_note take the same list, so one read of the
 * interfaces serves both checks. Both return an empty string when the subnet text gives no
 * address.
 */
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

namespace {
bool on_network_of(const InterfaceAddress &a, quint32 address)
{
    const quint32 mask = a.prefix_length <= 0 ? 0 : ~quint32(0) << (32 - qMin(a.prefix_length, 32));
    return (a.address & mask) == (address & mask);
}
} // namespace

QString off_segment_warning(const QString &subnet, const QList<InterfaceAddress> &addresses)
{
    const std::optional<quint32> broadcast = discovery_broadcast_address(subnet);
    if (!broadcast)
        return QString();
    QStringList here;
    for (const InterfaceAddress &a : addresses) {
        // A match on any address, loopback included, ends the check with no warning. Loopback
        // addresses are only left out of the listing.
        if (on_network_of(a, *broadcast))
            return QString();
        if (!a.loopback)
            here << a.interface + QLatin1Char(' ') + QHostAddress(a.address).toString()
                    + QLatin1Char('/') + QString::number(a.prefix_length);
    }
    return QStringLiteral("No network interface is on ") + subnet
        + QStringLiteral(".x; units there cannot answer. This computer: ")
        + (here.isEmpty() ? QStringLiteral("no IPv4 address") : here.join(QStringLiteral(", ")));
}

QString multi_interface_note(const QString &subnet, const QList<InterfaceAddress> &addresses)
{
    const std::optional<quint32> broadcast = discovery_broadcast_address(subnet);
    if (!broadcast)
        return QString();
    QStringList names;
    for (const InterfaceAddress &a : addresses)
        if (!a.loopback && on_network_of(a, *broadcast) && !names.contains(a.interface))
            names << a.interface;
    if (names.size() < 2)
        return QString();
    names.sort(); // the same line whatever order the system lists them in
    return subnet + QStringLiteral(".x is on ") + QString::number(names.size())
        + QStringLiteral(" interfaces: ") + names.join(QStringLiteral(", "))
        + QStringLiteral("; replies may come through either");
}
