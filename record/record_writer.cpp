#include "record/record_writer.h"

#include <QMutexLocker>

RecordWriter::RecordWriter(const RecordLocation &location)
    : _location(location)
{ }

void RecordWriter::open()
{
    QString error;
    _open(&error);
}

bool RecordWriter::append(const RecordRow &row, QString *error)
{
    {
        QMutexLocker locker(&_lock);
        _unwritten.append(row);
    }
    const bool was_open = _store.is_open();
    if ((was_open || _open(error)) && _write_kept(error))
        return true;
    // A server connection that was open may have gone with a restart of the server: one
    // more try on a new connection. (An SQLite file has no connection to lose.)
    if (was_open && _location.kind == RecordLocation::Postgres) {
        _store.close();
        if (_open(error) && _write_kept(error))
            return true;
    }
    // Opened afresh next time: a file opened read-only stays so, a broken link stays broken.
    _store.close();
    return false;
}

void RecordWriter::close()
{
    _store.close();
}

QString RecordWriter::last_error() const
{
    QMutexLocker locker(&_lock);
    return _last_error;
}

QVector<RecordRow> RecordWriter::unwritten_rows() const
{
    QMutexLocker locker(&_lock);
    return _unwritten;
}

bool RecordWriter::_open(QString *error)
{
    QString why;
    if (_store.open(_location, &why))
        return true;
    _failed(why, error);
    return false;
}

bool RecordWriter::_write_kept(QString *error)
{
    bool any = false;
    for (;;) {
        RecordRow row;
        {
            QMutexLocker locker(&_lock);
            if (_unwritten.isEmpty()) {
                _last_error.clear();
                break;
            }
            row = _unwritten.first();
        }
        QString why;
        if (!_store.insert(row, &why)) {
            if (any)
                Q_EMIT written();
            _failed(why, error);
            return false;
        }
        any = true;
        QMutexLocker locker(&_lock);
        _unwritten.removeFirst();
    }
    if (any)
        Q_EMIT written();
    return true;
}

void RecordWriter::_failed(const QString &why, QString *error)
{
    QMutexLocker locker(&_lock);
    const int kept = _unwritten.size();
    _last_error = kept == 0
        ? why
        : QStringLiteral("%1; %2 kept in memory until the next write")
              .arg(why, kept == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(kept));
    if (error)
        *error = _last_error;
}
