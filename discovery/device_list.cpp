/*
 * Keeps the listed units as a MAC order list plus a hash from MAC to entry, and every lookup goes
 * through both. add and update merge single replies as they arrive; end_cycle then sets each
 * unit's online state from a whole cycle's map, counts online units per address, and reports what
 * changed and which shared addresses are new. online_at and address_clash walk the order list, so
 * their results come in order of first discovery.
 */
#include "discovery/device_list.h"

namespace {
// The reply rule of a listed unit: product name, model, part number, command port and
// first_seen keep their first values; texts a reply leaves empty keep theirs.
void merge_reply(DeviceInfo &stored, const DeviceInfo &reply)
{
    stored.last_seen = reply.last_seen;
    stored.source_ip = reply.source_ip;
    stored.ip = reply.ip;
    if (!reply.firmware.isEmpty())
        stored.firmware = reply.firmware;
    if (!reply.serial_number.isEmpty())
        stored.serial_number = reply.serial_number;
}
} // namespace

const ListedDevice &DeviceList::at(int index) const
{
    return _entry(_device_order.at(index));
}

const ListedDevice &DeviceList::_entry(const QString &mac) const
{
    const auto it = _device_info.constFind(mac);
    Q_ASSERT(it != _device_info.cend());
    return it.value();
}

int DeviceList::index_of(const QString &mac) const
{
    const auto it = _device_info.constFind(mac);
    // Numbers are positions from 1: units are only ever appended, and cleared all at once.
    return it == _device_info.cend() ? -1 : it.value().number - 1;
}

QSet<QString> DeviceList::macs() const
{
    return QSet<QString>(_device_order.cbegin(), _device_order.cend());
}

int DeviceList::add(const DeviceInfo &info)
{
    // A listed MAC goes through update, keeping its number and position.
    if (contains(info.mac))
        return update(info);
    ListedDevice entry;
    entry.info = info;
    // Numbers follow the append order, so the third unit added gets number 3 and index 2.
    entry.number = _device_order.size() + 1;
    entry.online = true;
    _device_order.append(info.mac);
    _device_info.insert(info.mac, entry);
    return entry.number - 1;
}

int DeviceList::update(const DeviceInfo &info)
{
    const auto it = _device_info.find(info.mac);
    if (it == _device_info.end())
        return -1;
    it.value().online = true;
    merge_reply(it.value().info, info);
    return it.value().number - 1;
}

CycleChanges DeviceList::end_cycle(const DeviceMap &cycle)
{
    CycleChanges out;
    // Entries in list order (the hash's nodes stay put: nothing is inserted below).
    QVector<ListedDevice *> entries;
    entries.reserve(_device_order.size());
    // One change record per listed unit, only some of which are reported at the end.
    QVector<DeviceChange> changes(_device_order.size());
    QHash<QString, int> online_at_ip;
    for (int i = 0; i < _device_order.size(); ++i) {
        ListedDevice &entry = _device_info[_device_order.at(i)];
        entries.append(&entry);
        DeviceChange &change = changes[i];
        change.index = i;
        const auto heard = cycle.constFind(entry.info.mac);
        const bool now_online = heard != cycle.cend();
        // Units missing from the cycle go offline here and are skipped for counting.
        change.online_changed = now_online != entry.online;
        entry.online = now_online;
        if (!now_online)
            continue;
        // old_ip is taken before merge_reply overwrites the address; the count below uses the new
        // one.
        if (heard->ip != entry.info.ip)
            change.old_ip = entry.info.ip;
        merge_reply(entry.info, *heard);
        ++entry.cycles_heard;
        ++out.online;
        ++online_at_ip[entry.info.ip];
    }
    // The online units of each shared address, in list order.
    QHash<QString, QStringList> shared;
    for (const ListedDevice *entry : qAsConst(entries)) {
        if (!entry->online || online_at_ip.value(entry->info.ip) < 2)
            continue;
        QStringList &units = shared[entry->info.ip];
        if (units.isEmpty() && !_conflicts.contains(entry->info.ip))
            out.new_conflicts.append(entry->info.ip);
        units.append(entry->info.mac);
    }
    // Rebuilt from this cycle alone: an address no longer shared drops out, and would count as new
    // if shared again.
    _conflicts = QSet<QString>();
    for (auto it = shared.cbegin(); it != shared.cend(); ++it)
        _conflicts.insert(it.key());
    for (int i = 0; i < entries.size(); ++i) {
        ListedDevice &entry = *entries[i];
        QStringList sharing;
        if (entry.online && shared.contains(entry.info.ip)) {
            sharing = shared.value(entry.info.ip);
            // Each unit lists the others: in the example, A gets [B] and B gets [A]; offline units
            // get an empty list.
            sharing.removeOne(entry.info.mac);
        }
        DeviceChange &change = changes[i];
        change.sharing_changed = sharing != entry.sharing;
        if (change.sharing_changed)
            entry.sharing = sharing;
        // Only units with some change are reported, so out.changes stays in ascending index order.
        if (change.online_changed || change.sharing_changed || !change.old_ip.isEmpty())
            out.changes.append(change);
    }
    return out;
}

void DeviceList::clear()
{
    _device_order.clear();
    _device_info.clear();
    _conflicts.clear();
}

QVector<DeviceInfo> DeviceList::online_at(const QString &ip) const
{
    QVector<DeviceInfo> out;
    for (const QString &mac : _device_order) {
        const ListedDevice &entry = _entry(mac);
        if (entry.online && entry.info.ip == ip)
            out.append(entry.info);
    }
    return out;
}

AddressClash DeviceList::address_clash(const DeviceInfo &unit, const QString &new_ip) const
{
    AddressClash out;
    for (const QString &mac : _device_order) {
        // The unit itself is left out by MAC, whatever its address.
        if (mac == unit.mac)
            continue;
        const ListedDevice &entry = _entry(mac);
        // holding_new counts offline units too; sharing only online ones.
        if (entry.info.ip == new_ip)
            out.holding_new.append(entry.info);
        if (entry.online && entry.info.ip == unit.ip)
            out.sharing.append(entry.info);
    }
    return out;
}
