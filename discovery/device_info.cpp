/*
 * Registers the two device records for queued signals, and builds the label naming a unit in
 * messages.
 */
#include "discovery/device_info.h"

void register_device_metatypes()
{
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<DeviceMap>("DeviceMap");
}

QString unit_label(const DeviceInfo &info)
{
    return info.serial_number.isEmpty()
        ? info.mac
        : info.serial_number + QStringLiteral(" (") + info.mac + QLatin1Char(')');
}
