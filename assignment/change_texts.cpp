/*
 * Chooses the log lines and record details of one unit change in two wordings, the single change
 * and the batch. milestone_line maps each milestone of a change to a line or to none, failure_line
 * and failure_detail phrase a failed outcome from its step and failure kind, and the rest build
 * the fixed success texts.
 */
#include "assignment/change_texts.h"

#include "assignment/reply_render.h"
#include "discovery/discovery_datagram.h"

namespace {
const QString ARROW = QStringLiteral(" → ");
const QString FIELD_SEPARATOR = QStringLiteral(", ");

QString read_address(const UnitChangeOutcome &outcome)
{
    // Empty until the read step has filled outcome.read; the four bytes of local_ip are rendered
    // by ip_to_str.
    return outcome.read ? ip_to_str(outcome.read->local_ip.data(), 4) : QString();
}

QString with_reply(const QString &what, const UnitChangeOutcome &outcome)
{
    return what + QStringLiteral(" (resp=") + render_reply(outcome.reply) + QLatin1Char(')');
}

QString single_failure(const UnitChangeOutcome &outcome)
{
    // Refusals are worded per step: Read shows only the reply's head, Write and Save the whole
    // rendered reply; other refusals fall through.
    if (outcome.failure == ChangeFailure::Refused) {
        switch (outcome.step) {
        case ChangeStep::Read:
            return QStringLiteral("Failed to read config (resp=") + render_reply_head(outcome.reply)
                + QLatin1Char(')');
        case ChangeStep::Write:
            return with_reply(QStringLiteral("Write config failed"), outcome);
        case ChangeStep::Save:
            return with_reply(QStringLiteral("  Flash save failed"), outcome);
        default:
            break;
        }
    }
    // Identity failures carry their own [FAIL] prefix; everything else becomes "Error: " and the
    // outcome's text.
    if (outcome.step == ChangeStep::Identity)
        return QStringLiteral("  [FAIL] ") + outcome.text;
    return QStringLiteral("Error: ") + outcome.text;
}

// What follows "  [FAIL] " in the batch.
QString batch_failure(const UnitChangeOutcome &outcome, const QString &ip)
{
    // Checked first: a connect failure is worded from the unit's address whatever its failure
    // kind.
    if (outcome.step == ChangeStep::Connect)
        return QStringLiteral("Cannot connect to ") + ip;
    if (outcome.failure == ChangeFailure::Refused) {
        if (outcome.step == ChangeStep::Read)
            return QStringLiteral("Cannot read config");
        if (outcome.step == ChangeStep::Write)
            return QStringLiteral("Write failed");
    }
    return outcome.text;
}
} // namespace

std::optional<LogLine> milestone_line(ChangeWording wording, ChangeMilestone milestone,
    const UnitChangeOutcome &so_far, const QString &target)
{
    const bool single = wording == ChangeWording::Single;
    // The single wording drops Writing and Resetting, the batch drops Written; Saved is a success
    // line only in the batch.
    switch (milestone) {
    case ChangeMilestone::Read:
        return LogLine { LogKind::Plain,
            (single ? QStringLiteral("  Current: ") : QStringLiteral("  Current IP: "))
                + read_address(so_far) };
    case ChangeMilestone::Writing:
        if (single)
            return std::nullopt;
        return LogLine { LogKind::Plain,
            QStringLiteral("  Setting IP → ") + target + QStringLiteral(" ...") };
    case ChangeMilestone::Written:
        if (!single)
            return std::nullopt;
        return LogLine { LogKind::Plain, QStringLiteral("  Config written") };
    case ChangeMilestone::Saved:
        return single ? LogLine { LogKind::Plain, QStringLiteral("  Saved to flash") }
                      : LogLine { LogKind::Success, QStringLiteral("  [OK] Saved to flash") };
    case ChangeMilestone::SaveRefused:
        return LogLine { LogKind::Plain, QStringLiteral("  [WARN] ") + save_warning_text() };
    case ChangeMilestone::Resetting:
        if (single)
            return std::nullopt;
        return LogLine { LogKind::Plain, QStringLiteral("  Rebooting device...") };
    }
    // Reached only for a milestone value outside the listed ones.
    return std::nullopt;
}

LogLine failure_line(ChangeWording wording, const UnitChangeOutcome &outcome, const QString &ip)
{
    if (wording == ChangeWording::Single)
        return { LogKind::Error, single_failure(outcome) };
    return { LogKind::Error, QStringLiteral("  [FAIL] ") + batch_failure(outcome, ip) };
}

QString failure_detail(ChangeWording wording, const UnitChangeOutcome &outcome, const QString &ip)
{
    if (wording == ChangeWording::Single)
        return single_failure(outcome).trimmed();
    return batch_failure(outcome, ip);
}

LogLine single_done_line(const QString &current, const QString &target)
{
    return { LogKind::Success, QStringLiteral("  [OK] IP changed: ") + current + ARROW + target };
}

QString settings_start_text(const QString &current, const QString &serial)
{
    return QStringLiteral("Changing settings: ") + current + QStringLiteral("  (编号=") + serial
        + QLatin1Char(')');
}

LogLine settings_done_line(const QList<FieldChange> &changes)
{
    return { LogKind::Success,
        QStringLiteral("  [OK] Settings changed: ") + changes_text(changes, FIELD_SEPARATOR) };
}

QString settings_row_detail(const QList<FieldChange> &changes, const QString &failure)
{
    const QString changed = changes_text(changes, FIELD_SEPARATOR);
    // Either part alone is used as is; with both, the failure comes first and the changes follow
    // in brackets.
    if (failure.isEmpty() || changed.isEmpty())
        return failure.isEmpty() ? changed : failure;
    return failure + QStringLiteral(" (") + changed + QLatin1Char(')');
}

LogLine batch_done_line(const QString &serial, const QString &mac, const QString &target)
{
    return { LogKind::Success,
        QStringLiteral("  [OK] ") + (serial.isEmpty() ? mac : serial) + ARROW + target };
}

QString batch_unit_done_text(const QString &mac, const QString &target)
{
    return QStringLiteral("OK: ") + mac + ARROW + target;
}

QString save_warning_text()
{
    return QStringLiteral("Flash save may have failed");
}
