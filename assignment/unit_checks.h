#pragma once

// The checks a change makes between reading a unit's configuration and writing it: that
// the unit that answered is the one meant, and that the new address leaves it reachable.
// Pure functions; no sockets.

#include "protocol/net_config.h"

#include <QString>

#include <optional>

// When the MAC in the configuration read from the unit at `ip` is not `expected_mac`
// (as mac_to_str writes it), the failure text naming both; nothing when they match or
// when no MAC is expected.
std::optional<QString> wrong_unit_reason(
    const QString &ip, const NetConfig &config, const QString &expected_mac);

// When target is the network or the broadcast address of the network that `mask` (as
// read from the unit) gives it, why it cannot be used; nothing otherwise. Masks of /31
// and /32 have neither.
std::optional<QString> reserved_address_reason(const Ipv4Octets &target, const Ipv4Octets &mask);
