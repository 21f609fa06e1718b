#include "plan/address_plan.h"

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

quint32 ipv4_bits(const Ipv4Octets &octets)
{
    return quint32(octets[0]) << 24 | quint32(octets[1]) << 16 | quint32(octets[2]) << 8
        | quint32(octets[3]);
}

Ipv4Octets ipv4_octets(quint32 bits)
{
    return { quint8(bits >> 24), quint8(bits >> 16), quint8(bits >> 8), quint8(bits) };
}

bool mask_is_contiguous(const Ipv4Octets &mask)
{
    const quint32 host_bits = ~ipv4_bits(mask);
    // Contiguous exactly when the host part is a run of ones from the bottom.
    return (host_bits & (host_bits + 1)) == 0;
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
    if (row.mask) {
        out.subnet = *row.mask;
        out.broadcast = ipv4_octets(ipv4_bits(row.ip) | ~ipv4_bits(*row.mask));
    }
    if (row.remote_ip)
        out.remote_ip = *row.remote_ip;
    if (row.remote_udp_port)
        out.remote_udp_port = *row.remote_udp_port;
    return out;
}
