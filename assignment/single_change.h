#pragma once

// The window's single change (single_change.cpp): the handlers are IPConfigTool's; this is
// the text of its confirmation.

#include "discovery/device_list.h"

#include <QString>

// "Set IP for device?\n\n编号: ...\nCurrent IP: ...\nNew IP: ...", then a warning when
// other units hold the new address and a note when others share the unit's own.
QString single_change_question(
    const DeviceInfo &unit, const QString &new_ip, const AddressClash &clash);
