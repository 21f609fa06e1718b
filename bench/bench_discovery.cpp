// Discovery at segment scale with the real window (offscreen): the burst of a full segment,
// a thousand factory-fresh units at one address, reply-to-row latency, and private memory
// over many cycles. It broadcasts to 10.10.10.255, so it refuses to run outside
// tests/netns/run-in-netns.
//   bench_discovery burst [--units N] [--same-ip] [--cycles C] [--restarts R] [--breakdown]
//   bench_discovery latency [--units N] [--cycles C] [--restarts R]
//   bench_discovery memory --sim PATH [--units N] [--cycles C]
// Prints its figures as table rows (bench/bench_report.h).

#include "app/ip_config_tool.h"
#include "bench/bench_report.h"
#include "bench/reply_stamper.h"
#include "bench/window_meters.h"
#include "discovery/continuous_scanner.h"
#include "tools/unit-sim/sim_segment.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <malloc.h>

namespace {
// Factory-fresh units all answer from this one address.
const char FACTORY_IP[] = "10.10.10.200";
// Units of a series take 10.10.10.1, .2, ...
const char FIRST_UNIT_IP[] = "10.10.10.1";
// Bounds that only catch a hang: a cycle takes about two seconds.
constexpr int CYCLE_BOUND_MS = 20000;
constexpr int START_BOUND_MS = 10000;
// The latency stand-ins answer this far apart, far more than one reply's handling takes.
constexpr int LATENCY_GAP_MS = 20;
// The scanner sleeps 2 × 30 ms after its requests before it receives; replies start later.
constexpr int LATENCY_FIRST_REPLY_MS = 80;
// Big enough that every stand-in unit's row is on screen (it is painted only then).
constexpr int LATENCY_WINDOW_W = 1100;
constexpr int LATENCY_WINDOW_H = 900;

struct Args
{
    QString mode;
    int units = 254;
    bool same_ip = false;
    int cycles = 20;
    int restarts = 5;
    bool breakdown = false; // busy time by receiver and event type per cycle, to stderr
    QString sim;
};

bool parse_args(const QStringList &args, Args *out, QString *error)
{
    if (args.size() < 2) {
        *error = QStringLiteral("usage: bench_discovery burst|latency|memory [options]");
        return false;
    }
    out->mode = args[1];
    for (int i = 2; i < args.size(); ++i) {
        const QString &name = args[i];
        const auto value = [&](int *number, int least = 1) {
            bool ok = false;
            if (i + 1 < args.size())
                *number = args[++i].toInt(&ok);
            return ok && *number >= least;
        };
        bool ok = true;
        if (name == QLatin1String("--units"))
            ok = value(&out->units);
        else if (name == QLatin1String("--cycles"))
            ok = value(&out->cycles);
        else if (name == QLatin1String("--restarts"))
            ok = value(&out->restarts, 0);
        else if (name == QLatin1String("--same-ip"))
            out->same_ip = true;
        else if (name == QLatin1String("--breakdown"))
            out->breakdown = true;
        else if (name == QLatin1String("--sim") && i + 1 < args.size())
            out->sim = args[++i];
        else
            ok = false;
        if (!ok) {
            *error = QStringLiteral("bad argument: ") + name;
            return false;
        }
    }
    return true;
}

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_discovery: " << why << '\n';
    return 1;
}

// A posted click, so the handler runs as an event of the window's thread like a real one
// (and is counted as busy time).
void post_click(QPushButton *button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}

ContinuousScanner *current_scanner(const IPConfigTool &w)
{
    const QList<ContinuousScanner *> all
        = w.findChildren<ContinuousScanner *>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

int rows_online(const IPConfigTool &w)
{
    int n = 0;
    for (int row = 0; row < w.device_table->rowCount(); ++row) {
        const QTableWidgetItem *item = w.device_table->item(row, COL_STATUS);
        n += item && item->text() == QLatin1String("Online") ? 1 : 0;
    }
    return n;
}

// Shows the window and waits for its table's first paint.
bool show_and_wait_painted(IPConfigTool &w)
{
    bool painted = false;
    auto *watcher
        = new PaintWatcher(w.device_table->viewport(), [&](const QRegion &) { painted = true; });
    w.show();
    const bool ok = run_until([&] { return painted; }, START_BOUND_MS);
    delete watcher;
    return ok;
}

// Runs after the window's own handler of every cycle report (connected later, same
// receiver), as a bookkeeping event of its own that is not counted as busy.
template<typename Fn> void after_each_cycle(ContinuousScanner *scanner, IPConfigTool &w, Fn fn)
{
    QObject::connect(scanner, &ContinuousScanner::cycle_complete, &w, [fn](const DeviceMap &) {
        if (BusyApplication *app = busy_app())
            app->exclude_current_event();
        fn();
    });
}

// Posts Start Scan and, once the click has been handled (before the scanner's first
// receive phase, which begins two 30 ms request gaps later), calls connect_fn with the
// new scanner so that no report is missed.
template<typename Fn> bool start_scan(IPConfigTool &w, Fn connect_fn)
{
    ContinuousScanner *before = current_scanner(w);
    post_click(w.btn_scan);
    bool connected = false;
    QMetaObject::invokeMethod(
        &w,
        [&] {
            ContinuousScanner *now = current_scanner(w);
            if (now && now != before && now->isRunning()) {
                connect_fn(now);
                connected = true;
            }
        },
        Qt::QueuedConnection);
    return run_until([&] { return connected; }, START_BOUND_MS);
}

int run_burst(const Args &a)
{
    SimSegment sim;
    for (int n = 0; n < a.units; ++n) {
        SimUnitConfig unit = make_sim_unit(n, QString::fromLatin1(FIRST_UNIT_IP));
        if (a.same_ip)
            unit.ip = QString::fromLatin1(FACTORY_IP);
        sim.add_unit(unit);
    }
    QString error;
    if (!sim.start(&error))
        return fail(QStringLiteral("simulator: ") + error);

    IPConfigTool w;
    if (!show_and_wait_painted(w))
        return fail(QStringLiteral("the window was never painted"));

    // Start Scan to the last row: rows counted as they are inserted; "painted" is the
    // table viewport's first paint after that.
    qint64 click_ns = 0, last_row_ns = 0, last_row_painted_ns = 0;
    QAbstractItemModel *model = w.device_table->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &w, [&] {
        if (!last_row_ns && model->rowCount() == a.units)
            last_row_ns = now_ns();
    });
    PaintWatcher paints(w.device_table->viewport(), [&](const QRegion &) {
        if (last_row_ns && !last_row_painted_ns)
            last_row_painted_ns = now_ns();
    });

    // Counted on the scanner's thread (direct connections), so the window's thread does
    // nothing for them.
    std::atomic<int> received { 0 };
    std::atomic<int> found { 0 };
    QMutex scanner_side_mutex;
    QVector<QPair<int, quint64>> scanner_side; // per cycle: replies received, sent so far

    QVector<int> online;
    QVector<double> busy_ms;
    QVector<double> longest_ms; // the longest single event of each cycle
    QStringList longest_what;
    qint64 busy_mark = busy_app()->busy_ns();
    busy_app()->take_longest();
    busy_app()->set_breakdown(a.breakdown);
    bool done = false;
    const auto on_cycle = [&] {
        const qint64 busy = busy_app()->busy_ns();
        busy_ms.append(ns_to_ms(busy - busy_mark));
        busy_mark = busy;
        QString what;
        longest_ms.append(ns_to_ms(busy_app()->take_longest(&what)));
        longest_what.append(what);
        if (a.breakdown) {
            const QHash<QString, qint64> parts = busy_app()->take_breakdown();
            QList<QPair<qint64, QString>> sorted;
            for (auto it = parts.cbegin(); it != parts.cend(); ++it)
                sorted.append({ it.value(), it.key() });
            std::sort(sorted.rbegin(), sorted.rend());
            QStringList top;
            for (int i = 0; i < std::min(6, int(sorted.size())); ++i)
                top.append(QStringLiteral("%1 %2 ms")
                               .arg(sorted[i].second)
                               .arg(ns_to_ms(sorted[i].first), 0, 'f', 1));
            QTextStream(stderr) << "cycle " << busy_ms.size() << ": "
                                << top.join(QLatin1String(", ")) << '\n';
        }
        online.append(rows_online(w));
        if (online.size() == a.cycles) {
            w.toggle_scan(); // in the pause between cycles: returns within 0.1 s
            done = true;
        }
    };
    click_ns = now_ns();
    const bool started = start_scan(w, [&](ContinuousScanner *scanner) {
        QObject::connect(
            scanner, &ContinuousScanner::device_found, scanner,
            [&](const DeviceInfo &) {
                ++received;
                ++found;
            },
            Qt::DirectConnection);
        QObject::connect(
            scanner, &ContinuousScanner::device_updated, scanner,
            [&](const DeviceInfo &) { ++received; }, Qt::DirectConnection);
        QObject::connect(
            scanner, &ContinuousScanner::cycle_complete, scanner,
            [&](const DeviceMap &) {
                QMutexLocker lock(&scanner_side_mutex);
                scanner_side.append({ received.load(), sim.replies_sent() });
            },
            Qt::DirectConnection);
        after_each_cycle(scanner, w, on_cycle);
    });
    if (!started)
        return fail(QStringLiteral("the scan did not start"));
    if (!run_until([&] { return done; }, a.cycles * CYCLE_BOUND_MS))
        return fail(QStringLiteral("the cycles did not complete"));
    QVector<double> to_last_row { ns_to_ms(last_row_painted_ns - click_ns) };
    QVector<double> first_cycle_busy { busy_ms.first() };

    // More starts from an empty table, for the time to the last row.
    for (int r = 0; r < a.restarts; ++r) {
        post_click(w.btn_clear);
        if (!run_until([&] { return w.device_table->rowCount() == 0; }, START_BOUND_MS))
            return fail(QStringLiteral("Clear did not empty the table"));
        last_row_ns = last_row_painted_ns = 0;
        bool first_cycle = false;
        busy_mark = busy_app()->busy_ns();
        click_ns = now_ns();
        const bool ok = start_scan(w, [&](ContinuousScanner *scanner) {
            after_each_cycle(scanner, w, [&] {
                if (first_cycle)
                    return;
                first_cycle_busy.append(ns_to_ms(busy_app()->busy_ns() - busy_mark));
                first_cycle = true;
                w.toggle_scan();
            });
        });
        if (!ok || !run_until([&] { return first_cycle && last_row_painted_ns; }, CYCLE_BOUND_MS))
            return fail(QStringLiteral("a restarted scan did not list every unit"));
        to_last_row.append(ns_to_ms(last_row_painted_ns - click_ns));
    }

    QVector<QPair<int, quint64>> side;
    {
        QMutexLocker lock(&scanner_side_mutex);
        side = scanner_side;
    }
    if (side.size() < a.cycles)
        return fail(QStringLiteral("fewer cycle reports on the scanner's side"));
    const int got = side[a.cycles - 1].first;
    const quint64 sent = side[a.cycles - 1].second;
    int full_cycles = 0;
    for (const int n : online)
        full_cycles += n == a.units ? 1 : 0;
    const int fewest = *std::min_element(online.cbegin(), online.cend());
    QStringList per_cycle;
    for (int c = 0; c < busy_ms.size(); ++c)
        per_cycle.append(QStringLiteral("%1 (longest %2, %3)")
                             .arg(busy_ms[c], 0, 'f', 1)
                             .arg(longest_ms[c], 0, 'f', 1)
                             .arg(longest_what[c]));
    QTextStream(stderr) << "busy per cycle, ms: " << per_cycle.join(QLatin1String("; ")) << '\n';

    const QString what = a.same_ip
        ? QStringLiteral("Burst, %1 units at one address, %2 cycles").arg(a.units).arg(a.cycles)
        : QStringLiteral("Burst, %1 units, %2 cycles").arg(a.units).arg(a.cycles);
    report_row(what + QStringLiteral(": replies received / sent"),
        QStringLiteral("%1 / %2").arg(got).arg(sent), QStringLiteral("all"),
        QStringLiteral("SimSegment in-process; scanner signals counted on the scanner thread, "
                       "replies_sent() at each cycle's end"));
    report_row(what + QStringLiteral(": units shown online after each cycle"),
        QStringLiteral("%1 in %2/%3 cycles (fewest %4)")
            .arg(a.units)
            .arg(full_cycles)
            .arg(a.cycles)
            .arg(fewest),
        QStringLiteral("%1 every cycle").arg(a.units),
        QStringLiteral("\"Online\" cells counted after the window handled each cycle report"));
    report_row(what + QStringLiteral(": Start Scan → last row painted"),
        QStringLiteral("median ") + ms_text(median_of(to_last_row)), QStringLiteral("(none set)"),
        QStringLiteral("posted click to the table's first paint after row %1 was inserted; "
                       "%2 starts from an empty table")
            .arg(a.units)
            .arg(to_last_row.size()));
    // Cycle 2 still lays out and paints what the first brought; from cycle 3 on the
    // window only refreshes rows and the status.
    const int first_steady = std::min(2, int(busy_ms.size()) - 1);
    const QVector<double> steady_busy = busy_ms.mid(first_steady);
    const QVector<double> steady_longest = longest_ms.mid(first_steady);
    report_row(what
            + QStringLiteral(": window thread busy per cycle, cycles %1–%2")
                  .arg(first_steady + 1)
                  .arg(a.cycles),
        QStringLiteral("median %1, max %2; longest single event %3")
            .arg(ms_text(median_of(steady_busy)), ms_text(max_of(steady_busy)),
                ms_text(max_of(steady_longest))),
        QStringLiteral("≤ 10 ms"),
        QStringLiteral("QApplication::notify() override timing every outermost event "
                       "delivery on the main thread (queued signals, timers, layout, paint), "
                       "summed between cycle reports"));
    report_row(what
            + QStringLiteral(": window thread busy, first cycle (every row new) and "
                             "cycle 2"),
        QStringLiteral("%1 (median of %2 starts) + %3; longest single event %4")
            .arg(ms_text(median_of(first_cycle_busy)))
            .arg(first_cycle_busy.size())
            .arg(ms_text(busy_ms.value(1)),
                ms_text(std::max(longest_ms.value(0), longest_ms.value(1)))),
        QStringLiteral("≤ 10 ms"),
        QStringLiteral("as above; the log panel's share: see Micro: "
                       "BM_log_entries_254"));
    if (found.load() != a.units)
        return fail(QStringLiteral("found %1 units, not %2").arg(found.load()).arg(a.units));
    return 0;
}

int run_latency(const Args &a)
{
    ReplyStamper units(a.units, LATENCY_GAP_MS, LATENCY_FIRST_REPLY_MS);
    units.start();
    if (!run_until([&] { return units.is_bound() || units.bind_failed(); }, START_BOUND_MS)
        || units.bind_failed())
        return fail(QStringLiteral("the stand-in units cannot bind the request port"));

    IPConfigTool w;
    w.resize(LATENCY_WINDOW_W, LATENCY_WINDOW_H);
    if (!show_and_wait_painted(w))
        return fail(QStringLiteral("the window was never painted"));

    QTableWidget *table = w.device_table;
    struct Pending
    {
        qint64 sent_ns;
        bool new_row;
    };
    QHash<int, Pending> pending; // by row: the reply the row shows, not yet painted
    QHash<int, int> shown_seq; // by row
    QVector<double> new_row_ms, changed_row_ms;
    QObject::connect(table->model(), &QAbstractItemModel::dataChanged, &w,
        [&](const QModelIndex &top_left, const QModelIndex &bottom_right) {
            if (top_left.column() > COL_FIRMWARE || bottom_right.column() < COL_FIRMWARE)
                return;
            for (int row = top_left.row(); row <= bottom_right.row(); ++row) {
                const QTableWidgetItem *item = table->item(row, COL_FIRMWARE);
                const int seq = item ? ReplyStamper::seq_of_firmware(item->text()) : -1;
                const qint64 sent = units.sent_at(seq);
                if (!sent || shown_seq.value(row, -1) == seq)
                    continue;
                pending.insert(row, { sent, !shown_seq.contains(row) });
                shown_seq.insert(row, seq);
            }
        });
    PaintWatcher paints(table->viewport(), [&](const QRegion &region) {
        const qint64 now = now_ns();
        for (auto it = pending.begin(); it != pending.end();) {
            if (!region.intersects(
                    table->visualRect(table->model()->index(it.key(), COL_FIRMWARE)))) {
                ++it;
                continue;
            }
            (it->new_row ? new_row_ms : changed_row_ms).append(ns_to_ms(now - it->sent_ns));
            it = pending.erase(it);
        }
    });

    // Clear empties the table; its rows are numbered from 0 again.
    QObject::connect(table->model(), &QAbstractItemModel::rowsRemoved, &w, [&] {
        pending.clear();
        shown_seq.clear();
    });

    int cycles = 0;
    const bool started = start_scan(w, [&](ContinuousScanner *scanner) {
        after_each_cycle(scanner, w, [&] {
            if (++cycles == a.cycles)
                w.toggle_scan();
        });
    });
    if (!started || !run_until([&] { return cycles >= a.cycles; }, a.cycles * CYCLE_BOUND_MS))
        return fail(QStringLiteral("the scan did not complete its cycles"));
    // More first cycles from an empty table, for more new rows.
    for (int r = 0; r < a.restarts; ++r) {
        post_click(w.btn_clear);
        bool first_cycle = false;
        const bool ok = start_scan(w, [&](ContinuousScanner *scanner) {
            after_each_cycle(scanner, w, [&] {
                if (!first_cycle)
                    w.toggle_scan();
                first_cycle = true;
            });
        });
        if (!ok || !run_until([&] { return first_cycle; }, CYCLE_BOUND_MS))
            return fail(QStringLiteral("a restarted scan did not complete its first cycle"));
    }
    units.stop();

    report_row(QStringLiteral("Reply-to-row latency, row changed (%1 units, replies %2 ms apart, "
                              "the first %3 ms after each request)")
                   .arg(a.units)
                   .arg(LATENCY_GAP_MS)
                   .arg(LATENCY_FIRST_REPLY_MS),
        QStringLiteral("median %1, max %2 (%3 replies)")
            .arg(ms_text(median_of(changed_row_ms)), ms_text(max_of(changed_row_ms)))
            .arg(changed_row_ms.size()),
        QStringLiteral("< 5 ms median"),
        QStringLiteral("stand-in units stamp each reply just before writeDatagram; a paint "
                       "filter on the table viewport stamps the first paint covering the "
                       "row's changed Firmware cell (it carries the reply's number)"));
    report_row(
        QStringLiteral("Reply-to-row latency, new row (%1 first cycles)").arg(a.restarts + 1),
        QStringLiteral("median %1, max %2 (%3 rows)")
            .arg(ms_text(median_of(new_row_ms)), ms_text(max_of(new_row_ms)))
            .arg(new_row_ms.size()),
        QStringLiteral("< 5 ms median"), QStringLiteral("as above, the first reply of each unit"));
    if (!pending.isEmpty())
        return fail(QStringLiteral("%1 rows were changed and never painted").arg(pending.size()));
    return 0;
}

int run_memory(const Args &a)
{
    if (a.sim.isEmpty())
        return fail(QStringLiteral("memory needs --sim PATH (the unit-sim program)"));
    // The units in a process of their own, so that only the window's memory is measured.
    QProcess sim;
    sim.start(a.sim,
        { QStringLiteral("--units"), QString::number(a.units), QStringLiteral("--base-ip"),
            QString::fromLatin1(FIRST_UNIT_IP) });
    QByteArray sim_err;
    const bool up = run_until(
        [&] {
            sim_err += sim.readAllStandardError();
            return sim_err.contains(" up, ") || sim.state() == QProcess::NotRunning;
        },
        START_BOUND_MS);
    if (!up || !sim_err.contains(" up, "))
        return fail(QStringLiteral("unit-sim did not start: ") + QString::fromLocal8Bit(sim_err));

    qint64 at_start = 0, at_10 = 0, at_end = 0;
    qint64 dirty_start = 0, dirty_10 = 0, dirty_end = 0;
    QStringList trace; // every tenth cycle, to stderr
    int cycles = 0;
    int fewest_online = a.units;
    {
        IPConfigTool w;
        if (!show_and_wait_painted(w))
            return fail(QStringLiteral("the window was never painted"));
        at_start = private_memory_kib(&dirty_start);
        const bool started = start_scan(w, [&](ContinuousScanner *scanner) {
            after_each_cycle(scanner, w, [&] {
                ++cycles;
                fewest_online = std::min(fewest_online, rows_online(w));
                if (cycles % 10 == 0) {
                    qint64 dirty = 0;
                    const qint64 total = private_memory_kib(&dirty);
                    // glibc's count of bytes in use on the heap, finer than pages.
                    const qint64 heap = qint64(mallinfo2().uordblks) / 1024;
                    trace.append(
                        QStringLiteral("%1: %2/%3/%4").arg(cycles).arg(total).arg(dirty).arg(heap));
                }
                if (cycles == 10)
                    at_10 = private_memory_kib(&dirty_10);
                if (cycles == a.cycles) {
                    at_end = private_memory_kib(&dirty_end);
                    w.toggle_scan();
                }
            });
        });
        if (!started || !run_until([&] { return cycles >= a.cycles; }, a.cycles * CYCLE_BOUND_MS))
            return fail(QStringLiteral("the scan did not complete its cycles"));
    }
    sim.terminate(); // SIGTERM: it prints its counters and ends
    if (!sim.waitForFinished(START_BOUND_MS))
        sim.kill();

    QTextStream(stderr) << "KiB (private/dirty/heap in use) by cycle: "
                        << trace.join(QLatin1String(", ")) << '\n';
    const auto growth = [](qint64 kib) -> QString {
        return (kib >= 0 ? QStringLiteral("+") : QString()) + QString::number(kib)
            + QStringLiteral(" KiB");
    };
    // Private_Clean moves with what else maps the same libraries, so growth is judged by
    // Private_Dirty, what the window wrote.
    report_row(QStringLiteral("Private memory, window scanning %1 units: after start / cycle 10 / "
                              "cycle %2")
                   .arg(a.units)
                   .arg(a.cycles),
        QStringLiteral("Private_Clean + Private_Dirty %1 / %2 / %3; Private_Dirty %4 / %5 / %6, "
                       "cycle 10→%7: %8; fewest online %9")
            .arg(mib_text(at_start), mib_text(at_10), mib_text(at_end), mib_text(dirty_start),
                mib_text(dirty_10), mib_text(dirty_end))
            .arg(a.cycles)
            .arg(growth(dirty_end - dirty_10))
            .arg(fewest_online),
        QStringLiteral("< 50 MB, no growth 10→%1").arg(a.cycles),
        QStringLiteral("/proc/self/smaps_rollup; units in a separate unit-sim process; "
                       "Private_Clean counts library pages no other process maps, so it "
                       "moves with what else runs"));
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    BusyApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    Args args;
    QString error;
    if (!parse_args(app.arguments(), &args, &error))
        return fail(error);
    if (!in_private_segment())
        return fail(QStringLiteral("run inside tests/netns/run-in-netns: this benchmark "
                                   "broadcasts to 10.10.10.255"));
    if (args.mode == QLatin1String("burst"))
        return run_burst(args);
    if (args.mode == QLatin1String("latency"))
        return run_latency(args);
    if (args.mode == QLatin1String("memory"))
        return run_memory(args);
    return fail(QStringLiteral("unknown mode ") + args.mode);
}
