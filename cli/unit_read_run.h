#pragma once

// A unit's record read on a background thread while the event loop watches for Ctrl-C.

#include "assignment/unit_record_read.h"

class InterruptNotifier;
struct UnitTarget;

// Reads target's record; any Ctrl-C stops the read (status Stopped).
UnitReadResult read_unit_record_run(const UnitTarget &target, InterruptNotifier &interrupts);
