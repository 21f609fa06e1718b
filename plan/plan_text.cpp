/*
 * Turns a plan's row states, problems, row ends and apply messages into fixed English phrases,
 * each built only from its arguments. plan_problem_line puts the plan line in front of
 * plan_problem_text, which hands unreadable lines to line_fault_text and lists plan_keys() for
 * unknown keys. plan_problem_key gives each problem kind a hyphenated name kept apart from the
 * wording, so the sentences can change without changing what scripts match. Text taken from the
 * plan or from units (keys, labels, reasons) is joined in unchanged, with nothing escaped.
 */
#include "plan/plan_text.h"

#include "plan/plan_parser.h"
#include "plan/plan_steps.h"

namespace {
// Adds a double quote at each end and escapes nothing, so the key ip becomes "ip" and a quote
// inside the text stays as it is.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Gives the words that follow "cannot be read: ". Only NotText and BadAddress use key, to name the
// field at fault.
QString line_fault_text(PlanLineFault fault, const QString &key)
{
    switch (fault) {
    case PlanLineFault::BadQuoting:
        return QStringLiteral("a quote left open, or text after a closing quote");
    case PlanLineFault::ExtraCells:
        return QStringLiteral("a value in a column the header does not name");
    case PlanLineFault::NotAnObject:
        return QStringLiteral("not an object");
    case PlanLineFault::NotText:
        return quoted(key) + QStringLiteral(" is neither text nor a number");
    case PlanLineFault::NoUnit:
        return QStringLiteral("neither serial_number nor mac");
    case PlanLineFault::NoAddress:
        return QStringLiteral("no ip");
    case PlanLineFault::BadAddress:
        return quoted(key) + QStringLiteral(" is not an IPv4 address (four numbers 0 to 255)");
    case PlanLineFault::BadMac:
        return QStringLiteral("mac is not six hexadecimal pairs joined by \":\" or \"-\"");
    case PlanLineFault::BadPort:
        return QStringLiteral("remote_udp_port is not a number from 0 to 65535");
    case PlanLineFault::None:
        break;
    }
    // Only None reaches this line, or a value outside the enum. The problem then reads "cannot be
    // read: " with nothing after it.
    return QString();
}
} // namespace

// Problem has no text of its own: it falls through to the final return, and so does any value
// outside the enum, so this never returns an empty string.
QString plan_state_text(PlanRowState state)
{
    switch (state) {
    case PlanRowState::Change:
        return QStringLiteral("change");
    case PlanRowState::Done:
        return QStringLiteral("done");
    case PlanRowState::NotFound:
        return QStringLiteral("not found");
    case PlanRowState::SharedAddress:
        return QStringLiteral("shared address");
    case PlanRowState::Problem:
        break;
    }
    return QStringLiteral("problem");
}

// One lowercase, hyphenated key per kind, kept apart from plan_problem_text. Scripts can match on
// these keys and are not tied to the sentences, so renaming a key breaks them but rewording a
// sentence does not.
QString plan_problem_key(PlanProblemKind kind)
{
    switch (kind) {
    case PlanProblemKind::NotAPlan:
        return QStringLiteral("not-a-plan");
    case PlanProblemKind::NoIpColumn:
        return QStringLiteral("no-ip-column");
    case PlanProblemKind::UnknownKey:
        return QStringLiteral("unknown-key");
    case PlanProblemKind::DuplicateKey:
        return QStringLiteral("duplicate-key");
    case PlanProblemKind::NoRows:
        return QStringLiteral("no-rows");
    case PlanProblemKind::UnreadableLine:
        return QStringLiteral("unreadable-line");
    case PlanProblemKind::DuplicateUnit:
        return QStringLiteral("duplicate-unit");
    case PlanProblemKind::DuplicateAddress:
        return QStringLiteral("duplicate-address");
    case PlanProblemKind::ReservedAddress:
        return QStringLiteral("reserved-address");
    case PlanProblemKind::MaskNotContiguous:
        return QStringLiteral("mask-not-contiguous");
    case PlanProblemKind::GatewayOutsideNetwork:
        return QStringLiteral("gateway-outside-network");
    case PlanProblemKind::AddressHeld:
        return QStringLiteral("address-held");
    case PlanProblemKind::MoveCycle:
        return QStringLiteral("move-cycle");
    case PlanProblemKind::AmbiguousSerial:
        return QStringLiteral("ambiguous-serial");
    case PlanProblemKind::IdentityMismatch:
        return QStringLiteral("identity-mismatch");
    case PlanProblemKind::NotOnSegment:
        return QStringLiteral("not-on-segment");
    }
    // Every kind has a case above, so only a value outside the enum gets the empty string.
    return QString();
}

QString plan_problem_text(const PlanProblem &p)
{
    // Built once for all kinds, though only DuplicateUnit, DuplicateAddress and MoveCycle use it.
    const QString other = QString::number(p.other_line);
    switch (p.kind) {
    case PlanProblemKind::NotAPlan:
        return QStringLiteral("not a plan (neither CSV nor JSON): ") + p.detail;
    case PlanProblemKind::NoIpColumn:
        return QStringLiteral("no \"ip\" column");
    case PlanProblemKind::UnknownKey:
        // The known keys come from plan_keys() joined by ", ", so the message always lists what
        // the parser accepts.
        return QStringLiteral("unknown key ") + quoted(p.detail) + QStringLiteral(" (known: ")
            + plan_keys().join(QStringLiteral(", ")) + QLatin1Char(')');
    case PlanProblemKind::DuplicateKey:
        return QStringLiteral("the key ") + quoted(p.detail) + QStringLiteral(" twice");
    case PlanProblemKind::NoRows:
        return QStringLiteral("the plan names no unit");
    case PlanProblemKind::UnreadableLine:
        return QStringLiteral("cannot be read: ") + line_fault_text(p.fault, p.detail);
    case PlanProblemKind::DuplicateUnit:
        return QStringLiteral("the unit is planned already on line ") + other;
    case PlanProblemKind::DuplicateAddress:
        return QStringLiteral("the address is planned already on line ") + other;
    case PlanProblemKind::ReservedAddress:
        // This kind carries its whole wording in detail, with no prefix added here.
        return p.detail;
    case PlanProblemKind::MaskNotContiguous:
        return QStringLiteral("the mask is not contiguous");
    case PlanProblemKind::GatewayOutsideNetwork:
        return QStringLiteral("the gateway ") + p.detail
            + QStringLiteral(" is outside the address's network");
    case PlanProblemKind::AddressHeld:
        return QStringLiteral("the address is held by ") + p.detail
            + QStringLiteral(", which the plan does not move away");
    case PlanProblemKind::MoveCycle:
        return QStringLiteral("the planned moves wait on each other in a ring (this one waits "
                              "for line ")
            + other + QStringLiteral("): plan one of them to a free address first");
    case PlanProblemKind::AmbiguousSerial:
        return QStringLiteral("several units on the segment report this serial number: name "
                              "the unit by its mac");
    case PlanProblemKind::IdentityMismatch:
        return QStringLiteral("the serial number and the mac name different units (") + p.detail
            + QLatin1Char(')');
    case PlanProblemKind::NotOnSegment:
        return QStringLiteral("not on the segment");
    }
    return QString();
}

QString plan_problem_line(const PlanProblem &p)
{
    if (p.line <= 0)
        return plan_problem_text(p);
    return QStringLiteral("line ") + QString::number(p.line) + QStringLiteral(": ")
        + plan_problem_text(p);
}

QString plan_row_end_text(const PlanRowOutcome &outcome)
{
    switch (outcome.end) {
    case PlanRowEnd::Verified:
        return QStringLiteral("verified");
    case PlanRowEnd::Done:
        return QStringLiteral("done");
    case PlanRowEnd::NotFound:
        return QStringLiteral("not found");
    case PlanRowEnd::Failed:
        break;
    }
    // Failed and any value outside the enum end here. A reason "timeout" gives "failed: timeout",
    // and an empty reason leaves "failed: ".
    return QStringLiteral("failed: ") + outcome.reason;
}

QString plan_power_on_text(const QString &ip, const QStringList &units)
{
    // The units are joined in the order given, which is the order the operator is asked to power
    // them on.
    return QStringLiteral("No unit answers at ") + ip
        + QStringLiteral(" any more; power these on one at a time: ")
        + units.join(QStringLiteral(", "));
}

QString plan_unplanned_stop_text(const QString &ip, const QString &unit)
{
    // The address appears twice, once for where the unit answers and once for the work that stops.
    return unit + QStringLiteral(" answers at ") + ip
        + QStringLiteral(" and is not in the plan: the work at ") + ip
        + QStringLiteral(" stops here");
}

QString plan_unplanned_row_reason(const QString &ip, const QString &unit)
{
    // Uses the same ip and unit as plan_unplanned_stop_text, so the rows left waiting name the
    // unit that stopped the work.
    return QStringLiteral("not applied: ") + unit + QStringLiteral(", not in the plan, answers at ")
        + ip;
}

QString plan_not_applied_text()
{
    return QStringLiteral("not applied: aborted");
}

QString plan_confirmation_text(int count, int done, bool verify)
{
    // Verification switched off: say nothing the apply will not check.
    const QString what = verify
        ? QStringLiteral("written, saved, restarted and verified at its planned address")
        : QStringLiteral("written, saved and restarted (not verified: verification is off)");
    // The three placeholders are filled in order with count, what and done. With count 3, done 2
    // and verify true the text is "Change 3 unit(s) as the plan says? … verified at its planned
    // address; 2 unit(s) are done already."
    return QStringLiteral("Change %1 unit(s) as the plan says?\n\nEach one is %2; %3 unit(s) "
                          "are done already.")
        .arg(count)
        .arg(what)
        .arg(done);
}

QString plan_apply_summary(const QVector<PlanRowEnd> &ends)
{
    // Scans the whole vector once for each kind, four passes in all. {Verified, Done, Failed,
    // Verified} gives "2 verified, 1 done, 1 failed, 0 not found".
    const auto count = [&](PlanRowEnd end) {
        return QString::number(ends.count(end));
    };
    return count(PlanRowEnd::Verified) + QStringLiteral(" verified, ") + count(PlanRowEnd::Done)
        + QStringLiteral(" done, ") + count(PlanRowEnd::Failed) + QStringLiteral(" failed, ")
        + count(PlanRowEnd::NotFound) + QStringLiteral(" not found");
}
