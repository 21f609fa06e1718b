#pragma once

// ProvisioningRecord's writing half: lives on the record's own thread, owns the writing
// connection and the rows that could not be written yet. Only ProvisioningRecord uses it.

#include "record/record_location.h"
#include "record/record_row.h"
#include "record/record_store.h"

#include <QMutex>
#include <QObject>

class RecordWriter : public QObject
{
    Q_OBJECT

public:
    explicit RecordWriter(const RecordLocation &location);

    // On the writer's thread only.
    void open();
    bool append(const RecordRow &row, QString *error);
    void close();

    // Any thread.
    QString last_error() const;
    QVector<RecordRow> unwritten_rows() const;

Q_SIGNALS:
    void written();

private:
    bool _open(QString *error);
    // Writes the kept rows in order; stops at the first failure.
    bool _write_kept(QString *error);
    // Notes why, with how many rows are kept, as the last error and in *error.
    void _failed(const QString &why, QString *error);

    const RecordLocation _location;
    RecordStore _store;

    mutable QMutex _lock; // guards the two below: they are read from other threads
    QVector<RecordRow> _unwritten;
    QString _last_error;
};
