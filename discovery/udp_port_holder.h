#pragma once

// Which programs have a UDP port of this computer open, where the system shows it (on
// Linux, /proc: the sockets in /proc/net/udp and udp6, their processes through
// /proc/<pid>/fd). One file per platform; where nothing can be seen, nothing is shown.

#include <QList>
#include <QString>

struct PortHolder
{
    qint64 pid = 0;
    QString program; // its command name
};

struct UdpPortUse
{
    int sockets = 0; // sockets bound to the port that the system lists
    QList<PortHolder> holders; // the processes of those this user may look into
};

UdpPortUse udp_port_use(quint16 port);

// "nc (process 4242), socat (process 4250)"; "another program" when none is visible.
QString port_holders_text(const UdpPortUse &use);
