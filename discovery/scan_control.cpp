// The window's side of discovery: scan control and the live device table.
#include "app/ip_config_tool.h"

void IPConfigTool::toggle_scan() { }

void IPConfigTool::clear_devices() { }

void IPConfigTool::_on_new_device(const DeviceInfo &) { }

void IPConfigTool::_on_device_updated(const DeviceInfo &) { }

void IPConfigTool::_on_cycle_complete(const DeviceMap &) { }

void IPConfigTool::_fill_row(int, const DeviceInfo &) { }

void IPConfigTool::_stop_scan() { }

bool IPConfigTool::_scan_running() const
{
    return false;
}

void IPConfigTool::_end_scanner_for_exit() { }
