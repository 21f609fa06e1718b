#pragma once

// The provisioning record: one row per unit touched, kept in an SQLite file or a shared
// PostgreSQL table (RecordLocation).
//
// Threads: all writing happens on one thread the record owns, through one connection
// opened there (QtSql allows a connection only on its own thread). append() may be
// called from any thread but that one (the window's, a worker's, several at once): it
// hands the row over and blocks until the row is committed or has failed, so rows from
// one thread keep their order. Reading (rows()) opens a connection of its own on the
// calling thread for the length of the call; with WAL a reader never blocks the writer.
// The Record dialog does the same with a store of its own. The destructor closes the
// connection on the writer's thread and ends it; no append may be running by then.
//
// Failures: a row that cannot be written (disk full, read-only file, server unreachable)
// is kept in memory, in order, and written before the next row with the next append that
// gets through; unwritten_rows() hands them out, for instance to be exported at quit.
// After a failure the connection is closed and opened afresh by the next append, so a
// fault that goes away (space freed, server back) is recovered from without a restart.

#include "record/record_location.h"
#include "record/record_row.h"

#include <QObject>
#include <QThread>

#include <optional>

class RecordWriter;

class ProvisioningRecord : public QObject
{
    Q_OBJECT

public:
    // Starts the writer's thread and opens the database there, without waiting for it:
    // a failure to open shows in the first append (and in last_error() once known).
    explicit ProvisioningRecord(const RecordLocation &location, QObject *parent = nullptr);
    ~ProvisioningRecord() override;

    RecordLocation location() const { return _location; }

    // Thread-safe. Writes the rows kept from earlier failures, then this one, each in a
    // transaction of its own; returns once they are committed. On failure returns false
    // and says why in *error (a sentence for the log: "Record: " + it), and the rows not
    // written stay kept. Returns within about the store's timeouts (SQLite 1 s busy
    // timeout; PostgreSQL 2 s to connect, 3 s per statement).
    bool append(const RecordRow &row, QString *error = nullptr);

    // Thread-safe; neither waits for a write under way.
    // Why the latest write or open failed; empty once one succeeds after it.
    QString last_error() const;
    // Rows not written yet, oldest first.
    QVector<RecordRow> unwritten_rows() const;

    // Every stored row, oldest first, read on the calling thread through a connection of
    // its own; nullopt with *error on failure. Rows not yet written are not among them.
    std::optional<QVector<RecordRow>> rows(QString *error = nullptr) const;

Q_SIGNALS:
    // Rows were committed (emitted on the record's own thread, queued from the writer).
    void written();

private:
    const RecordLocation _location;
    QThread _thread;
    RecordWriter *_writer; // lives on _thread; deleted once it has ended
};
