#include "discovery/device_info.h"

void register_device_metatypes()
{
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<DeviceMap>("DeviceMap");
}
