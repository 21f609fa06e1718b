#pragma once

// What applying a checked plan does, as data: which unit gets which configuration, in
// which order, and the queue of units that share one address. The loop that talks to the
// units (connect, read, check the MAC, write, save, restart, verify) takes its work from
// here; this file only decides it. Pure; no sockets.
//
// The loop, in order:
//   1. Each write of `writes` whose leave_first units have left their address: change
//      write.unit (expected MAC write.unit.mac) with the configuration
//      planned_config(write.row, read), `read` being the change's own GET.
//   2. Each queue: connect to queue.ip, GET, take_answering with the GET's MAC; Planned:
//      write planned_config(write.row, read) to that unit, verify it at write.row.ip and
//      connect again; NotWaiting: ask again while the ARP entry catches up (bounded);
//      NotPlanned: stop at this address with a line. No answer while `waiting` is not
//      empty: the operator powers those units on one at a time, by name.
//   3. The writes whose leave_first named units of a queue.
// Both the configuration written and, at a shared address, the unit it is for follow
// from the GET, so the change takes the row (or a function of the configuration read)
// rather than a finished NetConfig.

#include "plan/plan_check.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// One unit to change. The change connects to unit.ip and unit's port, refuses a unit
// whose GET answers with another MAC than unit.mac, and writes planned_config(row, read)
// where `read` is that GET's configuration.
struct PlanWrite
{
    PlanRow row;
    DeviceInfo unit; // as discovery heard it: present address, command port, MAC
    // Units now at this row's planned address that the plan moves away: they must have
    // left it (verified) before this write, or two units would answer there.
    QStringList leave_first; // MACs
};

// Units of the plan that answer at one address, usually fresh from the factory. Taken one
// at a time: connect to `ip`, learn from the GET's MAC which unit answered
// (take_answering), write its row, verify it at its new address, and connect again while
// `waiting` is not empty. Once none answers, the operator powers the rest on one at a time.
struct SharedAddressQueue
{
    QString ip;
    quint16 port = 0; // as the units announce it; 0: the default command port
    QVector<PlanWrite> waiting; // in the plan's order
    QVector<DeviceInfo> unplanned; // also there; one answering stops the work at `ip`
    QStringList taken; // MACs taken off `waiting` so far
};

enum class SharedAnswer {
    Planned, // a waiting unit: *write is its work
    NotPlanned, // a unit this queue does not wait for: the work at this address stops here
    // One taken already answers again: this computer still sends to its old hardware
    // address; ask again once the ARP entry has caught up.
    NotWaiting,
};

struct PlanApplySteps
{
    // Units alone at their address, ordered so that a unit leaves an address before
    // another is given it; a write whose leave_first names a unit of a queue waits for
    // that queue.
    QVector<PlanWrite> writes;
    QVector<SharedAddressQueue> shared;
    QVector<PlanRowCheck> done; // nothing to write
};

// The work of an applicable check (check.applicable()); rows with problems are left out.
PlanApplySteps plan_apply_steps(const PlanCheck &check);

// The unit that answered at queue.ip with `mac` (mac_to_str form), taken off `waiting`
// (and onto `taken`) when it is Planned.
SharedAnswer take_answering(SharedAddressQueue &queue, const QString &mac, PlanWrite *write);

// One setting a write changes, for a preview: its NetConfig field name and both values.
struct SettingChange
{
    QString name; // "local_ip", "gateway", "subnet", "broadcast", "remote_ip", ...
    QString from;
    QString to;
};

// Every field of `to` that differs from `from`, in the record's order.
QVector<SettingChange> config_changes(const NetConfig &from, const NetConfig &to);

// The settings a row sets whatever the unit holds: local_ip and gateway always, subnet and
// broadcast with a mask, remote_ip and remote_udp_port when given. For a unit at a shared
// address, whose configuration is read only once it answers.
QVector<SettingChange> planned_settings(const PlanRow &row);
