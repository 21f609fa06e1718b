#pragma once

// One simulated unit as plain data, and the bytes it puts on the wire: its discovery reply,
// its GET payload, and what a SET payload does to it. Pure functions; no sockets here.

#include "discovery/discovery_datagram.h" // parse_ipv4_strict, shared with the tool
#include "protocol/net_config.h"
#include "tools/unit-sim/sim_segment.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <optional>

// Every fault name, in the order of SimFault.
QStringList sim_fault_names();

// Dotted-quad IPv4 text with exactly four decimal fields 0..255; nothing else.
QString sim_ipv4_text(quint32 address);

// The texts the odd-texts fault puts in the model and serial fields.
extern const char SIM_ODD_MODEL[];
extern const char SIM_ODD_SERIAL[];

// The discovery reply of a unit: 74 bytes, or 106 when it has a part number.
QByteArray sim_discovery_reply(const SimUnitConfig &unit, const QSet<SimFault> &faults);

// The unit's network configuration as the command protocol carries it, and back
// (identity kept from base).
NetConfig sim_net_config(const SimUnitConfig &unit);
SimUnitConfig sim_with_net_config(const SimUnitConfig &base, const NetConfig &config);

// The 42-byte GET payload (validity 1) describing the unit's configuration.
QByteArray sim_get_payload(const SimUnitConfig &unit);

// The unit with the network fields of a 40-byte SET payload; nothing when the payload has
// another size. Identity (names, serial, firmware) is kept from base.
std::optional<SimUnitConfig> sim_apply_set_payload(
    const SimUnitConfig &base, const QByteArray &payload);

// A reply frame to command, spoiled as the unit's faults say (wrong magic, bad CRC).
QByteArray sim_reply_frame(quint8 command, const QByteArray &payload, const QSet<SimFault> &faults);
