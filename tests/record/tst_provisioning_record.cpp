// The provisioning record on SQLite: rows round-trip, the schema and its version, WAL and
// FULL sync, appends from several threads, and a writer killed with SIGKILL leaves exactly
// the rows it had committed (this executable with --append-child PATH plays the writer).
// Also where the record is kept: the --record text and the default file.
#include "record/provisioning_record.h"
#include "record/record_store.h"
#include "record_rows.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// Lets RecordLocation::Kind be a data column in location_text_data.
Q_DECLARE_METATYPE(RecordLocation::Kind)

namespace {
// main switches to append_child only when this is argv[1] and there are exactly three arguments,
// argv[2] being the record file.
const char CHILD_FLAG[] = "--append-child";
// The child appends rows until it is killed; this many at most, should no kill come.
constexpr int CHILD_ROW_BOUND = 5000;
// Rows the child reports committed before it is killed.
constexpr int CHILD_ROWS_BEFORE_KILL = 25;
// Only a hang reaches these.
constexpr int CHILD_BOUND_MS = 60000;
// Four threads plus the test's own thread each append 40 rows, so 200 rows are expected.
constexpr int THREADS = 4;
constexpr int ROWS_PER_THREAD = 40;

// Only the path is set; the other fields keep RecordLocation's defaults.
RecordLocation file_location(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

// A row whose target number says who wrote it and in which order.
RecordRow numbered_row(int writer, int n)
{
    RecordRow row = sample_batch_row(n, QStringLiteral("writer-%1").arg(writer));
    return row;
}

// Runs in a separate process: each row is reported on stdout only after append returns true, and
// the flush gets the line to the parent before the next append, so a kill leaves at most one
// committed row unreported. A failed append ends the child with 1 and its error on stderr.
int append_child(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ProvisioningRecord record(file_location(QString::fromLocal8Bit(argv[2])));
    for (int n = 1; n <= CHILD_ROW_BOUND; ++n) {
        QString error;
        if (!record.append(sample_batch_row(n), &error)) {
            std::fprintf(stderr, "append failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("committed %d\n", n);
        std::fflush(stdout);
    }
    return 0;
}

QString pragma(const QSqlDatabase &db, const QString &name)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA ") + name) || !query.next())
        return QStringLiteral("(failed: %1)").arg(query.lastError().text());
    return query.value(0).toString();
}
} // namespace

class TestProvisioningRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rows_round_trip();
    void schema_and_version();
    void wal_and_full_sync();
    void newer_schema_refused();
    void older_file_migrates_data();
    void older_file_migrates();
    void appends_from_several_threads();
    void kill_leaves_committed_rows();
    void location_text_data();
    void location_text();
    void location_text_refused_data();
    void location_text_refused();
    void default_location();

private:
    // Made afresh by init before each test, so every test starts with an empty folder; replacing
    // it removes the previous one.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _path;
};

void TestProvisioningRecord::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(_dir->isValid(), qPrintable(_dir->errorString()));
    // The sub/folder part is not created here, so opening the record at this path also has to make
    // the missing folders.
    _path = _dir->filePath(QStringLiteral("sub/folder/record.sqlite"));
}

void TestProvisioningRecord::rows_round_trip()
{
    // The three rows cover a batch target, a target where no unit answered and a single change.
    const QVector<RecordRow> rows
        = { sample_batch_row(1), sample_not_found_row(2), sample_single_row() };
    {
        ProvisioningRecord record(file_location(_path));
        // The spy is set up before any append so no written signal is missed.
        QSignalSpy written(&record, &ProvisioningRecord::written);
        QVERIFY(written.isValid());
        for (const RecordRow &row : rows) {
            QString error;
            QVERIFY2(record.append(row, &error), qPrintable(error));
        }
        QVERIFY2(record.last_error().isEmpty(), qPrintable(record.last_error()));
        QVERIFY(record.unwritten_rows().isEmpty());
        // QTRY_COMPARE keeps the event loop running until every row's written signal has arrived,
        // so a signal may come after its append has returned.
        QTRY_COMPARE(written.count(), rows.size());
        QString error;
        const auto read = record.rows(&error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, rows);
    }
    // And again from the file alone, after the record has closed it.
    RecordStore store;
    QString error;
    QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
    const auto read = store.rows(&error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(*read, rows);
    // Plain SQL, because a RecordRow would not show whether the column holds NULL or a number.
    QSqlQuery query(store.database());
    QVERIFY(query.exec(QStringLiteral("SELECT target_number FROM provisioning_record "
                                      "WHERE operation = 'single'")));
    QVERIFY(query.next());
    QVERIFY2(query.value(0).isNull(), "a single change's target number is stored as NULL");
}

void TestProvisioningRecord::schema_and_version()
{
    ProvisioningRecord record(file_location(_path));
    QString error;
    QVERIFY2(record.append(sample_single_row(), &error), qPrintable(error));
    RecordStore store;
    QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
    QSqlQuery query(store.database());
    QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), RECORD_SCHEMA_VERSION);
    // Pins the number itself, which older_file_migrates also expects after migrating.
    QCOMPARE(query.value(0).toInt(), 3);
    QVERIFY2(!query.next(), "one version row");
    // In table_info's result the value at index 1 is the column's name, and rows come in the
    // table's column order.
    QVERIFY(query.exec(QStringLiteral("PRAGMA table_info(provisioning_record)")));
    QStringList columns;
    while (query.next())
        columns.append(query.value(1).toString());
    // The fields, between the row's number and the filter's lower-cased copy of four of them.
    QCOMPARE(columns,
        QStringList { QStringLiteral("id") } + record_field_names()
            + QStringList { QStringLiteral("search_text") });
}

void TestProvisioningRecord::wal_and_full_sync()
{
    ProvisioningRecord record(file_location(_path));
    QString error;
    QVERIFY2(record.append(sample_single_row(), &error), qPrintable(error));
    QVERIFY2(QFileInfo::exists(_path + QStringLiteral("-wal")), "the write-ahead log is in use");
    RecordStore store; // opened the way the record's writer opens its connection
    QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
    // journal_mode is kept in the file itself, whereas synchronous and busy_timeout are per
    // connection, so the last two read the settings this store's connection applied.
    QCOMPARE(pragma(store.database(), QStringLiteral("journal_mode")), QStringLiteral("wal"));
    QCOMPARE(pragma(store.database(), QStringLiteral("synchronous")), QStringLiteral("2")); // FULL
    // busy_timeout is in milliseconds: a locked file is retried for one second before a statement
    // fails.
    QCOMPARE(pragma(store.database(), QStringLiteral("busy_timeout")), QStringLiteral("1000"));
}

// A file as an earlier schema wrote it, made here by hand: opening it adds the columns of
// every later version (verification in 2, label in 3) and keeps every row.
void TestProvisioningRecord::older_file_migrates_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("first_verification"); // of the row written before
    // A version 1 file has no verification column, so its first row reads back with an empty
    // verification; a version 2 file stored "verified" there.
    QTest::newRow("1 to 3") << 1 << QString();
    QTest::newRow("2 to 3") << 2 << QString("verified");
}

void TestProvisioningRecord::older_file_migrates()
{
    QFETCH(int, version);
    QFETCH(QString, first_verification);
    {
        // The hand-made file goes at _path, whose folders init left uncreated.
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        // A named connection keeps this one apart from any other; its handle lives only inside
        // this block so that removeDatabase below finds no copy still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "older");
        db.setDatabaseName(_path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // A version 2 file differs only by a NOT NULL verification column at the end, so each
        // INSERT gains one value: 'verified' for the first row and '' for the second.
        const QString verification_column = version >= 2 ? ", \"verification\" TEXT NOT NULL" : "";
        const QString first_value = version >= 2 ? ", 'verified'" : "";
        const QString second_value = version >= 2 ? ", ''" : "";
        // Version 1's layout: the same fields without verification and label, with search_text
        // here holding just the lower-cased serial number.
        QStringList statements = {
            "CREATE TABLE schema_version (version INTEGER NOT NULL)",
            "INSERT INTO schema_version (version) VALUES (1)",
            "CREATE TABLE provisioning_record (id INTEGER PRIMARY KEY, \"time\" TEXT NOT NULL, "
            "\"station\" TEXT NOT NULL, \"program\" TEXT NOT NULL, \"operation\" TEXT NOT NULL, "
            "\"batch_id\" TEXT NOT NULL, \"target_number\" INTEGER, \"mac\" TEXT NOT NULL, "
            "\"serial_number\" TEXT NOT NULL, \"model\" TEXT NOT NULL, \"firmware\" TEXT NOT "
            "NULL, \"ip_before\" TEXT NOT NULL, \"ip_target\" TEXT NOT NULL, \"result\" TEXT NOT "
            "NULL, \"detail\" TEXT NOT NULL, \"search_text\" TEXT NOT NULL"
                + verification_column + ")",
            "CREATE INDEX provisioning_record_search ON provisioning_record (\"search_text\")",
            "INSERT INTO provisioning_record VALUES (1, '2026-12-01T08:00:00.000Z', 'bench', "
            "'window', 'batch', 'b1', 1, '02:00:00:00:00:01', 'SN0001', 'BX-16', '1.2.0.15', "
            "'10.10.10.50', '10.10.10.101', 'ok', '', 'sn0001'"
                + first_value + ")",
            "INSERT INTO provisioning_record VALUES (2, '2026-12-01T08:01:00.000Z', 'bench', "
            "'cli', 'single', '', NULL, '02:00:00:00:00:02', 'SN0002', 'BX-16', '1.2.0.15', "
            "'10.10.10.51', '10.10.10.120', 'fail', 'Write failed', 'sn0002'"
                + second_value + ")",
        };
        // A version 2 file gets a second schema_version row rather than an update, so the migrated
        // file is checked with MAX(version) below.
        if (version >= 2)
            statements << "INSERT INTO schema_version (version) VALUES (2)";
        for (const QString &statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase("older");

    RecordRow added = sample_single_row();
    // The added row fills the verification and label fields of versions 2 and 3 and uses the plan
    // operation, so after migration they must be written and read back unchanged.
    added.operation = QLatin1String(RECORD_OPERATION_PLAN);
    added.verification = "old address";
    added.label = "Pole 7, north";
    {
        ProvisioningRecord record(file_location(_path));
        QString error;
        QVERIFY2(record.append(added, &error), qPrintable(error));
    }
    RecordStore store;
    QString error;
    QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
    const auto read = store.rows(&error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->size(), 3);
    QCOMPARE(read->at(0).serial_number, QString("SN0001"));
    QCOMPARE(read->at(0).target_number, 1);
    QCOMPARE(read->at(0).verification, first_verification);
    QCOMPARE(read->at(0).label, QString());
    QCOMPARE(read->at(1).detail, QString("Write failed"));
    // The second row's NULL target number reads back as 0.
    QCOMPARE(read->at(1).target_number, 0);
    QCOMPARE(read->at(2), added);
    QSqlQuery query(store.database());
    QVERIFY(query.exec("SELECT MAX(version) FROM schema_version"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 3);
}

void TestProvisioningRecord::newer_schema_refused()
{
    {
        ProvisioningRecord record(file_location(_path));
        QString error;
        QVERIFY2(record.append(sample_batch_row(1), &error), qPrintable(error));
    }
    {
        RecordStore store;
        QString error;
        QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
        QSqlQuery query(store.database());
        // Raising the stored version one past what this build knows makes the file look written by
        // a newer program.
        QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = %1")
                               .arg(RECORD_SCHEMA_VERSION + 1)));
    }
    ProvisioningRecord record(file_location(_path));
    QString error;
    // append fails instead of writing into a schema it does not know; the error names the file
    // with native separators.
    QVERIFY2(!record.append(sample_batch_row(2), &error), "a newer schema must not be written");
    QVERIFY2(error.contains(QLatin1String("newer version"))
            && error.contains(QDir::toNativeSeparators(_path)),
        qPrintable(error));
    QCOMPARE(record.last_error(), error);
    QCOMPARE(record.unwritten_rows(), QVector<RecordRow> { sample_batch_row(2) });
    QVERIFY2(!record.rows(&error), "nor read");

    RecordStore store;
    QVERIFY2(!store.open(file_location(_path), &error), "a store refuses it too");
    // Reopened with the version this build knows, the row written first is all there is.
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
    {
        // A raw connection skips the version check and shows the refused append left the file as
        // it was: one row, target number 1.
        raw.setDatabaseName(_path);
        QVERIFY(raw.open());
        QSqlQuery query(raw);
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*), MAX(target_number) FROM "
                                          "provisioning_record")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        QCOMPARE(query.value(1).toInt(), 1);
        raw.close();
    }
    // The handle is dropped first; removeDatabase on a connection still referenced would warn that
    // it is in use.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw");
}

void TestProvisioningRecord::appends_from_several_threads()
{
    ProvisioningRecord record(file_location(_path));
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> failures { 0 };
    for (int w = 0; w < THREADS; ++w) {
        // All threads share one ProvisioningRecord; they call the append overload without an error
        // text and count failures in an atomic.
        threads.emplace_back(QThread::create([&record, &failures, w] {
            for (int n = 1; n <= ROWS_PER_THREAD; ++n) {
                if (!record.append(numbered_row(w, n)))
                    ++failures;
            }
        }));
        threads.back()->start();
    }
    // The window's thread appends at the same time.
    for (int n = 1; n <= ROWS_PER_THREAD; ++n) {
        QString error;
        // The test's thread writes as writer 4 (THREADS), so there are five writers in all.
        QVERIFY2(record.append(numbered_row(THREADS, n), &error), qPrintable(error));
    }
    // A bounded wait turns a deadlock into a failure instead of a hang.
    for (auto &thread : threads)
        QVERIFY2(thread->wait(CHILD_BOUND_MS), "a writing thread hangs");
    QCOMPARE(failures.load(), 0);

    QString error;
    const auto rows = record.rows(&error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), (THREADS + 1) * ROWS_PER_THREAD);
    // Every writer's rows are all there, each exactly once, in the order it wrote them.
    QHash<QString, int> last;
    // Rows of different writers may interleave in any way, but each writer's target numbers must
    // appear as 1, 2, 3 with no gap or repeat: if writer-2's rows read 1, 2, 4, the row 4 meets
    // previous 2 and fails.
    for (const RecordRow &row : *rows) {
        const int previous = last.value(row.batch_id, 0);
        QVERIFY2(row.target_number == previous + 1,
            qPrintable(QStringLiteral("%1: %2 after %3")
                           .arg(row.batch_id)
                           .arg(row.target_number)
                           .arg(previous)));
        // mid(7) drops "writer-" to get the writer back, e.g. "writer-3" gives 3, so the whole row
        // can be rebuilt and compared.
        QCOMPARE(row, numbered_row(row.batch_id.mid(7).toInt(), row.target_number));
        last[row.batch_id] = row.target_number;
    }
    QCOMPARE(last.size(), THREADS + 1);
}

void TestProvisioningRecord::kill_leaves_committed_rows()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same executable in its append mode on the test's file; its stderr comes
    // through to the test's, so an append error is visible.
    child.start(QCoreApplication::applicationFilePath(), { QLatin1String(CHILD_FLAG), _path });
    QVERIFY2(child.waitForStarted(CHILD_BOUND_MS), qPrintable(child.errorString()));
    QByteArray out;
    const QByteArray wanted = "committed " + QByteArray::number(CHILD_ROWS_BEFORE_KILL) + '\n';
    QElapsedTimer bound;
    bound.start();
    // Reads until the child has reported 25 rows, stops running, or the bound runs out; a child
    // that ended early makes the check below fail with its last output.
    while (!out.contains(wanted) && bound.elapsed() < CHILD_BOUND_MS
        && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput().replace('\r', QByteArray()); // \r\n on Windows
    }
    QVERIFY2(out.contains(wanted), out.right(200).constData());
    child.kill(); // SIGKILL: no destructor, no close, no checkpoint
    QVERIFY(child.waitForFinished(CHILD_BOUND_MS));
    // CrashExit confirms the child died from the kill rather than ending on its own.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Lines printed between the last read and the kill are collected too.
    out += child.readAllStandardOutput().replace('\r', QByteArray());
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // qstrlen("committed ") is 10, the prefix dropped before parsing the number.
    const int reported = lines.last().mid(qstrlen("committed ")).toInt();
    // Each reported row is one line numbered from 1, so the count of lines must equal the number
    // on the last: with a last line of "committed 27" there are 27 lines.
    QCOMPARE(lines.size(), reported);

    RecordStore store;
    QString error;
    QVERIFY2(store.open(file_location(_path), &error), qPrintable(error));
    // integrity_check answers the single text ok when SQLite finds no damage in the file.
    QCOMPARE(pragma(store.database(), QStringLiteral("integrity_check")), QStringLiteral("ok"));
    const auto rows = store.rows(&error);
    QVERIFY2(rows, qPrintable(error));
    // Every reported row is there; at most one more, committed but killed before it was
    // reported; nothing half-written.
    QVERIFY2(rows->size() == reported || rows->size() == reported + 1,
        qPrintable(QStringLiteral("%1 rows stored, %2 reported").arg(rows->size()).arg(reported)));
    // Stored rows must run 1, 2, 3 in append order, each equal to the row the child built for that
    // number.
    for (int i = 0; i < rows->size(); ++i)
        QCOMPARE((*rows)[i], sample_batch_row(i + 1));
}

void TestProvisioningRecord::location_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<RecordLocation::Kind>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("shown");

    // Relative paths are expected to resolve against the current directory.
    const QString here = QDir::currentPath();
    // File rows leave the server fields empty with port -1; location_text checks those fields only
    // for Postgres rows, and the shown text is the absolute path with native separators.
    QTest::newRow("absolute path")
        << "/var/lib/ipconfig/r.sqlite" << RecordLocation::SqliteFile << ""
        << ""
        << "" << -1 << ""
        << ""
        << QDir::toNativeSeparators(QFileInfo("/var/lib/ipconfig/r.sqlite").absoluteFilePath());
    QTest::newRow("relative path") << "r.sqlite" << RecordLocation::SqliteFile << ""
                                   << ""
                                   << "" << -1 << ""
                                   << "" << QDir::toNativeSeparators(here + "/r.sqlite");
    QTest::newRow("url") << "postgresql://rec@db.example:5433/prov" << RecordLocation::Postgres
                         << "rec"
                         << ""
                         << "db.example" << 5433 << "prov"
                         << ""
                         << "postgresql://rec@db.example:5433/prov";
    QTest::newRow("postgres scheme, no port")
        << "postgres://rec@10.0.0.5/prov" << RecordLocation::Postgres << "rec"
        << ""
        << "10.0.0.5" << -1 << "prov"
        << ""
        << "postgresql://rec@10.0.0.5/prov";
    // %40 decodes to @, so the password is s3cr@t; the shown text leaves the password out
    // entirely.
    QTest::newRow("password not shown")
        << "postgresql://rec:s3cr%40t@db:5432/prov" << RecordLocation::Postgres << "rec"
        << "s3cr@t"
        << "db" << 5432 << "prov"
        << ""
        << "postgresql://rec@db:5432/prov";
    // A percent-encoded host decodes to a socket folder, yet the shown text keeps it encoded.
    QTest::newRow("socket directory")
        << "postgresql://rec@%2Frun%2Fpostgresql:5432/prov" << RecordLocation::Postgres << "rec"
        << ""
        << "/run/postgresql" << 5432 << "prov"
        << ""
        << "postgresql://rec@%2Frun%2Fpostgresql:5432/prov";
    // The brackets come off the IPv6 host, and the query parameters become space-separated
    // key=value options while the shown text keeps the query as written.
    QTest::newRow("IPv6 and options")
        << "postgresql://rec@[::1]:5432/prov?sslmode=require&application_name=ipconfig"
        << RecordLocation::Postgres << "rec"
        << ""
        << "::1" << 5432 << "prov"
        << "sslmode=require application_name=ipconfig"
        << "postgresql://rec@[::1]:5432/prov?sslmode=require&application_name=ipconfig";
}

void TestProvisioningRecord::location_text()
{
    QFETCH(QString, text);
    QFETCH(RecordLocation::Kind, kind);
    QString error;
    const std::optional<RecordLocation> location = parse_record_location(text, &error);
    QVERIFY2(location, qPrintable(error));
    QCOMPARE(location->kind, kind);
    if (kind == RecordLocation::Postgres) {
        // QTEST compares against the column of that name in the current data row.
        QTEST(location->user, "user");
        QTEST(location->password, "password");
        QTEST(location->host, "host");
        QTEST(location->port, "port");
        QTEST(location->database, "database");
        QTEST(location->options, "options");
    }
    QTEST(location->display_text(), "shown");
    QFETCH(QString, password);
    // Only the password row has a password, so the fixed redacted text below matches that row:
    // there the password is replaced by *** rather than dropped.
    if (!password.isEmpty()) {
        QVERIFY(!location->display_text().contains(password));
        QCOMPARE(redact_location_text(text), QStringLiteral("postgresql://rec:***@db:5432/prov"));
    }
}

void TestProvisioningRecord::location_text_refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    // Each row names a word the error must contain; rows carrying hunter2 also show that the error
    // never echoes the password.
    QTest::newRow("empty") << "  "
                           << "empty";
    QTest::newRow("folder") << "/tmp"
                            << "folder";
    // 99999 is past the largest TCP port, 65535.
    QTest::newRow("bad port") << "postgresql://rec:hunter2@db:99999/prov"
                              << "port";
    QTest::newRow("junk after host") << "postgresql://rec:hunter2@db:5432x"
                                     << "form";
    QTest::newRow("password parameter") << "postgresql://rec@db/prov?password=hunter2"
                                        << "PGPASSWORD";
    // %20 decodes to a space in the option's value, which is refused.
    QTest::newRow("parameter with a space") << "postgresql://rec:hunter2@db/prov?sslmode=a%20b"
                                            << "sslmode";
}

void TestProvisioningRecord::location_text_refused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!parse_record_location(text, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
}

void TestProvisioningRecord::default_location()
{
    // Test mode sends standard locations to a test-only folder; the folder is removed first so the
    // append below has to create it.
    QStandardPaths::setTestModeEnabled(true); // not the real home's data folder
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const RecordLocation location = default_record_location();
    QCOMPARE(location.kind, RecordLocation::SqliteFile);
    QCOMPARE(location.path, folder + QStringLiteral("/record.sqlite"));
    QDir(folder).removeRecursively();
    {
        ProvisioningRecord record(location);
        QString error;
        QVERIFY2(record.append(sample_single_row(), &error), qPrintable(error));
    }
    QVERIFY2(QFileInfo::exists(location.path), "the folder is made and the file created");
    QDir(folder).removeRecursively();
}

// A hand-written main lets the child mode run before any test object exists; otherwise QTest runs
// the tests with the given arguments.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], CHILD_FLAG) == 0)
        return append_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestProvisioningRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_provisioning_record.moc"
