#pragma once

// The units of the dissector's tests, in the simulator's --config format. Every field is
// given and every value differs from the others and from the simulator's defaults, so a
// field decoded at the wrong offset or swapped with another shows.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

inline QJsonObject test_unit(int n)
{
    const QString last = QString::number(31 + n);
    QJsonObject u {
        { "ip", QString("10.10.10." + last) },
        { "mac",
            QStringLiteral("02:AB:CD:EF:%1:%2")
                .arg(16 + n, 2, 16, QLatin1Char('0'))
                .arg(0xA0 + n, 2, 16, QLatin1Char('0'))
                .toUpper() },
        { "product_name", QStringLiteral("Brelvix-%1").arg(n) },
        { "product_model", QStringLiteral("BX-%1").arg(16 * (n + 1)) },
        { "serial_number", QStringLiteral("LAB-%1").arg(700 + n) },
        { "firmware", QStringLiteral("%1.%2.%3.%4").arg(2 + n).arg(3 + n).arg(4 + n).arg(50 + n) },
        { "tcp_port", 6000 },
        { "mask", "255.255.0.0" },
        { "broadcast", "10.10.255.255" },
        { "gateway", QString("10.10.10." + QString::number(250 - n)) },
        { "remote_ip", QString("10.10.10." + QString::number(120 + n)) },
        { "udp_port", 2368 + n },
        { "remote_udp_port", 2400 + n },
        { "discovery_port", 5100 + n },
        { "broadcast_port", 8100 + n },
        { "config_source", 3 + n },
        { "use_flash_config", 7 + n },
    };
    if (n % 2 == 1) // odd units send the 106-byte reply
        u["part_number"] = QStringLiteral("PN-%1-LONG-PART-NUMBER").arg(9000 + n);
    return u;
}

inline QJsonArray test_units(int count)
{
    QJsonArray units;
    for (int n = 0; n < count; ++n)
        units << test_unit(n);
    return units;
}
