/*
 * Turns a checked plan into the work of applying it, and holds the small decisions the apply loop
 * makes. plan_apply_steps sorts rows into done rows, lone writes put in order by ordered() so that
 * each write follows the writes of units leaving its planned address, and one queue per shared
 * present address. take_answering matches each answer at a shared address against its queue;
 * config_changes and planned_settings give the preview lines.
 */
#include "plan/plan_apply.h"

#include "discovery/discovery_datagram.h"

#include <QMap>

#include <functional>

namespace {
QString ip_text(const Ipv4Octets &ip)
{
    return ip_to_str(ip.data(), int(ip.size()));
}

// Writes in an order in which every leave_first unit alone at its address comes first.
// The check has refused rings, so every write is placed.
QVector<PlanWrite> ordered(const QVector<PlanWrite> &writes)
{
    // A MAC named twice keeps its last index; leave_first MACs with no lone write here, such as
    // units of a queue, are passed over.
    QMap<QString, int> index_of_mac;
    for (int i = 0; i < writes.size(); ++i)
        index_of_mac.insert(writes[i].unit.mac, i);
    QVector<PlanWrite> out;
    QVector<bool> placed(writes.size(), false);
    // Depth-first: a write after the writes it waits for.
    std::function<void(int)> place = [&](int i) {
        if (placed[i])
            return;
        placed[i] = true;
        for (const QString &mac : writes[i].leave_first)
            if (index_of_mac.contains(mac))
                place(index_of_mac.value(mac));
        out << writes[i];
    };
    for (int i = 0; i < writes.size(); ++i)
        place(i);
    return out;
}
} // namespace

PlanApplySteps plan_apply_steps(const PlanCheck &check)
{
    PlanApplySteps steps;
    // Built from every row with a unit, problems or not, so it lists each planned unit found at a
    // given address.
    QMap<QString, QVector<DeviceInfo>> at_ip; // present addresses of the planned units
    for (const PlanRowCheck &row : check.rows)
        if (row.unit)
            at_ip[row.unit->ip] << *row.unit;

    QVector<PlanWrite> writes;
    QMap<QString, int> queue_of_ip;
    for (const PlanRowCheck &row : check.rows) {
        if (!row.problems.isEmpty())
            continue;
        if (row.state == PlanRowState::Done) {
            steps.done << row;
            continue;
        }
        PlanWrite write;
        write.row = row.row;
        write.unit = *row.unit;
        // Every other planned unit now at this row's target address is listed; unplanned units
        // there are not.
        for (const DeviceInfo &holder : at_ip.value(ip_text(row.row.ip)))
            if (holder.mac != row.unit->mac)
                write.leave_first << holder.mac;
        if (row.state != PlanRowState::SharedAddress) {
            writes << write;
            continue;
        }
        // One queue per present address, made by its first row, so waiting keeps the plan's order;
        // the port comes from that first row's unit.
        if (!queue_of_ip.contains(row.unit->ip)) {
            SharedAddressQueue queue;
            queue.ip = row.unit->ip;
            queue.port = quint16(row.unit->tcp_port);
            queue.unplanned = check.unplanned_at_shared.value(row.unit->ip);
            queue_of_ip.insert(queue.ip, steps.shared.size());
            steps.shared << queue;
        }
        steps.shared[queue_of_ip.value(row.unit->ip)].waiting << write;
    }
    steps.writes = ordered(writes);
    return steps;
}

SharedAnswer take_answering(SharedAddressQueue &queue, const QString &mac, PlanWrite *write)
{
    for (int i = 0; i < queue.waiting.size(); ++i) {
        if (queue.waiting[i].unit.mac.compare(mac, Qt::CaseInsensitive) == 0) {
            *write = queue.waiting.takeAt(i);
            queue.taken << write->unit.mac;
            return SharedAnswer::Planned;
        }
    }
    // Example: a unit taken earlier that answers again because of a stale ARP entry gives
    // NotWaiting; a MAC never on waiting gives NotPlanned.
    return queue.taken.contains(mac, Qt::CaseInsensitive) ? SharedAnswer::NotWaiting
                                                          : SharedAnswer::NotPlanned;
}

QVector<SettingChange> config_changes(const NetConfig &from, const NetConfig &to)
{
    QVector<SettingChange> out;
    // Each helper adds a line only when the values differ, so equal configurations give an empty
    // list; the order of the calls below is the order of the lines.
    const auto address = [&](const char *name, const Ipv4Octets &a, const Ipv4Octets &b) {
        if (a != b)
            out << SettingChange { QString::fromLatin1(name), ip_text(a), ip_text(b) };
    };
    const auto number = [&](const char *name, uint a, uint b) {
        if (a != b)
            out << SettingChange { QString::fromLatin1(name), QString::number(a),
                QString::number(b) };
    };
    address("local_ip", from.local_ip, to.local_ip);
    address("gateway", from.gateway, to.gateway);
    address("subnet", from.subnet, to.subnet);
    address("broadcast", from.broadcast, to.broadcast);
    address("remote_ip", from.remote_ip, to.remote_ip);
    if (from.mac != to.mac)
        out << SettingChange { QStringLiteral("mac"), mac_to_str(from.mac.data(), 6),
            mac_to_str(to.mac.data(), 6) };
    number("tcp_port", from.tcp_port, to.tcp_port);
    number("udp_port", from.udp_port, to.udp_port);
    number("remote_udp_port", from.remote_udp_port, to.remote_udp_port);
    number("discovery_port", from.discovery_port, to.discovery_port);
    number("broadcast_port", from.broadcast_port, to.broadcast_port);
    number("config_source", from.config_source, to.config_source);
    number("use_flash_config", from.use_flash_config, to.use_flash_config);
    return out;
}

QVector<SettingChange> planned_settings(const PlanRow &row)
{
    // A default NetConfig is enough here, because only the fields the row fixes are listed and
    // none of them depends on what the unit holds; from stays empty.
    const NetConfig planned = planned_config(row, NetConfig());
    const auto setting = [](const char *name, const QString &to) {
        return SettingChange { QString::fromLatin1(name), QString(), to };
    };
    QVector<SettingChange> out = { setting("local_ip", ip_text(planned.local_ip)),
        setting("gateway", ip_text(planned.gateway)) };
    if (row.mask)
        out << setting("subnet", ip_text(planned.subnet))
            << setting("broadcast", ip_text(planned.broadcast));
    if (row.remote_ip)
        out << setting("remote_ip", ip_text(planned.remote_ip));
    if (row.remote_udp_port)
        out << setting("remote_udp_port", QString::number(planned.remote_udp_port));
    return out;
}
