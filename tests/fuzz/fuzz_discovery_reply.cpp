// Any datagram on the discovery port: parsing never reads outside it, and a reply it
// accepts has the fixed-width fields it must.
#include "discovery/discovery_datagram.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy: ASan then sees any read past the input's exact end.
    const QByteArray datagram
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const std::optional<DeviceInfo> info
        = parse_discovery_response(datagram, QStringLiteral("10.10.10.1"));
    if (!info)
        return 0;
    if (size < size_t(DISCOVERY_REPLY_MIN_SIZE) || info->mac.size() != 17
        || info->source_ip != QLatin1String("10.10.10.1"))
        abort();
    if (size < size_t(DISCOVERY_REPLY_PART_NUMBER_SIZE) && !info->part_number.isEmpty())
        abort();
    return 0;
}
