/*
 * Each builder returns a fully set RecordRow by value. sample_batch_row derives every varying
 * field from n, so rows with different n differ in time, MAC, serial, firmware, addresses and
 * label. sample_not_found_row starts from that row and blanks what only an answering unit
 * supplies. sample_single_row is one fixed row with an empty firmware and a spreadsheet formula as
 * its serial number.
 */
#pragma once

// Rows for the record's tests: every field filled, with the texts that give escaping and
// encodings trouble.

#include "record/record_row.h"

#include <QDateTime>

// A batch target's row; `n` makes its fields distinct.
inline RecordRow sample_batch_row(int n, const QString &batch_id = QStringLiteral("batch-1"))
{
    RecordRow row;
    // n seconds after one fixed UTC instant, so a larger n gives a later time.
    row.time
        = record_time(QDateTime(QDate(2026, 12, 16), QTime(23, 5, 1, 123), Qt::UTC).addSecs(n));
    row.station = QStringLiteral("bench-3");
    row.program = QLatin1String(RECORD_PROGRAM_WINDOW);
    row.operation = QLatin1String(RECORD_OPERATION_BATCH);
    row.batch_id = batch_id;
    row.target_number = n;
    // The last two octets are n's high and low bytes in hex: n = 300 (0x12C) gives
    // 02:00:00:00:01:2C.
    row.mac = QStringLiteral("02:00:00:00:%1:%2")
                  .arg((n >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                  .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                  .toUpper();
    row.serial_number = QStringLiteral("SN-%1").arg(n, 5, 10, QLatin1Char('0'));
    row.model = QStringLiteral("编号 \"X\", 2");
    row.firmware = QStringLiteral("1.2.%1").arg(n);
    row.ip_before = QStringLiteral("192.168.1.%1").arg(n % 250 + 2);
    row.ip_target = QStringLiteral("10.10.%1.%2").arg(n / 250).arg(n % 250 + 2);
    row.result = QLatin1String(RECORD_RESULT_OK);
    row.detail = QStringLiteral("line one\r\nline two, =not a formula");
    row.label = QStringLiteral("=Pole %1; \"north\"").arg(n);
    return row;
}

inline RecordRow sample_single_row()
{
    // batch_id, target_number, verification and label keep RecordRow's defaults here.
    RecordRow row;
    row.time = QStringLiteral("2026-12-17T08:00:00.007Z");
    row.station = QStringLiteral("desk");
    row.program = QLatin1String(RECORD_PROGRAM_CLI);
    row.operation = QLatin1String(RECORD_OPERATION_SINGLE);
    row.mac = QStringLiteral("AA:BB:CC:DD:EE:FF");
    row.serial_number = QStringLiteral("=HYPERLINK(\"http://x\")");
    row.model = QStringLiteral("<b>M1</b>");
    row.firmware = QString();
    row.ip_before = QStringLiteral("10.10.10.50");
    row.ip_target = QStringLiteral("10.10.10.120");
    row.result = QLatin1String(RECORD_RESULT_FAIL);
    row.detail = QStringLiteral("No reply to GET 🙁");
    return row;
}

// A batch target where no unit answered: a row with no MAC.
inline RecordRow sample_not_found_row(int n)
{
    // Time, station, batch, target number, target address and label stay as in the batch row.
    RecordRow row = sample_batch_row(n);
    row.mac.clear();
    row.serial_number.clear();
    row.model.clear();
    row.firmware.clear();
    row.ip_before.clear();
    row.result = QLatin1String(RECORD_RESULT_FAIL);
    row.detail = QStringLiteral("No unit found");
    return row;
}
