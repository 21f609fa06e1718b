#pragma once

// The unit-sim command line, parsed into the units to run. Pure: no sockets, no exit.

#include "tools/unit-sim/sim_segment.h"

#include <QList>
#include <QStringList>

struct SimOptions
{
    QList<SimUnitConfig> units;
    int reboot_ms = SIM_DEFAULT_BOOT_MS;
    QString journal_path;
    QString interface_name; // --interface
    bool stream = false; // --stream
    bool help = false;
    bool version = false;
};

// args without the program name. On failure: false and one line saying what is wrong.
bool parse_sim_options(const QStringList &args, SimOptions *options, QString *error);

QString sim_help_text();
