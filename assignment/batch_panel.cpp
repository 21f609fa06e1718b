// The window's side of a batch: preview, start, prompt, progress and summary.
#include "app/ip_config_tool.h"

void IPConfigTool::_update_batch_preview() { }

void IPConfigTool::start_batch() { }

void IPConfigTool::abort_batch() { }

void IPConfigTool::_on_batch_progress(int, int, const QString &) { }

void IPConfigTool::_on_batch_finished(int, int) { }

void IPConfigTool::_on_batch_wait(int, int, const QString &) { }

void IPConfigTool::_end_batch_for_exit() { }
