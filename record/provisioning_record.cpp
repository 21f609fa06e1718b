#include "record/provisioning_record.h"

#include "record/record_store.h"
#include "record/record_writer.h"

ProvisioningRecord::ProvisioningRecord(const RecordLocation &location, QObject *parent)
    : QObject(parent)
    , _location(location)
    , _writer(new RecordWriter(location))
{
    register_record_metatypes();
    _thread.setObjectName(QStringLiteral("provisioning record"));
    _writer->moveToThread(&_thread);
    connect(_writer, &RecordWriter::written, this, &ProvisioningRecord::written);
    _thread.start();
    // Queued: the first append waits behind it in the writer's queue.
    QMetaObject::invokeMethod(_writer, [writer = _writer] { writer->open(); });
}

ProvisioningRecord::~ProvisioningRecord()
{
    // The connection belongs to the writer's thread: closed there, then the thread ends.
    QMetaObject::invokeMethod(
        _writer, [writer = _writer] { writer->close(); }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
    delete _writer;
}

bool ProvisioningRecord::append(const RecordRow &row, QString *error)
{
    // A blocking call from the writer's own thread would wait for itself.
    Q_ASSERT(QThread::currentThread() != &_thread);
    bool ok = false;
    QString why;
    QMetaObject::invokeMethod(
        _writer, [&] { ok = _writer->append(row, &why); }, Qt::BlockingQueuedConnection);
    if (!ok && error)
        *error = why;
    return ok;
}

QString ProvisioningRecord::last_error() const
{
    return _writer->last_error();
}

QVector<RecordRow> ProvisioningRecord::unwritten_rows() const
{
    return _writer->unwritten_rows();
}

std::optional<QVector<RecordRow>> ProvisioningRecord::rows(QString *error) const
{
    RecordStore reader;
    if (!reader.open(_location, error))
        return std::nullopt;
    return reader.rows(error);
}
