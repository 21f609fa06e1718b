// Any GET reply payload: reading never goes past it, a record it reads writes back as
// exactly the field bytes of the reply followed by 01 00, and readdressing touches only
// the address and the gateway.
#include "protocol/net_config.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy: ASan then sees any read past the input's exact end.
    const QByteArray reply
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const std::optional<NetConfig> config = protocol::_parse_net_config(reply);
    const bool readable
        = size >= size_t(NET_CONFIG_GET_MIN_SIZE) && data[NET_CONFIG_GET_VALID] == NET_CONFIG_VALID;
    if (config.has_value() != readable)
        abort();
    if (!config)
        return 0;
    QByteArray expected = reply.mid(NET_CONFIG_GET_FIELDS, NET_CONFIG_FIELDS_SIZE);
    expected.append("\x01\x00", 2);
    if (protocol::_build_set_payload(*config) != expected)
        abort();
    // Readdressing to an address taken from the input changes address and gateway only.
    const Ipv4Octets target = { data[size - 4], data[size - 3], data[size - 2], data[size - 1] };
    NetConfig moved = readdressed(*config, target);
    const Ipv4Octets gateway = { target[0], target[1], target[2], 1 };
    if (moved.local_ip != target || moved.gateway != gateway)
        abort();
    moved.local_ip = config->local_ip;
    moved.gateway = config->gateway;
    if (moved != *config)
        abort();
    return 0;
}
