/*
 * Formats the holders of a UDP port as "name (process pid)" joined by commas, using "a program"
 * for an unnamed holder and "another program" when none are listed.
 */
#include "discovery/udp_port_holder.h"

#include <QStringList>

QString port_holders_text(const UdpPortUse &use)
{
    QStringList names;
    for (const PortHolder &h : use.holders)
        names << (h.program.isEmpty() ? QStringLiteral("a program") : h.program)
                + QStringLiteral(" (process ") + QString::number(h.pid) + QLatin1Char(')');
    return names.isEmpty() ? QStringLiteral("another program") : names.join(QStringLiteral(", "));
}
