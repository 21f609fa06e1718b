#pragma once

// Units described in JSON (the --config file): an array of objects with the fields of
// SimUnitConfig; a missing field takes the value make_sim_unit gives that index.

#include "tools/unit-sim/sim_segment.h"

#include <QList>

// error: one line naming the unit and the field at fault.
bool sim_units_from_json(const QByteArray &json, QList<SimUnitConfig> *units, QString *error);
bool load_sim_units(const QString &path, QList<SimUnitConfig> *units, QString *error);

// The field names, for the help text.
QString sim_unit_json_fields();
