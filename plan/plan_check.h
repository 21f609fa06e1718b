#pragma once

// The checks made before anything is written: the plan against itself and against the
// units heard on the segment. Pure; no sockets.

#include "discovery/device_info.h"
#include "plan/address_plan.h"

#include <QMap>
#include <QVector>

#include <optional>

enum class PlanRowState {
    Change, // found, alone at its address, to be written
    Done, // at its planned settings, as read from the unit: nothing to write
    NotFound, // not on the segment
    SharedAddress, // several units answer at its present address (fresh from the factory)
    Problem, // see the row's problems
};

struct PlanRowCheck
{
    PlanRow row;
    PlanRowState state = PlanRowState::Change;
    std::optional<DeviceInfo> unit; // the unit on the segment the row names
    QVector<PlanProblem> problems; // this row's, first found first
};

struct PlanCheck
{
    QVector<PlanProblem> problems; // every problem, reading ones included, in line order
    QVector<PlanRowCheck> rows; // the readable rows, in the plan's order
    QVector<DeviceInfo> unplanned; // on the segment, named by no row: never touched
    // The addresses several units answer at, each with the units there in no row.
    QMap<QString, QVector<DeviceInfo>> unplanned_at_shared;

    bool readable() const; // no problem that makes the whole plan unreadable
    bool applicable() const { return problems.isEmpty(); }
};

// `segment`: the units heard, one per MAC. `read`: configurations read from units, by MAC;
// a row is "done" only when its unit's read configuration is already the planned one
// (discovery alone cannot show mask, gateway or remote settings), else "change".
PlanCheck check_plan(const AddressPlan &plan, const QVector<DeviceInfo> &segment,
    const QMap<QString, NetConfig> &read = {});

// The units whose configuration decides between "change" and "done": found, alone at
// their present address, and that address is the planned one.
QVector<DeviceInfo> units_to_read(const PlanCheck &check);
