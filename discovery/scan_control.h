#pragma once

// The window's scan control (scan_control.cpp): the handlers are IPConfigTool's; these are
// the texts it shows from the device list.

#include "discovery/device_list.h"

#include <QString>

// "[NEW #3] 10.10.10.11  编号=SN0003  Model=BX-16"
QString new_device_log_text(const ListedDevice &entry);
// "[CONFLICT] 10.10.10.11 is used by 3 units: SN1 (..), SN2 (..), SN3 (..)", a long list cut.
QString conflict_log_text(const DeviceList &list, const QString &ip);
// The IP cell's tooltip: "Also at 10.10.10.11: SN2 (..), ..."; empty for a unit alone there.
QString conflict_tooltip(const DeviceList &list, const ListedDevice &entry);
// "Scan 10:15:02  |  1/2 online"
QString scan_status_text(const QString &time, int online, int total);
