#pragma once

// The log lines and record details of a unit change, worded once for each of the two ways
// of changing a unit. Pure functions over the typed milestones and outcomes.

#include "assignment/settings_checks.h"
#include "assignment/unit_change.h"
#include "protocol/worker_toolkit.h"

#include <QString>

#include <optional>

struct LogLine
{
    LogKind kind = LogKind::Plain;
    QString text;
};

enum class ChangeWording {
    Single, // the single change: "  Current: ", "Write config failed (resp=...)", ...
    Batch, // the batch: "  Current IP: ", "  [FAIL] Write failed", ...
};

// The line a milestone gets, if any; `target` is the new address as given.
std::optional<LogLine> milestone_line(ChangeWording wording, ChangeMilestone milestone,
    const UnitChangeOutcome &so_far, const QString &target);

// The one error line of a failed change (end Failed); `ip` is where it was reached.
LogLine failure_line(ChangeWording wording, const UnitChangeOutcome &outcome, const QString &ip);

// The record's detail for a failed change: the single change keeps its error line, the
// batch the description after "  [FAIL] ".
QString failure_detail(ChangeWording wording, const UnitChangeOutcome &outcome, const QString &ip);

// "  [OK] IP changed: {current} → {target}"
LogLine single_done_line(const QString &current, const QString &target);
// A settings change (Unit Settings' Apply, the headless set with --mask and the like):
// "Changing settings: {current}  (编号={serial})" as it starts, "  [OK] Settings changed:
// mask 255.255.255.0 → 255.255.0.0, ..." once the unit restarted with them.
QString settings_start_text(const QString &current, const QString &serial);
LogLine settings_done_line(const QList<FieldChange> &changes);
// Its record's detail: the fields changed, after the failure's own text when it failed.
QString settings_row_detail(const QList<FieldChange> &changes, const QString &failure);

// "  [OK] {who} → {target}": who is the serial number, or the MAC without one.
LogLine batch_done_line(const QString &serial, const QString &mac, const QString &target);

// The batch's progress text after a unit: "OK: {mac} → {target}".
QString batch_unit_done_text(const QString &mac, const QString &target);

// The batch's warning after a refused save, also the row's detail.
QString save_warning_text();
