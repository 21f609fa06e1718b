/*
 * Lays a RecordRow out as texts in RECORD_FIELDS order, and makes new rows and batch identifiers.
 * Names, equality and the exports all use this one layout. new_record_row stamps the UTC time and
 * the host name; new_batch_id returns a UUID without braces.
 */
#include "record/record_row.h"

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>

bool operator==(const RecordRow &a, const RecordRow &b)
{
    // Rows are compared by their flattened texts, so they are equal exactly when every field's
    // text matches.
    return record_field_texts(a) == record_field_texts(b);
}

QStringList record_field_names()
{
    QStringList names;
    for (const char *name : RECORD_FIELDS)
        names.append(QLatin1String(name));
    return names;
}

QStringList record_field_texts(const RecordRow &row)
{
    // A number of 0 becomes an empty text, so a single change leaves its number cell blank.
    const QString number = row.target_number == 0 ? QString() : QString::number(row.target_number);
    const QStringList texts = { row.time, row.station, row.program, row.operation, row.batch_id,
        number, row.mac, row.serial_number, row.model, row.firmware, row.ip_before, row.ip_target,
        row.result, row.detail, row.verification, row.label };
    Q_ASSERT(texts.size() == RECORD_FIELD_COUNT);
    return texts;
}

QString record_time(const QDateTime &moment)
{
    // The moment is converted to UTC first, so the text ends in Z whatever zone the given moment
    // was in.
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

RecordRow new_record_row(const QString &program, const QString &operation)
{
    RecordRow row;
    row.time = record_time(QDateTime::currentDateTimeUtc());
    row.station = QSysInfo::machineHostName();
    row.program = program;
    row.operation = operation;
    return row;
}

QString new_batch_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void register_record_metatypes()
{
    qRegisterMetaType<RecordRow>();
}
