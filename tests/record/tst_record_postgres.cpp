// The record in PostgreSQL, against a real server the test starts for itself
// (postgres_server.h): the same rows from two stations in one table, the password taken
// from where libpq looks for it and never shown, and a server that goes away and comes
// back: the append fails promptly, keeps the row, and the next append writes both.
#include "postgres_server.h"
#include "record/provisioning_record.h"
#include "record/record_store.h"
#include "record_rows.h"

#include <QSqlQuery>
#include <QUrl>
#include <QtTest>

namespace {
// Every failure here is a refused connection or a closed socket, answered at once; only
// a hang reaches this.
constexpr qint64 FAILED_APPEND_BOUND_MS = 10000;
// libpq reads the path of its password file from this variable; init points it at a path that does
// not exist, so no password file on the machine can supply a password unless a case writes one.
const char PASSFILE_VARIABLE[] = "PGPASSFILE";
// libpq takes a password from this variable when the URL has none; it is unset before and after
// each case so one case's password cannot carry over into the next.
const char PASSWORD_VARIABLE[] = "PGPASSWORD";
// Index of the serial number among the columns of a RecordStore view row; column 1 is read as the
// station.
constexpr int SERIAL_COLUMN = 7;

// The nth sample batch row, given the station's name and a batch id of "batch-" plus that name, so
// each station's rows carry their own batch.
RecordRow station_row(const QString &station, int n)
{
    RecordRow row = sample_batch_row(n, QStringLiteral("batch-") + station);
    row.station = station;
    return row;
}
} // namespace

// Every case uses the one server that initTestCase starts. init restarts it if a case left it
// stopped and empties the table, so no case sees another's rows.
class TestRecordPostgres : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void two_stations_one_table();
    void password_sources_data();
    void password_sources();
    void server_gone_and_back();
    void version_1_table_migrates();

private:
    // The server's URL, with the password in it when asked.
    QString _url(bool with_password = false) const;
    // A URL the test builds itself must parse, so a refusal ends the whole run with qFatal rather
    // than failing one case.
    RecordLocation _location(bool with_password = false) const;
    // Opens the store with the password in the URL, so emptying the table works whichever password
    // variables are set.
    void _clear_table();

    PostgresServer _server;
};

void TestRecordPostgres::initTestCase()
{
    QString skip;
    QString error;
    // make_cluster reports either a reason to skip or an error; a non-empty skip reason turns the
    // run into a skip instead of a failure.
    if (!_server.make_cluster(&skip, &error)) {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        QFAIL(qPrintable(error));
    }
    QVERIFY2(_server.start(&error), qPrintable(error));
}

void TestRecordPostgres::init()
{
    // A case that stops the server and fails before restarting it would leave it down for every
    // later case.
    if (!_server.running()) {
        QString error;
        QVERIFY2(_server.start(&error), qPrintable(error));
    }
    // Each case says where the password comes from.
    qunsetenv(PASSWORD_VARIABLE);
    // With no password file and no PGPASSWORD, only the source a case sets up itself can supply
    // the password.
    qputenv(PASSFILE_VARIABLE, "/nonexistent");
    _clear_table();
}

void TestRecordPostgres::cleanup()
{
    qunsetenv(PASSWORD_VARIABLE);
    qunsetenv(PASSFILE_VARIABLE);
}

// The host is the socket directory, percent-encoded so its slashes survive inside the URL. The
// user part is USER alone, or USER:PASSWORD when with_password is true.
QString TestRecordPostgres::_url(bool with_password) const
{
    // One arg() call: the encoded socket directory holds "%2F", which a second call
    // would take for a place marker.
    // The tool gives a server 2 s to accept; on a loaded machine (the sanitizer pass, two
    // cores) this test's server may take longer, and these cases are not about the wait.
    return QStringLiteral("postgresql://%1%2@%3:%4/%5?connect_timeout=20")
        .arg(QLatin1String(PostgresServer::USER),
            with_password ? QLatin1Char(':') + QLatin1String(PostgresServer::PASSWORD) : QString(),
            QString::fromUtf8(QUrl::toPercentEncoding(_server.socket_dir())),
            QString::number(PostgresServer::PORT), QLatin1String(PostgresServer::DATABASE));
}

RecordLocation TestRecordPostgres::_location(bool with_password) const
{
    QString error;
    const std::optional<RecordLocation> location
        = parse_record_location(_url(with_password), &error);
    if (!location)
        qFatal("the test's own URL is refused: %s", qPrintable(error));
    return *location;
}

void TestRecordPostgres::_clear_table()
{
    RecordStore store;
    QString error;
    QVERIFY2(store.open(_location(true), &error), qPrintable(error));
    QSqlQuery query(store.database());
    QVERIFY(query.exec(QStringLiteral("DELETE FROM provisioning_record")));
}

void TestRecordPostgres::two_stations_one_table()
{
    // The locations below carry no password, so PGPASSWORD is what lets them in.
    qputenv(PASSWORD_VARIABLE, PostgresServer::PASSWORD);
    QVector<RecordRow> expected;
    {
        // Two records on one location act as two stations sharing the table; appends alternate a
        // then b, so expected holds the rows interleaved.
        ProvisioningRecord a(_location());
        ProvisioningRecord b(_location());
        for (int n = 1; n <= 5; ++n) {
            for (ProvisioningRecord *record : { &a, &b }) {
                const RecordRow row = station_row(
                    record == &a ? QStringLiteral("station-a") : QStringLiteral("station-b 编号"),
                    n);
                QString error;
                QVERIFY2(record->append(row, &error), qPrintable(error));
                expected.append(row);
            }
        }
        const RecordRow single = sample_single_row();
        QString error;
        QVERIFY2(a.append(single, &error), qPrintable(error));
        expected.append(single);
        // Reading through b returns a's rows as well, in the order they were appended.
        const auto rows = b.rows(&error);
        QVERIFY2(rows, qPrintable(error));
        QCOMPARE(*rows, expected);
    }
    // The store opens only after the block has ended both records' lifetimes.
    RecordStore store;
    QString error;
    QVERIFY2(store.open(_location(), &error), qPrintable(error));
    QSqlQuery query(store.database());
    QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), RECORD_SCHEMA_VERSION);
    QVERIFY2(!query.next(), "one version row");
    // The expected count of 1 is the single row appended through a, stored without a target
    // number.
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM provisioning_record WHERE "
                                      "target_number IS NULL")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // Newest first, matched in any case; looked up through the index when few rows match.
    const struct
    {
        const char *filter;
        int shown;
        const char *station;
        const char *serial;
    } cases[] = {
        { "SN-0000", 10, "station-b 编号", "SN-00005" },
        { "sn-00003", 2, "station-b 编号", "SN-00003" },
        { "aa:bb", 1, "desk", "=HYPERLINK(\"http://x\")" },
    };
    // Tracing the cases: "SN-0000" matches all ten batch rows, newest first, so station-b's fifth;
    // "sn-00003" matches each station's third, and b's came later; "aa:bb" matches only the single
    // row.
    for (const auto &c : cases) {
        auto view = store.view(QString::fromUtf8(c.filter), &error);
        QVERIFY2(view, qPrintable(error));
        // total counts the whole table, 11 rows here, whatever the filter; shown counts only the
        // matches.
        QCOMPARE(view->total, expected.size());
        QCOMPARE(view->shown, c.shown);
        // The first row of the view is the newest match.
        QVERIFY(view->rows.next());
        QCOMPARE(view->rows.value(1).toString(), QString::fromUtf8(c.station));
        QCOMPARE(view->rows.value(SERIAL_COLUMN).toString(), QString::fromUtf8(c.serial));
    }
}

void TestRecordPostgres::password_sources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("works");
    // The two failing rows cover a wrong password and no password at all.
    QTest::newRow("PGPASSWORD") << "PGPASSWORD" << true;
    QTest::newRow("password file (~/.pgpass, named by PGPASSFILE)") << "file" << true;
    QTest::newRow("in the URL") << "url" << true;
    QTest::newRow("wrong in the URL") << "wrong url" << false;
    QTest::newRow("none") << "none" << false;
}

void TestRecordPostgres::password_sources()
{
    QFETCH(QString, source);
    QFETCH(bool, works);
    // The temporary directory holds the password file and removes it when the case ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString url = _url();
    // The text that must never appear in a location's display text or an error; the "wrong url"
    // case swaps in the wrong password.
    QString password = QLatin1String(PostgresServer::PASSWORD);
    if (source == QLatin1String("PGPASSWORD")) {
        qputenv(PASSWORD_VARIABLE, PostgresServer::PASSWORD);
    } else if (source == QLatin1String("file")) {
        // host:port:database:user:password; libpq ignores a file others may read.
        QFile file(dir.filePath(QStringLiteral("pgpass")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The host field is the socket directory, the same host the URL names, and the database
        // field is a wildcard.
        file.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(_server.socket_dir(), QString::number(PostgresServer::PORT),
                           QLatin1String(PostgresServer::USER), password)
                       .toLocal8Bit());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // encodeName gives the path in the file system's encoding, which is what the environment
        // variable must hold.
        qputenv(PASSFILE_VARIABLE, QFile::encodeName(file.fileName()));
    } else if (source == QLatin1String("url")) {
        url = _url(true);
    } else if (source == QLatin1String("wrong url")) {
        password = QStringLiteral("not-the-password-42");
        // Puts a password the server refuses between the user name and the host.
        url.replace(QStringLiteral("recorder@"), QStringLiteral("recorder:") + password + "@");
    }
    QString error;
    const auto location = parse_record_location(url, &error);
    QVERIFY2(location, qPrintable(error));
    // Even when the URL carries a password, the text shown for the location must not include it.
    QVERIFY2(!location->display_text().contains(password), qPrintable(location->display_text()));

    ProvisioningRecord record(*location);
    const bool written = record.append(sample_single_row(), &error);
    QVERIFY2(written == works, qPrintable(error));
    if (!works) {
        // The two messages cover a refused password and a login that found no password anywhere.
        QVERIFY2(error.contains(QLatin1String("password authentication failed"))
                || error.contains(QLatin1String("no password")),
            qPrintable(error));
        QVERIFY2(!error.contains(password), qPrintable(error));
        // A failed append keeps its row for a later attempt instead of dropping it.
        QCOMPARE(record.unwritten_rows().size(), 1);
    }
}

void TestRecordPostgres::server_gone_and_back()
{
    const RecordRow first = station_row(QStringLiteral("a"), 1);
    const RecordRow kept = station_row(QStringLiteral("a"), 2);
    const RecordRow last = station_row(QStringLiteral("a"), 3);
    // The password is in the URL, so reconnecting after the restart does not depend on the
    // environment.
    ProvisioningRecord record(_location(true));
    QString error;
    QVERIFY2(record.append(first, &error), qPrintable(error));

    _server.stop();
    QElapsedTimer took;
    took.start();
    QVERIFY2(!record.append(kept, &error), "no server, nothing written");
    QVERIFY2(took.elapsed() < FAILED_APPEND_BOUND_MS, "a failed append returns promptly");
    // The error names the location by its display text and says how many rows are being kept.
    QVERIFY2(error.contains(QLatin1String("cannot connect to")) && error.contains("1 row kept"),
        qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String(PostgresServer::PASSWORD)), qPrintable(error));
    QVERIFY2(error.contains(_location().display_text()), qPrintable(error));
    QCOMPARE(record.unwritten_rows(), QVector<RecordRow> { kept });

    QVERIFY2(_server.start(&error), qPrintable(error));
    // This append writes the kept row before last, which the order first, kept, last below
    // confirms.
    QVERIFY2(record.append(last, &error), qPrintable(error));
    QVERIFY(record.unwritten_rows().isEmpty());
    const auto rows = record.rows(&error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(*rows, (QVector<RecordRow> { first, kept, last }));
}

// A table as the first schema made it: opening it adds the verification and label columns
// and keeps every row.
void TestRecordPostgres::version_1_table_migrates()
{
    qputenv(PASSWORD_VARIABLE, PostgresServer::PASSWORD);
    {
        RecordStore store;
        QString error;
        // Opening creates the current schema; the statements then replace it with the version-1
        // table and version number.
        QVERIFY2(store.open(_location(), &error), qPrintable(error));
        QSqlQuery q(store.database());
        // The version-1 table has no verification or label columns and holds one row.
        const QStringList statements = {
            "DROP TABLE provisioning_record",
            "DELETE FROM schema_version",
            "INSERT INTO schema_version (version) VALUES (1)",
            "CREATE TABLE provisioning_record (id BIGINT GENERATED BY DEFAULT AS IDENTITY "
            "PRIMARY KEY, \"time\" TEXT NOT NULL, \"station\" TEXT NOT NULL, \"program\" TEXT "
            "NOT NULL, \"operation\" TEXT NOT NULL, \"batch_id\" TEXT NOT NULL, "
            "\"target_number\" INTEGER, \"mac\" TEXT NOT NULL, \"serial_number\" TEXT NOT NULL, "
            "\"model\" TEXT NOT NULL, \"firmware\" TEXT NOT NULL, \"ip_before\" TEXT NOT NULL, "
            "\"ip_target\" TEXT NOT NULL, \"result\" TEXT NOT NULL, \"detail\" TEXT NOT NULL, "
            "\"search_text\" TEXT NOT NULL)",
            "INSERT INTO provisioning_record (\"time\", \"station\", \"program\", "
            "\"operation\", \"batch_id\", \"target_number\", \"mac\", \"serial_number\", "
            "\"model\", \"firmware\", \"ip_before\", \"ip_target\", \"result\", \"detail\", "
            "\"search_text\") VALUES ('2026-12-01T08:00:00.000Z', 'bench', 'window', 'batch', "
            "'b1', 1, '02:00:00:00:00:01', 'SN0001', 'BX-16', '1.2.0.15', '10.10.10.50', "
            "'10.10.10.101', 'ok', '', 'sn0001')",
        };
        for (const QString &statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(statement));
    }
    // Setting the two newer fields checks that they are stored once the table has migrated.
    RecordRow added = sample_single_row();
    added.verification = QStringLiteral("verified");
    added.label = QStringLiteral("Pole 3");
    // This record opens the version-1 table, so the migration runs here, before the append.
    ProvisioningRecord record(_location());
    QString error;
    QVERIFY2(record.append(added, &error), qPrintable(error));
    const auto rows = record.rows(&error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(rows->size(), 2);
    QCOMPARE(rows->at(0).serial_number, QString("SN0001"));
    // The row from before the migration comes back with both new fields empty.
    QCOMPARE(rows->at(0).verification, QString());
    QCOMPARE(rows->at(0).label, QString());
    QCOMPARE(rows->at(1), added);
}

// No window is shown, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestRecordPostgres)
#include "tst_record_postgres.moc"
