#pragma once

// The words for a plan's states and problems: one builder each, used by every front end.
// Texts from the plan (keys, labels) are inserted as they stand; a front end makes them
// printable where it shows them.

#include "plan/plan_check.h"

#include <QString>

// "change", "done", "not found", "shared address", "problem".
QString plan_state_text(PlanRowState state);
// A stable name for scripts: "unknown-key", "duplicate-address", ...
QString plan_problem_key(PlanProblemKind kind);
// What is wrong, without the line number.
QString plan_problem_text(const PlanProblem &problem);
// "line {n}: {text}", or the text alone for the plan as a whole.
QString plan_problem_line(const PlanProblem &problem);

struct PlanRowOutcome;
// "verified", "done", "failed: {reason}", "not found".
QString plan_row_end_text(const PlanRowOutcome &outcome);
