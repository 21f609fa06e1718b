#pragma once

// Finding the one unit a command works on, by its present address or its MAC, through
// discovery: the options, their checks, and the refusals when an address is shared.

#include "discovery/device_info.h"

#include <QCommandLineParser>

#include <optional>

class InterruptNotifier;

// --ip, --mac, --subnet and --port.
void add_unit_options(QCommandLineParser &parser);

// What the options ask for, checked for form.
struct UnitQuery
{
    bool by_mac = false;
    QString ip; // with --ip
    QString mac; // with --mac, upper case with colons
    quint16 port = 0; // --port; 0: the one the unit announces
    QString subnet;
};
// The query the options name; nothing after a usage error was written (exit EXIT_USAGE).
std::optional<UnitQuery> unit_query_from(const QCommandLineParser &parser, const QString &command);

struct UnitTarget
{
    DeviceInfo unit; // as discovery heard it; its MAC is the one expected to answer
    quint16 port = 0; // command port: --port, else the one announced, 0 for the default
};

// The unit the query names, or the exit code to end with after its message was written
// (no such unit, an address shared by several units, a bad subnet, a scan error, Ctrl-C).
struct UnitLookup
{
    std::optional<UnitTarget> target;
    int exit_code = 0;
};
UnitLookup find_unit(const UnitQuery &query, InterruptNotifier &interrupts);
// Both steps, for commands with nothing to check in between.
UnitLookup find_unit(
    const QCommandLineParser &parser, const QString &command, InterruptNotifier &interrupts);
