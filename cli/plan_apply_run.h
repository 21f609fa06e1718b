#pragma once

// The headless program's real plan apply: the worker on its own thread, its reports on
// standard error as they come, each row's end on standard output once all have ended.

#include "cli/cli_common.h"
#include "plan/plan_apply.h"

class InterruptNotifier;

struct PlanApplyRun
{
    PlanApplySteps steps;
    QString subnet;
    ChangeOptions change;
    bool next_auto = false; // units left at a shared address are looked for without asking
};

// The exit code: 0 when every row ended verified or done, 130 after Ctrl-C, else 1.
int run_plan_apply(const PlanApplyRun &run, InterruptNotifier &interrupts);
