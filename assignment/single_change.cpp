// The window's side of a single-device address change.
#include "app/ip_config_tool.h"

void IPConfigTool::set_single_ip() { }

void IPConfigTool::_end_single_changes_for_exit() { }
