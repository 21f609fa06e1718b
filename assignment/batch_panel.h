#pragma once

// The window's batch panel (batch_panel.cpp): the handlers are IPConfigTool's; these are
// the texts of its boxes.

#include <QString>

// "Next Device (2/10)" for the prompt after the first unit (index 1) of ten.
QString next_device_title(int index, int total);
// "Results:\n  OK: {ok}\n  FAIL: {fail}"
QString batch_results_text(int ok, int fail);
