#pragma once

// Where the provisioning record is kept: an SQLite file on this machine, or a table in a
// PostgreSQL database shared by several stations.

#include <QString>

#include <optional>

struct RecordLocation
{
    enum Kind { SqliteFile, Postgres };
    Kind kind = SqliteFile;

    QString path; // SqliteFile: absolute path of the database file

    // Postgres: what the URL names; empty texts and port -1 leave the choice to libpq.
    QString user;
    QString password; // only when the URL carries one; never shown (display_text)
    QString host; // a name, an address, or a socket directory (begins with '/')
    int port = -1;
    QString database;
    QString options; // libpq connection parameters from the URL's query, "key=value key=value"

    // The path, or the URL without its password: what messages and titles show.
    QString display_text() const;
};

// AppDataLocation + "/record.sqlite"; the folder is made when the record opens.
RecordLocation default_record_location();

// The text given with --record: a file path, or postgresql://user@host:port/dbname
// (postgres:// too; a socket directory as the host is percent-encoded, %2Frun%2Fpostgresql;
// libpq parameters such as sslmode may follow as ?key=value&...). Without a password in
// the URL libpq takes it from PGPASSWORD or ~/.pgpass. On failure *error says why without
// quoting any password.
std::optional<RecordLocation> parse_record_location(const QString &text, QString *error);

// The text with the password of a postgresql:// URL replaced by "***": for any message
// that quotes what was typed.
QString redact_location_text(const QString &text);
