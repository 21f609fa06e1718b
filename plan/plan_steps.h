#pragma once

// Applying a plan as a sequence of steps, each handed to whatever changes units, and how
// each row of the plan ended. Pure; no sockets, no widgets.

#include "plan/plan_apply.h"

#include <QMetaType>
#include <QString>
#include <QVector>

// One piece of an apply: a unit alone at its address, or the units of the plan that
// share one address (taken one by one as they answer there).
struct PlanStep
{
    enum class Kind { Write, SharedAddress };
    Kind kind = Kind::Write;
    PlanWrite write; // Kind::Write
    SharedAddressQueue queue; // Kind::SharedAddress

    // The plan's lines this step ends, in the plan's order.
    QVector<int> lines() const;
};

// The order plan_apply.h prescribes: the writes that wait for no shared address, then
// every shared address, then the writes that wait for a unit of one of them.
QVector<PlanStep> plan_step_sequence(const PlanApplySteps &steps);

// Units an apply changes: every write and every unit waiting at a shared address.
int units_to_change(const PlanApplySteps &steps);

// How one row of the plan ended.
enum class PlanRowEnd {
    Verified, // written and read back at its planned settings
    Done, // already at its planned settings: nothing written
    Failed, // see the reason
    NotFound, // did not answer where it was expected
};

struct PlanRowOutcome
{
    int line = 0; // the row's line in the plan
    PlanRowEnd end = PlanRowEnd::Failed;
    QString reason; // Failed: what went wrong (text from the unit or the routine)
};

Q_DECLARE_METATYPE(PlanRowOutcome)
