// Systems without /proc: the holder of a port is not looked up.
#include "discovery/udp_port_holder.h"

UdpPortUse udp_port_use(quint16)
{
    return {};
}
