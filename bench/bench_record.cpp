// The provisioning record: what one append() costs the unit's change (SQLite on the local
// disk, synchronous=FULL, so one fsync of the log per row), and with 100,000 rows in the
// record, how long the Record dialog takes to open and to apply a filter (offscreen).
//   bench_record [--appends N] [--rows N]
// The database lives in a temporary folder beside this program (the build tree, on a real
// disk), not in /tmp, which may be a tmpfs where an fsync costs nothing.

#include "bench/bench_report.h"
#include "record/provisioning_record.h"
#include "record/record_dialog.h"
#include "record/record_store.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLineEdit>
#include <QStorageInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace {
// Appends before the measured ones: the file, its log and the caches settle.
constexpr int WARM_APPENDS = 20;
// Rows per transaction while filling the big record.
constexpr int FILL_CHUNK = 10000;
constexpr int OPEN_RUNS = 5;
// About what one commit appends to the write-ahead log (two pages).
constexpr int SYNC_PROBE_BYTES = 8192;
// Only catches a hang.
constexpr int PAINT_BOUND_MS = 30000;

// A row of a batch target; n makes serial number, MAC and addresses distinct.
RecordRow bench_row(int n)
{
    RecordRow row = new_record_row(
        QLatin1String(RECORD_PROGRAM_WINDOW), QLatin1String(RECORD_OPERATION_BATCH));
    row.batch_id = QStringLiteral("batch-%1").arg(n / 100);
    row.target_number = n % 100 + 1;
    row.mac = QStringLiteral("02:00:%1:%2:%3:%4")
                  .arg((n >> 24) & 0xff, 2, 16, QLatin1Char('0'))
                  .arg((n >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                  .arg((n >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                  .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                  .toUpper();
    row.serial_number = QStringLiteral("SN-%1").arg(n, 7, 10, QLatin1Char('0'));
    row.model = QStringLiteral("L-300");
    row.firmware = QStringLiteral("2.4.1");
    row.ip_before = QStringLiteral("192.168.1.200");
    row.ip_target = QStringLiteral("10.%1.%2.%3").arg(n >> 16).arg((n >> 8) & 0xff).arg(n & 0xff);
    row.result = QLatin1String(RECORD_RESULT_OK);
    return row;
}

// Runs action, then the event loop until the widget's next paint has been delivered
// (a zero timer fires after the paint event ends); the time from before the action.
class PaintTimer : public QObject
{
public:
    explicit PaintTimer(QWidget *widget)
        : _widget(widget)
    {
        widget->installEventFilter(this);
    }

    double ms(const std::function<void()> &action)
    {
        _painted = false;
        _armed = true;
        const qint64 start = now_ns();
        action();
        QEventLoop loop;
        _loop = &loop;
        QTimer::singleShot(PAINT_BOUND_MS, &loop, &QEventLoop::quit);
        if (!_painted)
            loop.exec();
        _loop = nullptr;
        _armed = false;
        return _painted ? ns_to_ms(_end_ns - start) : -1;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (_armed && watched == _widget && event->type() == QEvent::Paint) {
            _armed = false;
            QTimer::singleShot(0, this, [this] {
                _end_ns = now_ns();
                _painted = true;
                if (_loop)
                    _loop->quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *_widget;
    QEventLoop *_loop = nullptr;
    bool _armed = false;
    bool _painted = false;
    qint64 _end_ns = 0;
};

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_record: " << why << '\n';
    return 1;
}

QString spread_text(const QVector<double> &ms)
{
    const auto [low, high] = std::minmax_element(ms.cbegin(), ms.cend());
    return QStringLiteral("median %1 (min %2, max %3; %4 runs)")
        .arg(ms_text(median_of(ms)), ms_text(*low), ms_text(*high))
        .arg(ms.size());
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int appends = 300;
    int rows = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--appends") && i + 1 < args.size())
            appends = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = qMax(1, args[++i].toInt());
        else
            return fail(QStringLiteral("usage: bench_record [--appends N] [--rows N]"));
    }
    QTemporaryDir dir(app.applicationDirPath() + QStringLiteral("/record-bench-XXXXXX"));
    if (!dir.isValid())
        return fail(dir.errorString());
    const QString file_system = QString::fromLatin1(QStorageInfo(dir.path()).fileSystemType());
    QString error;

    // One append at a time, as the workers make them.
    {
        RecordLocation location;
        location.path = dir.filePath(QStringLiteral("appends.sqlite"));
        ProvisioningRecord record(location);
        QVector<double> ms;
        for (int n = 0; n < WARM_APPENDS + appends; ++n) {
            const RecordRow row = bench_row(n);
            const qint64 start = now_ns();
            if (!record.append(row, &error))
                return fail(error);
            if (n >= WARM_APPENDS)
                ms.append(ns_to_ms(now_ns() - start));
        }
        std::sort(ms.begin(), ms.end());
        report_row(QStringLiteral("Record: append() of one row, SQLite"),
            QStringLiteral("median %1, 90th percentile %2, max %3 (%4 appends)")
                .arg(ms_text(median_of(ms)), ms_text(ms[int(ms.size() * 0.9)]), ms_text(ms.last()))
                .arg(appends),
            QStringLiteral("< 2 ms"),
            QStringLiteral("from the calling thread to the commit on the writer's thread; "
                           "WAL, synchronous=FULL (an fsync per row), %1 in the build tree")
                .arg(file_system));
    }

    // What the disk itself takes to make a write durable: the floor under a durable append.
    {
        QFile file(dir.filePath(QStringLiteral("sync-probe")));
        if (!file.open(QIODevice::WriteOnly))
            return fail(file.errorString());
        const QByteArray block(SYNC_PROBE_BYTES, 'x');
        QVector<double> ms;
        for (int n = 0; n < appends; ++n) {
            const qint64 start = now_ns();
            if (file.write(block) != block.size() || !file.flush()
                || ::fdatasync(file.handle()) != 0)
                return fail(QStringLiteral("cannot write and sync %1").arg(file.fileName()));
            ms.append(ns_to_ms(now_ns() - start));
        }
        report_row(QStringLiteral("Record: the disk's own write + fdatasync of 8 KiB"),
            QStringLiteral("median %1 (%2 syncs)").arg(ms_text(median_of(ms))).arg(appends),
            QStringLiteral("(none set)"),
            QStringLiteral("appending to a plain file in the same folder: what one durable "
                           "commit cannot go below on this disk"));
    }

    // The Record dialog over a big record.
    RecordLocation location;
    location.path = dir.filePath(QStringLiteral("big.sqlite"));
    {
        RecordStore store;
        if (!store.open(location, &error))
            return fail(error);
        for (int from = 0; from < rows; from += FILL_CHUNK) {
            QVector<RecordRow> chunk;
            for (int n = from; n < qMin(rows, from + FILL_CHUNK); ++n)
                chunk.append(bench_row(n));
            if (!store.insert_all(chunk, &error))
                return fail(error);
        }
    }
    ProvisioningRecord record(location);
    QVector<double> open_ms;
    for (int r = 0; r < OPEN_RUNS; ++r) {
        std::unique_ptr<RecordDialog> dialog;
        std::unique_ptr<PaintTimer> timer;
        const qint64 start = now_ns();
        dialog = std::make_unique<RecordDialog>(record);
        timer = std::make_unique<PaintTimer>(dialog->table->viewport());
        const double shown = timer->ms([&] { dialog->show(); });
        if (shown < 0)
            return fail(QStringLiteral("the dialog was never painted"));
        open_ms.append(ns_to_ms(now_ns() - start));
    }
    report_row(QStringLiteral("Record dialog, %1 rows: open → table painted").arg(rows),
        spread_text(open_ms), QStringLiteral("< 100 ms"),
        QStringLiteral("construct (read connection, counts, first 256 rows fetched, columns "
                       "sized) and show until the table's first paint has ended; offscreen"));

    RecordDialog dialog(record);
    PaintTimer timer(dialog.table->viewport());
    if (timer.ms([&] { dialog.show(); }) < 0)
        return fail(QStringLiteral("the dialog was never painted"));
    // Serial numbers, MACs and addresses, some matching many rows, some one, some none
    // (none: the whole table is read to find that out).
    const QStringList filters = { QStringLiteral("SN-00"), QStringLiteral("SN-0042"),
        QStringLiteral("SN-0099999"), QStringLiteral("02:00:00:01"), QStringLiteral("0a:ff"),
        QStringLiteral("10.1.134."), QStringLiteral("192.168.1.200"), QStringLiteral("no such"),
        QStringLiteral("sn-0012345"), QStringLiteral("X") };
    QVector<double> filter_ms;
    for (const QString &filter : filters) {
        const double ms = timer.ms([&] { dialog.filter_box->setText(filter); });
        if (ms < 0)
            return fail(QStringLiteral("the table was never repainted"));
        filter_ms.append(ms);
    }
    report_row(QStringLiteral("Record dialog, %1 rows: filter typed → table painted").arg(rows),
        spread_text(filter_ms), QStringLiteral("< 100 ms"),
        QStringLiteral("setText on the filter box (serial numbers, MACs, addresses; matching "
                       "many rows, one, none) until the table's next paint has ended: one "
                       "LIKE over the indexed lower-cased search column for the count, then "
                       "the first 256 rows"));
    return 0;
}
