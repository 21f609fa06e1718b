#pragma once

// One connection to the record's database (SQLite or PostgreSQL, the same table and
// nearly the same SQL). QtSql allows a connection only on the thread that opened it, so
// a store is opened, used and closed on one thread; ProvisioningRecord keeps its writing
// store on a thread of its own, and readers open stores of their own.

#include "record/record_location.h"
#include "record/record_row.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>
#include <optional>

// The schema this build writes; a database marked with a higher one is refused.
inline constexpr int RECORD_SCHEMA_VERSION = 3;
inline constexpr char RECORD_TABLE[] = "provisioning_record";
inline constexpr char RECORD_SCHEMA_TABLE[] = "schema_version";

class RecordStore
{
public:
    RecordStore();
    ~RecordStore(); // closes and removes the connection
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Opens the database, making the folder, the file and the tables when missing, and
    // checks the schema version. SQLite: WAL, synchronous=FULL, a short busy timeout.
    // PostgreSQL: short connect and statement timeouts; the password, when the location
    // has none, comes from PGPASSWORD or ~/.pgpass (libpq reads them).
    bool open(const RecordLocation &location, QString *error);
    void close();
    bool is_open() const;
    const RecordLocation &location() const { return _location; }

    // Inserts the row in a transaction of its own; returns once it is committed.
    bool insert(const RecordRow &row, QString *error);
    // All the rows in one transaction: for filling a record quickly (tests, benchmarks).
    bool insert_all(const QVector<RecordRow> &rows, QString *error);
    // Every row, oldest first.
    std::optional<QVector<RecordRow>> rows(QString *error) const;

    // The Record dialog's view: the fields in RECORD_FIELDS order, newest first; with a
    // filter, only rows whose serial number, MAC, ip_before or ip_target contains it
    // (letters in any case; the table keeps those four lower-cased in one indexed column,
    // search_text, for this). The query is positioned before its first row and fetches
    // as it is read; it holds the connection, so destroy it before close().
    struct View
    {
        QSqlQuery rows;
        int shown = 0; // rows the filter keeps
        int total = 0; // rows in the record
    };
    std::optional<View> view(const QString &filter, QString *error) const;
    // Rows the filter keeps (all rows for an empty filter).
    std::optional<int> count(const QString &filter, QString *error) const;

    QSqlDatabase database() const { return _db; }

private:
    bool _open_sqlite(QString *error);
    bool _open_postgres(QString *error);
    bool _prepare_schema(QString *error);
    // Brings a record of an older schema to RECORD_SCHEMA_VERSION, in one transaction.
    bool _migrate(int from, QString *error);
    bool _insert_in_transaction(const QVector<RecordRow> &rows, QString *error);
    QString _filter_clause() const;
    // "<what>: <the database's words>", with any password taken out.
    QString _failure(const QString &what, const QSqlError &sql) const;
    QString _scrubbed(QString text) const;
    // Why an SQLite file may not open, in words SQLite does not give.
    QString _sqlite_hint() const;

    QString _connection;
    RecordLocation _location;
    QSqlDatabase _db;
    std::unique_ptr<QSqlQuery> _insert; // prepared once per connection
};
