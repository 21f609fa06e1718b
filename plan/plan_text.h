#pragma once

// The words for a plan's states and problems: one builder each, used by every front end.
// Texts from the plan (keys, labels) are inserted as they stand; a front end makes them
// printable where it shows them.

#include "plan/plan_check.h"

#include <QString>
#include <QStringList>
#include <QVector>

// "change", "done", "not found", "shared address", "problem".
QString plan_state_text(PlanRowState state);
// A stable name for scripts: "unknown-key", "duplicate-address", ...
QString plan_problem_key(PlanProblemKind kind);
// What is wrong, without the line number.
QString plan_problem_text(const PlanProblem &problem);
// "line {n}: {text}", or the text alone for the plan as a whole.
QString plan_problem_line(const PlanProblem &problem);

struct PlanRowOutcome;
enum class PlanRowEnd;
// "verified", "done", "failed: {reason}", "not found".
QString plan_row_end_text(const PlanRowOutcome &outcome);
// Nobody answers at a shared address while units of the plan wait there: "No unit answers
// at {ip} any more; power these on one at a time: {units}".
QString plan_power_on_text(const QString &ip, const QStringList &units);
// "{unit} answers at {ip} and is not in the plan: the work at {ip} stops here".
QString plan_unplanned_stop_text(const QString &ip, const QString &unit);
// The reason of the rows left waiting there: "not applied: {unit}, not in the plan,
// answers at {ip}".
QString plan_unplanned_row_reason(const QString &ip, const QString &unit);
// A row an aborted apply never took up: "not applied: aborted".
QString plan_not_applied_text();
// The question before an apply: "Change {count} unit(s) as the plan says?…"
QString plan_confirmation_text(int count, int done, bool verify);
// How an apply's rows ended: "{v} verified, {d} done, {f} failed, {n} not found".
QString plan_apply_summary(const QVector<PlanRowEnd> &ends);
