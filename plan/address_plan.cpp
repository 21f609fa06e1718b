/*
 * Fills in what a plan row leaves out and builds the configuration to write for it: the default
 * gateway comes from readdressed applied to a default NetConfig, and the default mask from
 * DEFAULT_PLAN_MASK.
 */
#include "plan/address_plan.h"

#include "assignment/settings_checks.h"

bool is_fatal(PlanProblemKind kind)
{
    switch (kind) {
    case PlanProblemKind::NotAPlan:
    case PlanProblemKind::NoIpColumn:
    case PlanProblemKind::UnknownKey:
    case PlanProblemKind::DuplicateKey:
    case PlanProblemKind::NoRows:
        return true;
    default:
        return false;
    }
}

Ipv4Octets default_gateway(const Ipv4Octets &ip)
{
    // The single change's rule, from the one place that states it.
    return readdressed(NetConfig(), ip).gateway;
}

Ipv4Octets row_mask(const PlanRow &row)
{
    return row.mask.value_or(ipv4_octets(DEFAULT_PLAN_MASK));
}

Ipv4Octets row_gateway(const PlanRow &row)
{
    return row.gateway.value_or(default_gateway(row.ip));
}

NetConfig planned_config(const PlanRow &row, const NetConfig &read)
{
    NetConfig out = readdressed(read, row.ip);
    out.gateway = row_gateway(row);
    // Without a mask, subnet and broadcast stay as readdressed returned them from the unit's own
    // configuration.
    if (row.mask) {
        out.subnet = *row.mask;
        out.broadcast = broadcast_address(row.ip, *row.mask);
    }
    if (row.remote_ip)
        out.remote_ip = *row.remote_ip;
    if (row.remote_udp_port)
        out.remote_udp_port = *row.remote_udp_port;
    return out;
}
