#pragma once

// The units heard since the list was last cleared, in order of first discovery, with
// their online state, their numbers and the addresses several online units share. The
// window, the headless program and the benchmarks keep their units here; no widgets.

#include "discovery/device_info.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

struct ListedDevice
{
    DeviceInfo info; // first-seen fields kept; address, times and texts from the last reply
    int number = 0; // 1 for the first unit listed, then 2, 3, ...; never changes
    bool online = false; // heard in the last completed cycle, or reported since
    // MACs of the other online units at info.ip, in list order; set at each cycle's end.
    QStringList sharing;
    int cycles_heard = 0; // completed cycles whose map held the unit
};

// What one cycle's end changed for one listed unit.
struct DeviceChange
{
    int index = 0; // position in the list
    bool online_changed = false; // its online state is now the other one
    QString old_ip; // the address before, when the cycle heard it at another; else empty
    bool sharing_changed = false;
};

struct CycleChanges
{
    QVector<DeviceChange> changes; // by index, ascending; only units that changed
    QStringList new_conflicts; // addresses several online units share now and not before
    int online = 0; // listed units online after the cycle
};

// The other units a single change to new_ip would meet.
struct AddressClash
{
    QVector<DeviceInfo> holding_new; // listed units, online or not, already at new_ip
    QVector<DeviceInfo> sharing; // online units at the unit's own address
};

class DeviceList
{
public:
    int size() const { return _device_order.size(); }
    bool contains(const QString &mac) const { return _device_info.contains(mac); }
    // Index in 0 .. size() - 1.
    const ListedDevice &at(int index) const;
    // -1 when the MAC is not listed.
    int index_of(const QString &mac) const;
    QSet<QString> macs() const;

    // Appends a unit not listed yet, online, with the next number; returns its index. A
    // listed MAC is updated instead (see update).
    int add(const DeviceInfo &info);
    // A later reply: online again; address, times and source from it, firmware and serial
    // number when it carries them. Returns the unit's index, or -1 when the MAC is not
    // listed (for example a report delivered just after clear).
    int update(const DeviceInfo &info);
    // The end of a discovery cycle: every listed unit is online exactly when the cycle's
    // map holds it (a heard unit is also updated from its entry there); then which online
    // units share an address. Units in the map that are not listed are ignored.
    CycleChanges end_cycle(const DeviceMap &cycle);
    void clear();

    // Online units at ip, in list order.
    QVector<DeviceInfo> online_at(const QString &ip) const;
    // The other units a change of unit (at its address unit.ip) to new_ip would meet.
    AddressClash address_clash(const DeviceInfo &unit, const QString &new_ip) const;

private:
    const ListedDevice &_entry(const QString &mac) const;

    QStringList _device_order; // MACs in order of first discovery
    QHash<QString, ListedDevice> _device_info;
    QSet<QString> _conflicts; // addresses several online units shared at the last cycle's end
};
