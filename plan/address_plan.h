#pragma once

// An address plan: which unit (by serial number and/or MAC) goes to which address with
// which settings, as read from a site engineer's file. Plain values; no sockets, no files.

#include "protocol/net_config.h"

#include <QString>
#include <QVector>

#include <optional>

// One row of the plan, as read and checked for form (every address four octets, the MAC
// six pairs); whether it fits the segment is the checker's business.
struct PlanRow
{
    int line = 0; // the plan's line the row starts on (JSON: the line its object opens on)
    QString serial_number; // empty when the row names the unit by MAC only
    QString mac; // as mac_to_str writes it; empty when the row names it by serial only
    Ipv4Octets ip {};
    std::optional<Ipv4Octets> mask;
    std::optional<Ipv4Octets> gateway;
    std::optional<Ipv4Octets> remote_ip;
    std::optional<quint16> remote_udp_port;
    QString label; // free text, e.g. the pole or position; shown as plain text
};

// What is wrong with a plan, a line of it, or a row against the segment.
enum class PlanProblemKind {
    // The plan cannot be read at all.
    NotAPlan, // neither CSV nor JSON; detail: what the reader met
    NoIpColumn,
    UnknownKey, // detail: the key
    DuplicateKey, // detail: the key
    NoRows,
    // One line cannot be read; detail: the key at fault (empty: the line as a whole).
    UnreadableLine,
    // A readable row that cannot be applied.
    DuplicateUnit, // other_line: the row that names the unit first
    DuplicateAddress, // other_line: the row that plans the address first
    ReservedAddress, // detail: the reason, as reserved_address_reason words it
    MaskNotContiguous,
    GatewayOutsideNetwork,
    AddressHeld, // detail: the unit there now (unit_label)
    MoveCycle, // the planned moves wait on each other in a ring; other_line: the next one
    AmbiguousSerial, // several units on the segment report the serial number
    IdentityMismatch, // the serial number and the MAC name different units; detail: the MAC's unit
    NotOnSegment,
};

// Why a line cannot be read.
enum class PlanLineFault {
    None,
    BadQuoting, // a quote left open, or text after a closing quote
    ExtraCells, // more cells than the header names
    NotAnObject, // a JSON array element that is not an object
    NotText, // a JSON value that is neither text nor (for ports) a number
    NoUnit, // neither serial_number nor mac
    NoAddress, // no ip
    BadAddress, // not four numbers 0 to 255
    BadMac,
    BadPort, // remote_udp_port not 0 to 65535
};

struct PlanProblem
{
    PlanProblemKind kind = PlanProblemKind::NotAPlan;
    int line = 0; // 0: the plan as a whole
    QString detail;
    PlanLineFault fault = PlanLineFault::None;
    int other_line = 0;
};

// True for the kinds that make the whole plan unreadable.
bool is_fatal(PlanProblemKind kind);

struct AddressPlan
{
    QVector<PlanRow> rows; // the readable rows, in the plan's order
    QVector<PlanProblem> problems; // reading problems, in line order
};

// The /24 a row without a mask is checked against.
constexpr quint32 DEFAULT_PLAN_MASK = 0xFFFFFF00u;
// The address's first three octets and 1, as a single change derives it.
Ipv4Octets default_gateway(const Ipv4Octets &ip);
// The row's mask, or /24 when it has none.
Ipv4Octets row_mask(const PlanRow &row);
// The row's gateway, or the default one when it has none.
Ipv4Octets row_gateway(const PlanRow &row);

// The configuration to write for `row` to a unit that holds `read`: the address, the
// gateway (given or derived), with a mask the mask and the broadcast address it gives,
// the remote address and UDP port when given; every other field as read.
NetConfig planned_config(const PlanRow &row, const NetConfig &read);
