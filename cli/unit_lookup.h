#pragma once

// Finding the one unit a command works on, by its present address or its MAC, through
// discovery: the options, their checks, and the refusals when an address is shared.

#include "discovery/device_info.h"

#include <QCommandLineParser>

#include <optional>

class InterruptNotifier;

// --ip, --mac, --subnet and --port.
void add_unit_options(QCommandLineParser &parser);

struct UnitTarget
{
    DeviceInfo unit; // as discovery heard it; its MAC is the one expected to answer
    quint16 port = 0; // command port: --port, else the one announced, 0 for the default
};

// The unit the options name, or the exit code to end with after its message was written
// (a usage error, no such unit, an address shared by several units, a scan error).
struct UnitLookup
{
    std::optional<UnitTarget> target;
    int exit_code = 0;
};
UnitLookup find_unit(
    const QCommandLineParser &parser, const QString &command, InterruptNotifier &interrupts);
