#pragma once

// What the dissector should show for a unit, derived from the same JSON object that
// describes the unit to the simulator (its --config format), so every field sent is
// checked against the value it was given. Values as tshark prints them: numbers in
// decimal, addresses dotted, MACs in lower case.

#include "tshark_json.h"

#include "protocol/frame.h"

#include <QJsonObject>
#include <QMap>

using Fields = QMap<QString, QString>;

// The value tshark shows when the field is missing from the tree.
const QString ABSENT = QStringLiteral("<absent>");

inline QString text_of(const QJsonObject &unit, const char *key)
{
    const QJsonValue v = unit.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toInt()) : v.toString();
}

inline Fields disc_request_fields()
{
    return { { "brelvix_disc.magic", "0x4c444152" }, { "brelvix_disc.version", "1" },
        { "brelvix_disc.type", "1" }, { "brelvix_disc.sequence", "1" } };
}

inline Fields disc_reply_fields(const QJsonObject &unit)
{
    Fields f = disc_request_fields();
    f["brelvix_disc.type"] = "2";
    f["brelvix_disc.product_name"] = text_of(unit, "product_name");
    f["brelvix_disc.product_model"] = text_of(unit, "product_model");
    f["brelvix_disc.serial_number"] = text_of(unit, "serial_number");
    f["brelvix_disc.ip"] = text_of(unit, "ip");
    f["brelvix_disc.mac"] = text_of(unit, "mac").toLower();
    f["brelvix_disc.tcp_port"] = text_of(unit, "tcp_port");
    f["brelvix_disc.udp_port"] = text_of(unit, "udp_port");
    const QString firmware = text_of(unit, "firmware");
    f["brelvix_disc.firmware"] = firmware;
    const QStringList parts = firmware.split('.');
    const char *names[] = { "major", "minor", "patch", "build" };
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        f[QStringLiteral("brelvix_disc.firmware.") + names[i]] = parts[i];
    const QString part_number = text_of(unit, "part_number");
    f["brelvix_disc.part_number"] = part_number.isEmpty() ? ABSENT : part_number;
    return f;
}

// The record's fields, as a GET reply carries them.
inline Fields config_fields(const QJsonObject &unit)
{
    return { { "brelvix_cmd.config.local_ip", text_of(unit, "ip") },
        { "brelvix_cmd.config.gateway", text_of(unit, "gateway") },
        { "brelvix_cmd.config.subnet", text_of(unit, "mask") },
        { "brelvix_cmd.config.broadcast", text_of(unit, "broadcast") },
        { "brelvix_cmd.config.remote_ip", text_of(unit, "remote_ip") },
        { "brelvix_cmd.config.mac", text_of(unit, "mac").toLower() },
        { "brelvix_cmd.config.tcp_port", text_of(unit, "tcp_port") },
        { "brelvix_cmd.config.udp_port", text_of(unit, "udp_port") },
        { "brelvix_cmd.config.remote_udp_port", text_of(unit, "remote_udp_port") },
        { "brelvix_cmd.config.discovery_port", text_of(unit, "discovery_port") },
        { "brelvix_cmd.config.broadcast_port", text_of(unit, "broadcast_port") },
        { "brelvix_cmd.config.config_source", text_of(unit, "config_source") },
        { "brelvix_cmd.config.use_flash_config", text_of(unit, "use_flash_config") } };
}

inline Fields get_reply_record_fields(const QJsonObject &unit)
{
    Fields f = config_fields(unit);
    f["brelvix_cmd.config.valid"] = "1";
    f["brelvix_cmd.config.reserved"] = "00:00:00";
    return f;
}

// The record of the SET that gives the unit `target`: the gateway follows the address,
// everything else is carried through.
inline Fields set_record_fields(const QJsonObject &unit, const QString &target)
{
    Fields f = config_fields(unit);
    f["brelvix_cmd.config.local_ip"] = target;
    f["brelvix_cmd.config.gateway"] = target.section('.', 0, 2) + ".1";
    f["brelvix_cmd.config.set_tail"] = "01:00";
    f["brelvix_cmd.config.valid"] = ABSENT;
    return f;
}

inline QString command_name_of(quint8 command)
{
    switch (command) {
    case TCP_CMD_NET_CONFIG_GET:
        return "GET";
    case TCP_CMD_NET_CONFIG_SET:
        return "SET";
    case TCP_CMD_NET_CONFIG_SAVE_FLASH:
        return "SAVE";
    case TCP_CMD_RESET_DEVICE:
        return "RESET";
    default:
        return QStringLiteral("command %1").arg(command);
    }
}

inline QString hex16(quint16 v)
{
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0'));
}

// Header and CRC of a well-formed frame as the dissector shows them.
inline Fields header_fields(const QByteArray &frame, bool request)
{
    const FrameHeader h = FrameHeader::from_bytes(frame.constData());
    const QString crc = hex16(crc16(frame.constData(), frame.size() - FrameHeader::CRC_SIZE));
    return { { "brelvix_cmd.direction", request ? "0" : "1" },
        { "brelvix_cmd.magic", "0xaa55aa55" },
        { "brelvix_cmd.version", QString::number(h.version) },
        { "brelvix_cmd.command", QString::number(h.command) },
        { "brelvix_cmd.command_name", command_name_of(h.command) },
        { "brelvix_cmd.length", QString::number(h.length) },
        { "brelvix_cmd.timestamp", QString::number(h.timestamp) },
        { "brelvix_cmd.sequence", QString::number(h.sequence) }, { "brelvix_cmd.crc", crc },
        { "brelvix_cmd.crc.computed", crc }, { "brelvix_cmd.crc.status", "1" } };
}

inline Fields merged(Fields a, const Fields &b)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a[it.key()] = it.value();
    return a;
}

// Every expected field that the PDU shows otherwise, one line each; empty when all match.
inline QString mismatches(const DissectedPdu &pdu, const Fields &expected)
{
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString got = pdu.value(it.key());
        if (got != it.value())
            out << QStringLiteral("%1: \"%2\", expected \"%3\"").arg(it.key(), got, it.value());
    }
    return out.join('\n');
}
