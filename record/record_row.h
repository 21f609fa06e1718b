#pragma once

// One row of the provisioning record: which unit got which address, when, where and how
// it went. A plain value: it is copied between the callers' threads and the writer's.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

class QDateTime;

struct RecordRow
{
    QString time; // UTC, ISO 8601 with milliseconds: "2026-12-16T23:05:01.123Z"
    QString station; // host name of the machine that made the change
    QString program; // RECORD_PROGRAM_*
    QString operation; // RECORD_OPERATION_*
    QString batch_id; // one per batch run; empty for a single change
    int target_number = 0; // 1-based in a batch; 0 for a single change (stored as NULL)
    QString mac; // empty when a batch target found no unit
    QString serial_number;
    QString model;
    QString firmware;
    QString ip_before;
    QString ip_target;
    QString result; // RECORD_RESULT_*
    QString detail; // the failure or warning text
    QString verification; // RECORD_VERIFICATION_*; empty: nothing written, or not verified
    QString label; // an address plan's label of the unit (pole, position); empty otherwise
};

bool operator==(const RecordRow &a, const RecordRow &b);
inline bool operator!=(const RecordRow &a, const RecordRow &b)
{
    return !(a == b);
}

Q_DECLARE_METATYPE(RecordRow)

// The field names in their order: the database's columns, the CSV header, the JSON keys
// and the Record dialog's columns.
inline constexpr std::array<const char *, 16> RECORD_FIELDS = { "time", "station", "program",
    "operation", "batch_id", "target_number", "mac", "serial_number", "model", "firmware",
    "ip_before", "ip_target", "result", "detail", "verification", "label" };
inline constexpr int RECORD_FIELD_COUNT = int(RECORD_FIELDS.size());
inline constexpr int RECORD_TARGET_NUMBER_FIELD = 5;

inline constexpr char RECORD_PROGRAM_WINDOW[] = "window";
inline constexpr char RECORD_PROGRAM_CLI[] = "cli";
inline constexpr char RECORD_OPERATION_SINGLE[] = "single";
inline constexpr char RECORD_OPERATION_BATCH[] = "batch";
inline constexpr char RECORD_OPERATION_PLAN[] = "plan";
inline constexpr char RECORD_RESULT_OK[] = "ok";
inline constexpr char RECORD_RESULT_WARN[] = "warn";
inline constexpr char RECORD_RESULT_FAIL[] = "fail";
inline constexpr char RECORD_RESULT_ABORTED[] = "aborted";

QStringList record_field_names();
// The row's fields as texts in RECORD_FIELDS order; the target number is empty for 0.
QStringList record_field_texts(const RecordRow &row);

// "2026-12-16T23:05:01.123Z": the moment in UTC, to the millisecond.
QString record_time(const QDateTime &moment);
// A row stamped with the present moment and this machine's host name; the caller fills
// in the unit and the outcome.
RecordRow new_record_row(const QString &program, const QString &operation);
// A fresh identifier for one batch run.
QString new_batch_id();

// Registers RecordRow for queued connections; safe to call more than once.
void register_record_metatypes();
