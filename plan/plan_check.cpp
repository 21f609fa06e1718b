/*
 * Checks a parsed plan against itself and against the units heard on the segment, with no input or
 * output. check_plan stops early on any fatal reading problem. Otherwise it checks each row's
 * settings, notes duplicate keys and addresses against the first line that used them, and
 * identifies the row's unit through maps of the segment built by MAC, serial number and present
 * address. It then finds rows that must wait for another row's unit to leave their planned
 * address, flags rings of such waits, gives every row a state and collects the units no row names.
 * units_to_read picks the rows whose state only a configuration read can settle.
 */
#include "plan/plan_check.h"

#include "assignment/settings_checks.h"
#include "assignment/unit_checks.h"
#include "discovery/discovery_datagram.h"

#include <QMultiMap>
#include <QSet>

#include <algorithm>

namespace {
QString ip_text(const Ipv4Octets &ip)
{
    // The text form used for every address comparison in this file, both as a map key and against
    // DeviceInfo::ip.
    return ip_to_str(ip.data(), int(ip.size()));
}

void add(PlanRowCheck &check, PlanProblemKind kind, const QString &detail = QString(),
    int other_line = 0)
{
    PlanProblem p;
    p.kind = kind;
    // The problem carries the row's own plan line; other_line, when given, names the line it
    // conflicts with.
    p.line = check.row.line;
    p.detail = detail;
    p.other_line = other_line;
    check.problems << p;
}

bool has(const PlanRowCheck &check, PlanProblemKind kind)
{
    return std::any_of(check.problems.cbegin(), check.problems.cend(),
        [&](const PlanProblem &p) { return p.kind == kind; });
}

// The settings of the row alone: mask, reserved addresses, gateway.
void check_settings(PlanRowCheck &check)
{
    const PlanRow &row = check.row;
    const Ipv4Octets mask = row_mask(row);
    if (!mask_is_contiguous(mask)) {
        add(check, PlanProblemKind::MaskNotContiguous);
        return; // network and broadcast mean nothing without a proper mask
    }
    // When a reason comes back, it becomes the problem's detail.
    if (const std::optional<QString> reason = reserved_address_reason(row.ip, mask))
        add(check, PlanProblemKind::ReservedAddress, *reason);
    if (!in_network(row_gateway(row), row.ip, mask))
        add(check, PlanProblemKind::GatewayOutsideNetwork, ip_text(row_gateway(row)));
}

// Which unit on the segment the row names, by MAC first, else by serial number.
void identify(PlanRowCheck &check, const QMap<QString, DeviceInfo> &by_mac,
    const QMultiMap<QString, DeviceInfo> &by_serial)
{
    // Every path below ends either with check.unit set or with exactly one problem added, and
    // check_plan relies on this when a row without problems dereferences its unit.
    const PlanRow &row = check.row;
    std::optional<DeviceInfo> by_its_serial;
    if (!row.serial_number.isEmpty()) {
        const QList<DeviceInfo> units = by_serial.values(row.serial_number);
        // by_serial holds only units with a serial number, so a row's serial number finds zero,
        // one or several units; two or more give AmbiguousSerial at once, even when the row also
        // names a MAC.
        if (units.size() > 1) {
            add(check, PlanProblemKind::AmbiguousSerial);
            return;
        }
        if (!units.isEmpty())
            by_its_serial = units.first();
    }
    if (!row.mac.isEmpty()) {
        const auto unit = by_mac.constFind(row.mac);
        if (unit == by_mac.cend()) {
            // The MAC is not on the segment: if the serial number alone found a unit, the row
            // names two different things and the mismatch names that unit; otherwise the unit is
            // simply not heard.
            if (by_its_serial)
                add(check, PlanProblemKind::IdentityMismatch, unit_label(*by_its_serial));
            else
                add(check, PlanProblemKind::NotOnSegment);
            return;
        }
        // A unit that reports no serial number is taken by its MAC.
        if (!row.serial_number.isEmpty() && !unit->serial_number.isEmpty()
            && unit->serial_number != row.serial_number) {
            add(check, PlanProblemKind::IdentityMismatch, unit_label(*unit));
            return;
        }
        check.unit = *unit;
        return;
    }
    // With no MAC, the serial number decides alone.
    if (by_its_serial)
        check.unit = by_its_serial;
    else
        add(check, PlanProblemKind::NotOnSegment);
}

// Rows that wait for another row's unit to leave their planned address form a ring:
// each row of it gets MoveCycle, naming the row it waits for.
void check_cycles(QVector<PlanRowCheck> &rows, const QVector<int> &waits_for)
{
    enum Mark { Unseen, OnPath, Finished };
    // Colouring walk over a graph in which each row has at most one outgoing edge (waits_for, -1
    // for none): a walk follows edges until it leaves the graph or meets a row that is already
    // marked.
    QVector<Mark> marks(rows.size(), Unseen);
    for (int start = 0; start < rows.size(); ++start) {
        QVector<int> path;
        int at = start;
        while (at >= 0 && marks[at] == Unseen) {
            marks[at] = OnPath;
            path << at;
            at = waits_for[at];
        }
        // Meeting a row still OnPath means the walk came back into itself, and the rows from that
        // point to the path's end form the ring. Example: waits_for = {1, 0}; from start 0 the
        // path is [0, 1], the walk returns to 0, so row 0 gets MoveCycle naming row 1's line and
        // row 1 gets one naming row 0's.
        if (at >= 0 && marks[at] == OnPath) {
            for (int i = path.indexOf(at); i < path.size(); ++i) {
                const int row = path[i];
                add(rows[row], PlanProblemKind::MoveCycle, QString(),
                    rows[waits_for[row]].row.line);
            }
        }
        // Marking the whole path Finished stops later walks that reach it from reporting the ring
        // again, so each row gets at most one MoveCycle and each row is walked once.
        for (const int row : qAsConst(path))
            marks[row] = Finished;
    }
}
} // namespace

bool PlanCheck::readable() const
{
    return std::none_of(
        problems.cbegin(), problems.cend(), [](const PlanProblem &p) { return is_fatal(p.kind); });
}

PlanCheck check_plan(const AddressPlan &plan, const QVector<DeviceInfo> &segment,
    const QMap<QString, NetConfig> &read)
{
    PlanCheck out;
    // Reading problems come first. When any of them is fatal, the result has no rows and
    // applicable() is false.
    out.problems = plan.problems;
    if (!out.readable())
        return out;

    QMap<QString, DeviceInfo> by_mac;
    QMultiMap<QString, DeviceInfo> by_serial;
    QMap<QString, QVector<DeviceInfo>> at_ip;
    // by_mac keeps the last unit for each MAC, and units without a serial number stay out of
    // by_serial. at_ip gathers every unit answering at one address, which is how shared addresses
    // are found.
    for (const DeviceInfo &unit : segment) {
        by_mac.insert(unit.mac, unit);
        if (!unit.serial_number.isEmpty())
            by_serial.insert(unit.serial_number, unit);
        at_ip[unit.ip] << unit;
    }

    QMap<QString, int> first_mac, first_serial, first_ip, first_unit; // key -> line
    for (const PlanRow &row : plan.rows) {
        PlanRowCheck check;
        check.row = row;
        check_settings(check);
        // Each key maps to the first line that used it. A later row with the same MAC (or, failing
        // that, the same serial number) or the same planned address gets DuplicateUnit or
        // DuplicateAddress naming that first line.
        if (!row.mac.isEmpty() && first_mac.contains(row.mac))
            add(check, PlanProblemKind::DuplicateUnit, QString(), first_mac.value(row.mac));
        else if (!row.serial_number.isEmpty() && first_serial.contains(row.serial_number))
            add(check, PlanProblemKind::DuplicateUnit, QString(),
                first_serial.value(row.serial_number));
        const QString ip = ip_text(row.ip);
        if (first_ip.contains(ip))
            add(check, PlanProblemKind::DuplicateAddress, QString(), first_ip.value(ip));
        // value(key, row.line) keeps an existing first line and records this line only when the
        // key is new; empty MACs and serial numbers are stored too but never looked up.
        first_mac.insert(row.mac, first_mac.value(row.mac, row.line));
        first_serial.insert(row.serial_number, first_serial.value(row.serial_number, row.line));
        first_ip.insert(ip, first_ip.value(ip, row.line));
        identify(check, by_mac, by_serial);
        // One unit named by its MAC in one row and by its serial number in another.
        if (check.unit && !has(check, PlanProblemKind::DuplicateUnit)) {
            if (first_unit.contains(check.unit->mac))
                add(check, PlanProblemKind::DuplicateUnit, QString(),
                    first_unit.value(check.unit->mac));
            else
                first_unit.insert(check.unit->mac, row.line);
        }
        out.rows << check;
    }

    // A unit leaves its address only when its own row can be applied.
    QMap<QString, int> movable_row_of; // MAC -> row index
    // A row is movable only if it has no problem so far and its unit must change address;
    // AddressHeld and MoveCycle, added below, are not yet known at this point.
    for (int i = 0; i < out.rows.size(); ++i) {
        const PlanRowCheck &check = out.rows[i];
        if (check.unit && check.problems.isEmpty() && ip_text(check.row.ip) != check.unit->ip)
            movable_row_of.insert(check.unit->mac, i);
    }
    QVector<int> waits_for(out.rows.size(), -1);
    for (int i = 0; i < out.rows.size(); ++i) {
        PlanRowCheck &check = out.rows[i];
        const QString ip = ip_text(check.row.ip);
        // Each unit at the row's planned address, other than the row's own unit, either stays
        // there (AddressHeld, naming it) or is moved by another row, which this row then waits
        // for. Only the first such row is kept, as the single edge check_cycles expects.
        for (const DeviceInfo &holder : at_ip.value(ip)) {
            if (check.unit && holder.mac == check.unit->mac)
                continue;
            if (!movable_row_of.contains(holder.mac))
                add(check, PlanProblemKind::AddressHeld, unit_label(holder));
            else if (waits_for[i] < 0)
                waits_for[i] = movable_row_of.value(holder.mac);
        }
    }
    check_cycles(out.rows, waits_for);

    QSet<QString> planned;
    for (PlanRowCheck &check : out.rows) {
        if (check.unit)
            planned.insert(check.unit->mac);
        // A row whose only problem is that its unit was not heard reads as NotFound, and any other
        // problem makes it Problem.
        if (!check.problems.isEmpty()) {
            const bool only_absent = check.problems.size() == 1
                && check.problems.first().kind == PlanProblemKind::NotOnSegment;
            check.state = only_absent ? PlanRowState::NotFound : PlanRowState::Problem;
        } else if (at_ip.value(check.unit->ip).size() > 1) {
            check.state = PlanRowState::SharedAddress;
        } else {
            const auto config = read.constFind(check.unit->mac);
            // Done only when a read configuration exists and applying the row to it changes
            // nothing; units that were never read stay Change.
            const bool done
                = config != read.cend() && planned_config(check.row, *config) == *config;
            check.state = done ? PlanRowState::Done : PlanRowState::Change;
        }
        out.problems << check.problems;
    }
    for (const DeviceInfo &unit : segment) {
        // Units of rows with problems still count as planned, so only units that no row identified
        // become unplanned. Of those, the ones sharing an address with a planned unit are also
        // grouped by that address.
        if (planned.contains(unit.mac))
            continue;
        out.unplanned << unit;
        const QVector<DeviceInfo> there = at_ip.value(unit.ip);
        const bool with_planned = there.size() > 1
            && std::any_of(there.cbegin(), there.cend(),
                [&](const DeviceInfo &u) { return planned.contains(u.mac); });
        if (with_planned)
            out.unplanned_at_shared[unit.ip] << unit;
    }
    std::stable_sort(out.problems.begin(), out.problems.end(),
        [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return out;
}

QVector<DeviceInfo> units_to_read(const PlanCheck &check)
{
    QVector<DeviceInfo> out;
    for (const PlanRowCheck &row : check.rows) {
        // A Change row moving to a new address needs writing anyway. Only a row already at its
        // planned address can turn out Done, once its configuration has been read and passed back
        // to check_plan.
        if (row.state == PlanRowState::Change && row.unit->ip == ip_text(row.row.ip))
            out << *row.unit;
    }
    return out;
}
