#pragma once

#include <QHostAddress>

// Whether address is an IPv4 address of this host: loopback (127/8), an interface address
// (QNetworkInterface::allAddresses()), or an address the kernel routes as local without
// listing it (the private test namespace's "local 10.10.10.0/24" route). The last is probed
// with a bind, and only when the system refuses binds to foreign addresses
// (ip_nonlocal_bind off): otherwise a bind proves nothing.
bool sim_is_local_ipv4(const QHostAddress &address);
