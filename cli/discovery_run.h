#pragma once

// Discovery cycles run by the window's scanner (ContinuousScanner, the window's interval)
// on a local event loop, until a number of cycles, the caller's own end, a network error
// or Ctrl-C.

#include "discovery/device_info.h"

#include <QString>

#include <functional>

class InterruptNotifier;

struct DiscoveryRun
{
    QString subnet;
    int cycles = 1; // 0: until on_cycle or Ctrl-C ends it
    // Called on the caller's thread, in the order the scanner reported.
    std::function<void(const DeviceInfo &)> on_found; // a MAC heard for the first time
    std::function<void(const DeviceInfo &)> on_updated; // a later reply from a known MAC
    // The units of the cycle just ended; false ends the run.
    std::function<bool(const DeviceMap &)> on_cycle;
};

enum class DiscoveryEnd { Done, NetworkError, Interrupted };

// Any Ctrl-C ends the run at once (the scanner stops within a polling step). *error gets
// the scanner's text on a network error.
DiscoveryEnd run_discovery(const DiscoveryRun &run, InterruptNotifier &interrupts, QString *error);
