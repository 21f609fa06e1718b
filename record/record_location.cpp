#include "record/record_location.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {
const QString DEFAULT_FILE_NAME = QStringLiteral("record.sqlite");
const QString SHOWN_PASSWORD = QStringLiteral("***");

// The URL's scheme, as libpq accepts it; the rest follows the authority rules libpq uses.
int scheme_length(const QString &text)
{
    for (const char *scheme : { "postgresql://", "postgres://" }) {
        if (text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return int(qstrlen(scheme));
    }
    return 0;
}

// Like libpq: user information runs up to an '@' met before the first '/'.
int userinfo_end(const QString &text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('@'))
            return i;
        if (text[i] == QLatin1Char('/'))
            break;
    }
    return -1;
}

QString decoded(const QString &part)
{
    // Decodes the percent escapes as UTF-8 bytes, so %C3%A9 becomes one character and
    // %2Frun%2Fpostgresql becomes /run/postgresql.
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A connection parameter is appended to libpq's connection text as it is, so only plain
// keys and values without spaces or quotes may pass; anything naming a password stays out.
const QRegularExpression OPTION_KEY(QStringLiteral("^[a-z_]+$"));
const QRegularExpression OPTION_VALUE(QStringLiteral("^[A-Za-z0-9._/:+-]+$"));

std::optional<RecordLocation> parse_url(const QString &text, int start, QString *error)
{
    // Every failure message is prefixed with "Record location", which makes it a whole sentence
    // such as "Record location has no valid port after the host (1 to 65535)".
    const auto fail = [error](const QString &why) -> std::optional<RecordLocation> {
        if (error)
            *error = QStringLiteral("Record location %1").arg(why);
        return std::nullopt;
    };
    RecordLocation out;
    out.kind = RecordLocation::Postgres;
    int pos = start;
    const int at = userinfo_end(text, pos);
    if (at >= 0) {
        const QString userinfo = text.mid(pos, at - pos);
        // The split is at the first colon only, so in u:a:b the user is u and the password is a:b.
        const int colon = userinfo.indexOf(QLatin1Char(':'));
        out.user = decoded(colon < 0 ? userinfo : userinfo.left(colon));
        if (colon >= 0)
            out.password = decoded(userinfo.mid(colon + 1));
        pos = at + 1;
    }
    // Host: [v6 address] or up to ':', '/' or '?'.
    if (pos < text.size() && text[pos] == QLatin1Char('[')) {
        const int close = text.indexOf(QLatin1Char(']'), pos);
        if (close < 0)
            return fail(QStringLiteral("has an unclosed '[' in its host"));
        out.host = text.mid(pos + 1, close - pos - 1);
        pos = close + 1;
    } else {
        int end = pos;
        while (end < text.size() && !QStringLiteral(":/?").contains(text[end]))
            ++end;
        out.host = decoded(text.mid(pos, end - pos));
        pos = end;
    }
    if (pos < text.size() && text[pos] == QLatin1Char(':')) {
        int end = pos + 1;
        // Only digits count as the port. ":5432/db" gives 5432; ":/db" leaves an empty text, which
        // toInt rejects; ":70000" fails the range check.
        while (end < text.size() && text[end].isDigit())
            ++end;
        bool ok = false;
        const int port = text.mid(pos + 1, end - pos - 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("has no valid port after the host (1 to 65535)"));
        out.port = port;
        pos = end;
    }
    // The database name runs from just after the '/' up to the '?' or the end, so "/" alone gives
    // an empty name.
    if (pos < text.size() && text[pos] == QLatin1Char('/')) {
        const int query = text.indexOf(QLatin1Char('?'), pos);
        const int end = query < 0 ? text.size() : query;
        out.database = decoded(text.mid(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < text.size() && text[pos] == QLatin1Char('?')) {
        QStringList options;
        // Example: ?sslmode=require&connect_timeout=10 gives options "sslmode=require
        // connect_timeout=10", which is libpq's space-separated form.
        for (const QString &pair : text.mid(pos + 1).split(QLatin1Char('&'))) {
            const int eq = pair.indexOf(QLatin1Char('='));
            // When there is no '=', eq is -1; qMax keeps left() at 0, and the eq <= 0 check below
            // rejects the pair, just as it rejects an empty key such as "=x".
            const QString key = decoded(pair.left(qMax(eq, 0)));
            const QString value = decoded(pair.mid(eq + 1));
            if (eq <= 0 || !OPTION_KEY.match(key).hasMatch())
                return fail(QStringLiteral("has a parameter that is not key=value"));
            if (key.contains(QLatin1String("password")))
                return fail(QStringLiteral("names a password in a parameter: use PGPASSWORD or "
                                           "~/.pgpass"));
            if (!OPTION_VALUE.match(value).hasMatch())
                return fail(QStringLiteral("parameter %1 has a value with characters it may "
                                           "not hold")
                                .arg(key));
            options.append(key + QLatin1Char('=') + value);
        }
        out.options = options.join(QLatin1Char(' '));
        pos = text.size();
    }
    // Whatever is left at this point did not fit the grammar, for example the x in [::1]x.
    if (pos != text.size())
        return fail(QStringLiteral("is not of the form postgresql://user@host:port/dbname"));
    return out;
}
} // namespace

QString RecordLocation::display_text() const
{
    // A file location shows only its path, written with the platform's separators.
    if (kind == SqliteFile)
        return QDir::toNativeSeparators(path);
    QString out = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        out += QString::fromUtf8(QUrl::toPercentEncoding(user)) + QLatin1Char('@');
    // A host containing a colon is taken to be an IPv6 address and is put back in brackets, so a
    // reparse reads it as a host and not as host plus port.
    if (host.contains(QLatin1Char(':')))
        out += QLatin1Char('[') + host + QLatin1Char(']');
    else
        out += QString::fromUtf8(QUrl::toPercentEncoding(host));
    // A port of -1 means none was given, so no ":port" is written.
    if (port >= 0)
        out += QLatin1Char(':') + QString::number(port);
    out += QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(database));
    // The spaces stored in options turn back into '&', which gives the URL query form that
    // parse_url accepts.
    if (!options.isEmpty())
        out += QLatin1Char('?') + QString(options).replace(QLatin1Char(' '), QLatin1Char('&'));
    return out;
}

RecordLocation default_record_location()
{
    RecordLocation out;
    out.path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + DEFAULT_FILE_NAME;
    return out;
}

std::optional<RecordLocation> parse_record_location(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    if (const int start = scheme_length(trimmed))
        return parse_url(trimmed, start, error);
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("Record location is empty: give a file path or a "
                                    "postgresql:// URL");
        return std::nullopt;
    }
    // A relative path is resolved against the current directory by absoluteFilePath; a path that
    // does not exist yet is accepted.
    const QFileInfo file(trimmed);
    if (file.isDir()) {
        if (error)
            *error = QStringLiteral("Record location %1 is a folder, not a file")
                         .arg(QDir::toNativeSeparators(file.absoluteFilePath()));
        return std::nullopt;
    }
    RecordLocation out;
    out.path = file.absoluteFilePath();
    return out;
}

QString redact_location_text(const QString &text)
{
    int lead = 0;
    while (lead < text.size() && text[lead].isSpace())
        ++lead;
    const int start = scheme_length(text.mid(lead));
    if (!start)
        return text;
    const int from = lead + start;
    const int at = userinfo_end(text, from);
    const int colon = text.indexOf(QLatin1Char(':'), from);
    // The text comes back unchanged when there is no userinfo, or when the userinfo has no colon
    // before its '@', since then it carries no password.
    if (at < 0 || colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + SHOWN_PASSWORD + text.mid(at);
}
