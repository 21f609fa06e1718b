/*
 * Decides whether an IPv4 address belongs to this host, cheapest check first: loopback, then the
 * listed interface addresses, then a bind probe that counts only when the kernel refuses binds to
 * addresses that are not local.
 */
#include "tools/unit-sim/sim_local_address.h"

#include <QFile>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {
bool nonlocal_bind_refused()
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_nonlocal_bind"));
    if (!f.open(QIODevice::ReadOnly))
        return false; // unknown: do not trust a bind
    return f.readAll().trimmed() == "0";
}
} // namespace

bool sim_is_local_ipv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok)
        return false;
    const QHostAddress ip(v4);
    if (ip.isLoopback())
        return true;
    if (QNetworkInterface::allAddresses().contains(ip))
        return true;
    if (!nonlocal_bind_refused())
        return false;
    QUdpSocket probe;
    return probe.bind(ip, 0);
}
