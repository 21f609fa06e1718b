#pragma once

// Whether this computer is on the segment a subnet text names: the discovery broadcast to
// subnet + ".255" reaches units only through an interface whose network contains it.

#include <QList>
#include <QString>

struct InterfaceAddress
{
    QString interface; // e.g. "eth0"
    quint32 address = 0; // IPv4, host order
    int prefix_length = 0;
    bool loopback = false;
};

// The IPv4 addresses of the interfaces that are up (QNetworkInterface).
QList<InterfaceAddress> up_interface_addresses();

// Empty when some address's network contains subnet + ".255" (or the subnet text is no
// address: the scan says so itself); otherwise the line for the log, e.g. "No network
// interface is on 10.10.10.x; units there cannot answer. This computer: eth0
// 192.168.1.23/24, wlan0 10.0.0.5/24".
QString off_segment_warning(const QString &subnet, const QList<InterfaceAddress> &addresses);

// When the network of subnet + ".255" is on two or more interfaces (loopback aside), the
// line for the log, the interfaces by name, e.g. "10.10.10.x is on 2 interfaces: eth0, wlan0;
// replies may come through either"; empty otherwise.
QString multi_interface_note(const QString &subnet, const QList<InterfaceAddress> &addresses);
