#pragma once

// The unit that never answers. Inside the private namespace of tests/netns/run-in-netns,
// 10.10.99.99 routes to a neighbour that drops everything, so a connect there can only
// time out: a unit that is listed but powered off.

#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QtEndian>

inline const QString UNREACHABLE_IP = QStringLiteral("10.10.99.99");

// True while a TCP connect of this namespace to the unreachable unit (to `port`, or to any
// port) waits for an answer, SYN_SENT in /proc/net/tcp: a change to it is inside its connect.
inline bool connect_to_unreachable_under_way(quint16 port = 0)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    // Addresses are the raw 32 bits in hexadecimal, as the machine stores them; the state
    // column's 02 is SYN_SENT.
    const QByteArray remote
        = QByteArray::number(qToBigEndian(QHostAddress(UNREACHABLE_IP).toIPv4Address()), 16)
              .toUpper()
              .rightJustified(8, '0')
        + ':'
        + (port ? QByteArray::number(port, 16).toUpper().rightJustified(4, '0') : QByteArray());
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(2).startsWith(remote) && fields.at(3) == "02")
            return true;
    }
    return false;
}
