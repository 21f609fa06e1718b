/*
 * Fills a fresh record row from the change context, the unit when one was found, the target,
 * result and detail. Without a unit, MAC, serial, model, firmware and ip_before stay as
 * new_record_row made them.
 */
#include "assignment/change_row.h"

RecordRow change_record_row(const ChangeRowContext &context, const DeviceInfo *unit,
    const QString &ip_before, const QString &target, const char *result, const QString &detail)
{
    RecordRow row = new_record_row(context.program, context.operation);
    row.batch_id = context.batch_id;
    row.target_number = context.target_number;
    if (unit) {
        row.mac = unit->mac;
        row.serial_number = unit->serial_number;
        row.model = unit->product_model;
        row.firmware = unit->firmware;
        row.ip_before = ip_before;
    }
    row.ip_target = target;
    row.result = QString::fromLatin1(result);
    row.detail = detail;
    return row;
}
