#pragma once

// The settings a technician may change in a unit's record (address, mask, gateway, remote
// address, remote UDP port) and the checks they pass before anything is written. Pure
// functions; no sockets.

#include "assignment/net_config_fields.h"
#include "assignment/unit_change.h"

#include <QList>
#include <QString>

#include <optional>

// Ones from the top, then zeros only (0.0.0.0 included).
bool mask_is_contiguous(const Ipv4Octets &mask);
// Whether address lies in the network of `of` under mask.
bool in_network(const Ipv4Octets &address, const Ipv4Octets &of, const Ipv4Octets &mask);

// Why mask is not a mask of one run of ones followed by zeros (or is 0.0.0.0, which would
// put every address in one network); nothing when it is usable.
std::optional<QString> mask_reason(const Ipv4Octets &mask);

// The broadcast address of address's network under mask.
Ipv4Octets broadcast_address(const Ipv4Octets &address, const Ipv4Octets &mask);

// Why gateway cannot serve a unit at address under mask: outside its network, the unit's
// own address, or the network's network or broadcast address. 0.0.0.0 means "no gateway"
// and always passes.
std::optional<QString> gateway_reason(
    const Ipv4Octets &gateway, const Ipv4Octets &address, const Ipv4Octets &mask);

// The edited fields as typed; a field left out keeps the value read from the unit. An empty
// gateway means "no gateway", written as 0.0.0.0.
struct SettingsEdit
{
    std::optional<QString> local_ip;
    std::optional<QString> subnet;
    std::optional<QString> gateway;
    std::optional<QString> remote_ip;
    std::optional<QString> remote_udp_port;
};

// One field whose value the change replaces.
struct FieldChange
{
    NetField field;
    QString before;
    QString after;
};

struct SettingsResult
{
    std::optional<NetConfig> config; // the record to write; nothing when a check failed
    QString error; // the first check that failed, naming the field
    QList<FieldChange> changes; // in the order of net_fields(); empty: nothing to write
};

// The record read from the unit with the edit applied. The broadcast address follows the
// mask whenever the address or the mask changes, and the address settings (address, mask,
// gateway) are checked whenever one of them changes; a change of the remote address or
// port alone leaves every other field as read.
SettingsResult apply_settings(const NetConfig &read, const SettingsEdit &edit);

// Why the edit cannot be written to any unit: a field that does not read, a mask that is
// no mask, and what the fields given decide among themselves (the address under a given
// mask, a gateway under a given address and mask). What needs the unit's record as well
// is left to apply_settings. Nothing when no such fault is found.
std::optional<QString> edit_reason(const SettingsEdit &edit);

// The record a unit change writes for this edit: apply_settings against the record read
// at that moment, so the checks see what the unit holds then.
ConfigureFromRead settings_configure(const SettingsEdit &edit);

// The fields of `after` that differ from `before`, in the order of net_fields().
QList<FieldChange> field_changes(const NetConfig &before, const NetConfig &after);

// "mask 255.255.255.0 → 255.255.0.0", the changes joined by separator.
QString changes_text(const QList<FieldChange> &changes, const QString &separator);
