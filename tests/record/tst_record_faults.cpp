// A record that cannot be written: the append fails at once with the reason, the row is
// kept in memory, and once the fault is gone the next append writes the kept row and its
// own, in order. The faults are real: a full file system (a small tmpfs) and a read-only
// one. Mounting needs a mount namespace of the test's own, so main() re-runs the test in
// one (`unshare -rm`, no real root needed); where the system allows none, these cases
// are skipped with the reason.
#include "record/provisioning_record.h"
#include "record/record_store.h"
#include "record_rows.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// Set in the environment once the test runs in its own namespace, or to why it cannot.
const char NAMESPACE_VARIABLE[] = "RECORD_FAULTS_NAMESPACE";
const char IN_NAMESPACE[] = "yes";
// Room for the database, its log and its shared-memory index, not for much more.
const char TMPFS_OPTIONS[] = "size=1m,mode=0700";
// A failed append must come back promptly, not after a long retry; only a hang reaches this.
constexpr qint64 FAILED_APPEND_BOUND_MS = 5000;

enum class Fault { FullDisk, ReadOnlyFileSystem };

RecordLocation file_location(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

bool in_namespace()
{
    return qgetenv(NAMESPACE_VARIABLE) == IN_NAMESPACE;
}

// Fills the file system with one file until it is full.
bool fill(const QString &path, QString *why)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly)) {
        *why = filler.errorString();
        return false;
    }
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
    return true;
}
} // namespace

Q_DECLARE_METATYPE(Fault)

class TestRecordFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void fault_kept_then_written_data();
    void fault_kept_then_written();

private:
    bool _mount(unsigned long flags, QString *why);

    std::unique_ptr<QTemporaryDir> _dir;
    bool _mounted = false;
};

void TestRecordFaults::initTestCase()
{
    if (!in_namespace())
        QSKIP(qPrintable(QStringLiteral("no mount namespace for a small tmpfs: %1")
                             .arg(QString::fromLocal8Bit(qgetenv(NAMESPACE_VARIABLE)))));
}

void TestRecordFaults::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(_dir->isValid(), qPrintable(_dir->errorString()));
    QString why;
    QVERIFY2(_mount(0, &why), qPrintable(why));
    _mounted = true;
}

void TestRecordFaults::cleanup()
{
    if (_mounted)
        ::umount2(QFile::encodeName(_dir->path()).constData(), MNT_DETACH);
    _mounted = false;
    _dir.reset();
}

bool TestRecordFaults::_mount(unsigned long flags, QString *why)
{
    const QByteArray target = QFile::encodeName(_dir->path());
    if (::mount("tmpfs", target.constData(), "tmpfs", flags, TMPFS_OPTIONS) != 0) {
        *why = QStringLiteral("mount tmpfs on %1: %2")
                   .arg(_dir->path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void TestRecordFaults::fault_kept_then_written_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << Fault::FullDisk << "full";
    QTest::newRow("read-only file system") << Fault::ReadOnlyFileSystem << "not writable";
}

void TestRecordFaults::fault_kept_then_written()
{
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    const QString path = _dir->filePath(QStringLiteral("record.sqlite"));
    const QString filler = _dir->filePath(QStringLiteral("filler"));
    const RecordRow first = sample_batch_row(1);
    const RecordRow kept = sample_batch_row(2);
    const RecordRow last = sample_not_found_row(3);
    QString error;
    QString why;

    auto record = std::make_unique<ProvisioningRecord>(file_location(path));
    QVERIFY2(record->append(first, &error), qPrintable(error));
    if (fault == Fault::FullDisk) {
        QVERIFY2(fill(filler, &why), qPrintable(why));
    } else {
        // A file system cannot turn read-only under a file open for writing: the record
        // closes, and one made afterwards meets the fault when it opens the file.
        record.reset();
        QVERIFY2(_mount(MS_REMOUNT | MS_RDONLY, &why), qPrintable(why));
        record = std::make_unique<ProvisioningRecord>(file_location(path));
    }

    QElapsedTimer took;
    took.start();
    QVERIFY2(!record->append(kept, &error), "the append cannot have been written");
    QVERIFY2(took.elapsed() < FAILED_APPEND_BOUND_MS, "a failed append returns promptly");
    QVERIFY2(error.contains(reason) && error.contains(path) && error.contains("1 row kept"),
        qPrintable(error));
    QCOMPARE(record->last_error(), error);
    QCOMPARE(record->unwritten_rows(), QVector<RecordRow> { kept });

    if (fault == Fault::FullDisk)
        QVERIFY(QFile::remove(filler));
    else
        QVERIFY2(_mount(MS_REMOUNT, &why), qPrintable(why));

    QVERIFY2(record->append(last, &error), qPrintable(error));
    QVERIFY2(record->last_error().isEmpty(), qPrintable(record->last_error()));
    QVERIFY(record->unwritten_rows().isEmpty());
    const auto rows = record->rows(&error);
    QVERIFY2(rows, qPrintable(error));
    QCOMPARE(*rows, (QVector<RecordRow> { first, kept, last }));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty(NAMESPACE_VARIABLE)) {
        // Checked first, so that a system that refuses the namespace skips the cases
        // instead of failing in unshare.
        if (std::system("unshare -rm true >/dev/null 2>&1") == 0) {
            qputenv(NAMESPACE_VARIABLE, IN_NAMESPACE);
            std::vector<char *> args = { const_cast<char *>("unshare"), const_cast<char *>("-rm"),
                const_cast<char *>("--") };
            args.insert(args.end(), argv, argv + argc);
            args.push_back(nullptr);
            ::execvp("unshare", args.data());
            qputenv(NAMESPACE_VARIABLE,
                QByteArray("unshare could not be run: ") + std::strerror(errno));
        } else {
            qputenv(NAMESPACE_VARIABLE, "`unshare -rm` is refused on this system");
        }
    }
    QCoreApplication app(argc, argv);
    TestRecordFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record_faults.moc"
