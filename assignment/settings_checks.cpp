/*
 * Reads a technician's typed edit onto a unit's NetConfig and checks the address settings it would
 * produce. read_edit parses each given field into a record and stops at the first one that does
 * not read. apply_settings then runs the mask, address and gateway checks in that order and
 * recomputes the broadcast address. edit_reason runs those checks only on what the edit alone
 * decides. field_changes compares the text of every field, and changes_text joins the result for
 * the log.
 */
#include "assignment/settings_checks.h"

#include "assignment/ip_text.h"
#include "assignment/unit_checks.h"

#include <QStringList>

namespace {
// "a.b.c.d/n" of address's network.
QString network_text(const Ipv4Octets &address, const Ipv4Octets &mask)
{
    const quint32 bits = ipv4_bits(mask);
    int prefix = 0;
    for (quint32 m = bits; m & 0x80000000u; m <<= 1)
        ++prefix;
    return ipv4_text(ipv4_octets(ipv4_bits(address) & bits)) + QLatin1Char('/')
        + QString::number(prefix);
}

const QString ARROW = QStringLiteral(" → ");
} // namespace

bool mask_is_contiguous(const Ipv4Octets &mask)
{
    // One run of ones from the top: the inverted mask plus one is a power of two.
    const quint32 host = ~ipv4_bits(mask);
    return (host & (host + 1)) == 0;
}

bool in_network(const Ipv4Octets &address, const Ipv4Octets &of, const Ipv4Octets &mask)
{
    const quint32 bits = ipv4_bits(mask);
    return (ipv4_bits(address) & bits) == (ipv4_bits(of) & bits);
}

std::optional<QString> mask_reason(const Ipv4Octets &mask)
{
    const quint32 bits = ipv4_bits(mask);
    if (bits == 0)
        return QStringLiteral("0.0.0.0 is no usable mask: every address would be in one network");
    if (!mask_is_contiguous(mask))
        return ipv4_text(mask)
            + QStringLiteral(" is not a contiguous mask (ones, then zeros, e.g. 255.255.255.0)");
    return std::nullopt;
}

Ipv4Octets broadcast_address(const Ipv4Octets &address, const Ipv4Octets &mask)
{
    return ipv4_octets(ipv4_bits(address) | ~ipv4_bits(mask));
}

std::optional<QString> gateway_reason(
    const Ipv4Octets &gateway, const Ipv4Octets &address, const Ipv4Octets &mask)
{
    if (ipv4_bits(gateway) == 0)
        return std::nullopt;
    if (!in_network(gateway, address, mask))
        return QStringLiteral("gateway ") + ipv4_text(gateway)
            + QStringLiteral(" is outside the unit's network ") + network_text(address, mask);
    if (gateway == address)
        return QStringLiteral("gateway ") + ipv4_text(gateway)
            + QStringLiteral(" is the unit's own address");
    if (const std::optional<QString> reserved = reserved_address_reason(gateway, mask))
        return QStringLiteral("gateway ") + *reserved;
    return std::nullopt;
}

namespace {
// Reads one typed address into *out; false with *error naming the field.
bool read_address(const std::optional<QString> &text, NetField field, Ipv4Octets *out,
    QString *error, bool empty_is_none = false)
{
    // A field left out of the edit leaves *out as it was and counts as read.
    if (!text)
        return true;
    const QString typed = text->trimmed();
    // Only the gateway passes empty_is_none: a blank entry there clears it to all-zero octets
    // instead of failing to parse.
    if (empty_is_none && typed.isEmpty()) {
        *out = {};
        return true;
    }
    QString why;
    const std::optional<std::array<quint8, 4>> address = parse_ipv4_address(typed, &why);
    if (!address) {
        *error = net_field_label(field) + QStringLiteral(": ") + why;
        return false;
    }
    *out = *address;
    return true;
}

bool read_port(const std::optional<QString> &text, NetField field, quint16 *out, QString *error)
{
    if (!text)
        return true;
    bool number = false;
    const int value = text->trimmed().toInt(&number);
    // Rejects text that is not an integer, 0, and anything above 65535, e.g. "70000"; " 8080 "
    // reads as 8080.
    if (!number || value < 1 || value > 65535) {
        *error = net_field_label(field) + QStringLiteral(": \"") + text->trimmed()
            + QStringLiteral("\" is not a port 1 to 65535");
        return false;
    }
    *out = quint16(value);
    return true;
}

// Every field the edit gives, read into *into over what it holds already.
bool read_edit(const SettingsEdit &edit, NetConfig *into, QString *error)
{
    // Short-circuits at the first field that fails, so the error names that field; fields earlier
    // in this order are already written into *into.
    return read_address(edit.local_ip, NetField::LocalIp, &into->local_ip, error)
        && read_address(edit.subnet, NetField::Subnet, &into->subnet, error)
        && read_address(edit.gateway, NetField::Gateway, &into->gateway, error, true)
        && read_address(edit.remote_ip, NetField::RemoteIp, &into->remote_ip, error)
        && read_port(edit.remote_udp_port, NetField::RemoteUdpPort, &into->remote_udp_port, error);
}

std::optional<QString> mask_error(const Ipv4Octets &mask)
{
    if (const std::optional<QString> why = mask_reason(mask))
        return QStringLiteral("mask: ") + *why;
    return std::nullopt;
}

std::optional<QString> address_error(const Ipv4Octets &address, const Ipv4Octets &mask)
{
    if (const std::optional<QString> why = reserved_address_reason(address, mask))
        return QStringLiteral("address: ") + *why;
    return std::nullopt;
}
} // namespace

SettingsResult apply_settings(const NetConfig &read, const SettingsEdit &edit)
{
    SettingsResult result;
    NetConfig next = read;
    if (!read_edit(edit, &next, &result.error))
        return result;

    // Placement means the network the unit sits in changes; a gateway change alone still reruns
    // the checks but keeps the broadcast address as read.
    const bool placement = next.local_ip != read.local_ip || next.subnet != read.subnet;
    if (placement || next.gateway != read.gateway) {
        // The mask comes first, then the address under it, then the gateway under both: each later
        // check assumes the earlier ones passed.
        std::optional<QString> why = mask_error(next.subnet);
        if (!why)
            why = address_error(next.local_ip, next.subnet);
        if (!why)
            why = gateway_reason(next.gateway, next.local_ip, next.subnet);
        if (why) {
            result.error = *why;
            return result;
        }
    }
    if (placement)
        next.broadcast = broadcast_address(next.local_ip, next.subnet);

    // config is set even when changes is empty, e.g. for an edit that retypes the values already
    // held.
    result.changes = field_changes(read, next);
    result.config = next;
    return result;
}

std::optional<QString> edit_reason(const SettingsEdit &edit)
{
    // Fields left out stay default but are never checked: each step below returns as soon as a
    // field it needs was not given.
    NetConfig given;
    QString error;
    if (!read_edit(edit, &given, &error))
        return error;
    if (!edit.subnet)
        return std::nullopt; // the address and the gateway need the unit's mask
    if (const std::optional<QString> why = mask_error(given.subnet))
        return why;
    if (!edit.local_ip)
        return std::nullopt; // the gateway needs the unit's address
    if (const std::optional<QString> why = address_error(given.local_ip, given.subnet))
        return why;
    if (edit.gateway)
        return gateway_reason(given.gateway, given.local_ip, given.subnet);
    return std::nullopt;
}

ConfigureFromRead settings_configure(const SettingsEdit &edit)
{
    // Captures a copy of the edit, so the function stays valid after the caller's edit is gone and
    // can run against whatever record is read then.
    return [edit](const NetConfig &read) {
        const SettingsResult result = apply_settings(read, edit);
        return ConfigChoice { result.config, result.error };
    };
}

QList<FieldChange> field_changes(const NetConfig &before, const NetConfig &after)
{
    QList<FieldChange> changes;
    for (NetField field : net_fields()) {
        // Compares the text forms, so two values count as equal exactly when they render the same.
        const QString was = net_field_text(before, field);
        const QString now = net_field_text(after, field);
        if (was != now)
            changes.append({ field, was, now });
    }
    return changes;
}

QString changes_text(const QList<FieldChange> &changes, const QString &separator)
{
    QStringList parts;
    for (const FieldChange &c : changes)
        parts << net_field_label(c.field) + QLatin1Char(' ') + c.before + ARROW + c.after;
    return parts.join(separator);
}
