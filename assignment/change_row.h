#pragma once

// The provisioning record's row for one unit change, built the same way by the single
// change and the batch.

#include "discovery/device_info.h"
#include "record/record_row.h"

#include <QString>

struct ChangeRowContext
{
    QString program; // RECORD_PROGRAM_*
    QString operation; // RECORD_OPERATION_*
    QString batch_id; // empty for a single change
    int target_number = 0; // 1-based in a batch
};

// A row stamped now, for `unit` (nullptr: no unit was found) found at ip_before and
// meant to get `target`; result is RECORD_RESULT_*.
RecordRow change_record_row(const ChangeRowContext &context, const DeviceInfo *unit,
    const QString &ip_before, const QString &target, const char *result, const QString &detail);
