#include "record/record_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>

#include <atomic>

namespace {
// Another program writing the same file holds its lock for one commit, a few ms; past
// this the append fails instead of holding up the unit's change.
constexpr int SQLITE_BUSY_TIMEOUT_MS = 1000;
// libpq's connect_timeout is in whole seconds and 2 is its smallest: an unreachable
// server fails the append after this instead of after the system's TCP time-out.
constexpr int PG_CONNECT_TIMEOUT_S = 2;
// A server that vanishes mid-write (cable pulled) is given up after this long without
// an acknowledgement, instead of the minutes TCP retransmits for.
constexpr int PG_TCP_USER_TIMEOUT_MS = 3000;
// A statement stuck behind another session's lock fails after this.
constexpr int PG_STATEMENT_TIMEOUT_MS = 3000;

const char SHOWN_PASSWORD[] = "***";

std::atomic<int> next_connection { 0 };

QString quoted(const char *name)
{
    return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

QString field_list()
{
    QStringList names;
    for (const char *name : RECORD_FIELDS)
        names.append(quoted(name));
    return names.join(QStringLiteral(", "));
}

QVariantList field_values(const RecordRow &row)
{
    QVariantList values;
    const QStringList texts = record_field_texts(row);
    for (int i = 0; i < RECORD_FIELD_COUNT; ++i) {
        if (i == RECORD_TARGET_NUMBER_FIELD)
            values.append(row.target_number == 0 ? QVariant() : QVariant(row.target_number));
        else // a null QString would be bound as NULL
            values.append(texts[i].isNull() ? QStringLiteral("") : texts[i]);
    }
    return values;
}

RecordRow row_from(const QSqlQuery &query)
{
    RecordRow row;
    QString *texts[] = { &row.time, &row.station, &row.program, &row.operation, &row.batch_id,
        nullptr, &row.mac, &row.serial_number, &row.model, &row.firmware, &row.ip_before,
        &row.ip_target, &row.result, &row.detail, &row.verification, &row.label };
    static_assert(std::size(texts) == RECORD_FIELDS.size(), "one slot per field");
    for (int i = 0; i < RECORD_FIELD_COUNT; ++i) {
        if (texts[i])
            *texts[i] = query.value(i).toString();
    }
    row.target_number = query.value(RECORD_TARGET_NUMBER_FIELD).toInt();
    return row;
}

// The Record dialog's filter looks at serial number, MAC and both addresses. They are kept
// together, lower-cased, in one more column with an index of its own: one LIKE per row on
// a narrow index instead of four on the whole table. A line feed between them (no filter
// text holds one) keeps a match from running across two fields.
const char SEARCH_COLUMN[] = "search_text";
const char SEARCH_INDEX[] = "provisioning_record_search";
// A filter keeping fewer than one row in this many is looked up through the index.
constexpr int SPARSE_MATCHES = 10;

QString search_text(const RecordRow &row)
{
    return QStringList { row.serial_number, row.mac, row.ip_before, row.ip_target }
        .join(QLatin1Char('\n'))
        .toLower();
}

// LIKE's own characters in the operator's text match only themselves; the letters are
// lower-cased as in the search column, so LIKE needs no case rules of its own (SQLite's
// ignore case, PostgreSQL's do not).
QString like_pattern(const QString &filter)
{
    QString escaped = filter.toLower();
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

RecordStore::RecordStore() = default;

RecordStore::~RecordStore()
{
    close();
}

bool RecordStore::open(const RecordLocation &location, QString *error)
{
    close();
    _location = location;
    _connection = QStringLiteral("provisioning-record-%1").arg(next_connection.fetch_add(1));
    const bool sqlite = location.kind == RecordLocation::SqliteFile;
    _db = QSqlDatabase::addDatabase(
        sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), _connection);
    bool ok = false;
    if (!_db.isValid()) {
        if (error)
            *error = QStringLiteral("the Qt driver for %1 is not installed (%2)")
                         .arg(sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"),
                             sqlite ? QStringLiteral(RECORD_SQLITE_DRIVER_HINT)
                                    : QStringLiteral(RECORD_PSQL_DRIVER_HINT));
    } else {
        ok = (sqlite ? _open_sqlite(error) : _open_postgres(error)) && _prepare_schema(error);
    }
    if (!ok)
        close();
    return ok;
}

void RecordStore::close()
{
    if (_connection.isEmpty())
        return;
    _insert.reset();
    if (_db.isValid())
        _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connection);
    _connection.clear();
}

bool RecordStore::is_open() const
{
    return _db.isValid() && _db.isOpen();
}

bool RecordStore::_open_sqlite(QString *error)
{
    const QFileInfo file(_location.path);
    if (!QDir().mkpath(file.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1")
                         .arg(QDir::toNativeSeparators(file.absolutePath()));
        return false;
    }
    _db.setDatabaseName(file.absoluteFilePath());
    _db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SQLITE_BUSY_TIMEOUT_MS));
    if (!_db.open()) {
        if (error)
            *error = _failure(QStringLiteral("cannot open"), _db.lastError()) + _sqlite_hint();
        return false;
    }
    // WAL: readers (the Record dialog, an export) never block the writer, and a commit is
    // one append to the log. FULL syncs the log at every commit, so a commit that returned
    // survives a power cut too; NORMAL would sync it only at checkpoints, and a power cut
    // could take back every row since the last one. File systems that cannot share memory
    // refuse WAL; the rollback journal keeps the same guarantees there.
    QSqlQuery query(_db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        if (error)
            *error = _failure(QStringLiteral("cannot set up"), query.lastError()) + _sqlite_hint();
        return false;
    }
    return true;
}

QString RecordStore::_sqlite_hint() const
{
    // SQLite says "unable to open database file" for most causes; these are the usual ones.
    const QFileInfo file(_location.path);
    if (file.exists() && !file.isWritable())
        return QStringLiteral(" (the file is not writable)");
    if (!file.exists() && !QFileInfo(file.absolutePath()).isWritable())
        return QStringLiteral(" (the folder is not writable)");
    if (file.exists() && !QFileInfo(file.absolutePath()).isWritable())
        return QStringLiteral(" (the folder is not writable, and SQLite keeps its log beside "
                              "the file)");
    return QString();
}

bool RecordStore::_open_postgres(QString *error)
{
    _db.setHostName(_location.host);
    if (_location.port >= 0)
        _db.setPort(_location.port);
    _db.setUserName(_location.user);
    // Left empty, libpq looks in PGPASSWORD and ~/.pgpass itself.
    _db.setPassword(_location.password);
    _db.setDatabaseName(_location.database);
    QStringList options = { QStringLiteral("connect_timeout=%1").arg(PG_CONNECT_TIMEOUT_S),
        QStringLiteral("tcp_user_timeout=%1").arg(PG_TCP_USER_TIMEOUT_MS) };
    if (!_location.options.isEmpty())
        options += _location.options.split(QLatin1Char(' '));
    _db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!_db.open()) {
        if (error)
            *error = _failure(QStringLiteral("cannot connect to"), _db.lastError());
        return false;
    }
    QSqlQuery query(_db);
    if (!query.exec(QStringLiteral("SET statement_timeout = %1").arg(PG_STATEMENT_TIMEOUT_MS))) {
        if (error)
            *error = _failure(QStringLiteral("cannot set up"), query.lastError());
        return false;
    }
    return true;
}

bool RecordStore::_prepare_schema(QString *error)
{
    const QString version_table = QLatin1String(RECORD_SCHEMA_TABLE);
    const QString table = QLatin1String(RECORD_TABLE);
    QSqlQuery query(_db);
    std::optional<int> version;
    if (_db.tables().contains(version_table)) {
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM ") + version_table)) {
            if (error)
                *error = _failure(
                    QStringLiteral("cannot read the schema version of"), query.lastError());
            return false;
        }
        if (query.next() && !query.value(0).isNull())
            version = query.value(0).toInt();
        query.finish();
    }
    if (version && *version > RECORD_SCHEMA_VERSION) {
        if (error)
            *error = QStringLiteral("%1 was written by a newer version of this tool (record "
                                    "schema %2; this one knows up to %3): not opened, so "
                                    "that it is not spoiled; give another location")
                         .arg(_location.display_text())
                         .arg(*version)
                         .arg(RECORD_SCHEMA_VERSION);
        return false;
    }
    if (version && *version < 1) {
        if (error)
            *error = QStringLiteral("%1 has an unknown record schema version %2")
                         .arg(_location.display_text())
                         .arg(*version);
        return false;
    }
    if (version == RECORD_SCHEMA_VERSION && _db.tables().contains(table))
        return true; // nothing written: a read-only copy of a record opens too
    if (version && _db.tables().contains(table))
        return _migrate(*version, error);

    const bool sqlite = _location.kind == RecordLocation::SqliteFile;
    QStringList columns = { sqlite ? QStringLiteral("id INTEGER PRIMARY KEY")
                                   : QStringLiteral("id BIGINT GENERATED BY DEFAULT AS "
                                                    "IDENTITY PRIMARY KEY") };
    for (int i = 0; i < RECORD_FIELD_COUNT; ++i) {
        columns.append(quoted(RECORD_FIELDS[i])
            + (i == RECORD_TARGET_NUMBER_FIELD ? QStringLiteral(" INTEGER")
                                               : QStringLiteral(" TEXT NOT NULL")));
    }
    columns.append(quoted(SEARCH_COLUMN) + QStringLiteral(" TEXT NOT NULL"));
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version INTEGER NOT NULL)")
            .arg(version_table),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(", ")),
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
            .arg(QLatin1String(SEARCH_INDEX), table, quoted(SEARCH_COLUMN)),
    };
    if (!_db.transaction()) {
        if (error)
            *error = _failure(QStringLiteral("cannot write to"), _db.lastError());
        return false;
    }
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            if (error)
                *error = _failure(QStringLiteral("cannot make the tables in"), query.lastError());
            _db.rollback();
            return false;
        }
    }
    if (version != RECORD_SCHEMA_VERSION
        && !query.exec(QStringLiteral("INSERT INTO %1 (version) VALUES (%2)")
                           .arg(version_table)
                           .arg(RECORD_SCHEMA_VERSION))) {
        if (error)
            *error = _failure(QStringLiteral("cannot mark the schema of"), query.lastError());
        _db.rollback();
        return false;
    }
    if (!_db.commit()) {
        if (error)
            *error = _failure(QStringLiteral("cannot make the tables in"), _db.lastError());
        _db.rollback();
        return false;
    }
    return true;
}

bool RecordStore::_migrate(int from, QString *error)
{
    // Each step brings the table one version on; every row is kept.
    const QStringList steps = {
        // 1 → 2: how the verification after the change went ('' for the rows before it).
        QStringLiteral("ALTER TABLE %1 ADD COLUMN \"verification\" TEXT NOT NULL DEFAULT ''")
            .arg(QLatin1String(RECORD_TABLE)),
        // 2 → 3: the address plan's label of the unit ('' for the rows before it).
        QStringLiteral("ALTER TABLE %1 ADD COLUMN \"label\" TEXT NOT NULL DEFAULT ''")
            .arg(QLatin1String(RECORD_TABLE)),
    };
    static_assert(RECORD_SCHEMA_VERSION == 3, "one migration step per version after 1");
    if (!_db.transaction()) {
        if (error)
            *error = _failure(QStringLiteral("cannot write to"), _db.lastError());
        return false;
    }
    QSqlQuery query(_db);
    for (int version = from; version < RECORD_SCHEMA_VERSION; ++version) {
        if (!query.exec(steps[version - 1])
            || !query.exec(QStringLiteral("INSERT INTO %1 (version) VALUES (%2)")
                               .arg(QLatin1String(RECORD_SCHEMA_TABLE))
                               .arg(version + 1))) {
            if (error)
                *error = _failure(QStringLiteral("cannot update the tables in"), query.lastError());
            _db.rollback();
            return false;
        }
    }
    if (!_db.commit()) {
        if (error)
            *error = _failure(QStringLiteral("cannot update the tables in"), _db.lastError());
        _db.rollback();
        return false;
    }
    return true;
}

bool RecordStore::insert(const RecordRow &row, QString *error)
{
    return _insert_in_transaction({ row }, error);
}

bool RecordStore::insert_all(const QVector<RecordRow> &rows, QString *error)
{
    return _insert_in_transaction(rows, error);
}

bool RecordStore::_insert_in_transaction(const QVector<RecordRow> &rows, QString *error)
{
    if (!is_open()) {
        if (error)
            *error = QStringLiteral("%1 is not open").arg(_location.display_text());
        return false;
    }
    if (!_insert) {
        QStringList marks;
        for (int i = 0; i < RECORD_FIELD_COUNT; ++i)
            marks.append(QStringLiteral("?"));
        marks.append(QStringLiteral("?"));
        _insert = std::make_unique<QSqlQuery>(_db);
        if (!_insert->prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (%4)")
                                  .arg(QLatin1String(RECORD_TABLE), field_list(),
                                      quoted(SEARCH_COLUMN), marks.join(QStringLiteral(", "))))) {
            if (error)
                *error = _failure(QStringLiteral("cannot write to"), _insert->lastError());
            _insert.reset();
            return false;
        }
    }
    if (!_db.transaction()) {
        if (error)
            *error = _failure(QStringLiteral("cannot write to"), _db.lastError());
        return false;
    }
    for (const RecordRow &row : rows) {
        const QVariantList values = field_values(row);
        for (int i = 0; i < values.size(); ++i)
            _insert->bindValue(i, values[i]);
        _insert->bindValue(values.size(), search_text(row));
        if (!_insert->exec()) {
            if (error)
                *error = _failure(QStringLiteral("cannot write to"), _insert->lastError());
            _insert->finish();
            _db.rollback();
            return false;
        }
    }
    _insert->finish();
    if (!_db.commit()) {
        if (error)
            *error = _failure(QStringLiteral("cannot write to"), _db.lastError());
        _db.rollback();
        return false;
    }
    return true;
}

std::optional<QVector<RecordRow>> RecordStore::rows(QString *error) const
{
    QSqlQuery query(_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY id")
                        .arg(field_list(), QLatin1String(RECORD_TABLE)))) {
        if (error)
            *error = _failure(QStringLiteral("cannot read"), query.lastError());
        return std::nullopt;
    }
    QVector<RecordRow> out;
    while (query.next())
        out.append(row_from(query));
    return out;
}

QString RecordStore::_filter_clause() const
{
    return QStringLiteral(" WHERE %1 LIKE ? ESCAPE '\\'").arg(quoted(SEARCH_COLUMN));
}

std::optional<RecordStore::View> RecordStore::view(const QString &filter, QString *error) const
{
    const QString text = filter.trimmed();
    View out;
    const std::optional<int> total = count(QString(), error);
    const std::optional<int> shown = text.isEmpty() || !total ? total : count(text, error);
    if (!shown)
        return std::nullopt;
    out.total = *total;
    out.shown = *shown;
    QString where;
    if (!text.isEmpty()) {
        // Few matches: walking the table from its newest row would read most of it to find
        // them, the index finds them in one pass over its narrow column. Many: the walk
        // meets the first screenful at once.
        where = out.shown * SPARSE_MATCHES < out.total
            ? QStringLiteral(" WHERE id IN (SELECT id FROM %1%2)")
                  .arg(QLatin1String(RECORD_TABLE), _filter_clause())
            : _filter_clause();
    }
    out.rows = QSqlQuery(_db);
    out.rows.prepare(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY id DESC")
                         .arg(field_list(), QLatin1String(RECORD_TABLE), where));
    if (!text.isEmpty())
        out.rows.bindValue(0, like_pattern(text));
    if (!out.rows.exec()) {
        if (error)
            *error = _failure(QStringLiteral("cannot read"), out.rows.lastError());
        return std::nullopt;
    }
    return out;
}

std::optional<int> RecordStore::count(const QString &filter, QString *error) const
{
    const QString text = filter.trimmed();
    QSqlQuery query(_db);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT COUNT(*) FROM %1%2")
            .arg(QLatin1String(RECORD_TABLE), text.isEmpty() ? QString() : _filter_clause()));
    if (!text.isEmpty())
        query.bindValue(0, like_pattern(text));
    if (!query.exec() || !query.next()) {
        if (error)
            *error = _failure(QStringLiteral("cannot read"), query.lastError());
        return std::nullopt;
    }
    return query.value(0).toInt();
}

QString RecordStore::_failure(const QString &what, const QSqlError &sql) const
{
    QString words = sql.databaseText().trimmed();
    if (words.isEmpty())
        words = sql.text().trimmed();
    // libpq's messages run over several lines.
    words = words.simplified();
    return _scrubbed(QStringLiteral("%1 %2: %3").arg(what, _location.display_text(), words));
}

QString RecordStore::_scrubbed(QString text) const
{
    if (!_location.password.isEmpty())
        text.replace(_location.password, QLatin1String(SHOWN_PASSWORD));
    return text;
}
