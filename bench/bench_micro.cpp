// Micro-benchmarks (Google Benchmark): the CRC, the discovery reply parser, frame building,
// the device list's cycle end, and the window's table handlers, which the window reaches through
// queued signals. The handlers are private slots; they are called the way a queued delivery ends,
// through the meta-object (QMetaObject::metacall), so no friend or hook is needed. The window is
// shown (offscreen); the handlers' figures exclude the layout and paint that follow them from the
// event loop, the new-row and log figures include them.
// With --report-rows, prints the median of every benchmark as a table row
// (bench/bench_report.h) after Google Benchmark's own output.

#include "app/ip_config_tool.h"
#include "bench/bench_report.h"
#include "discovery/device_list.h"
#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "tools/unit-sim/sim_unit.h"

#include <QApplication>
#include <QFont>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {
constexpr int SEGMENT_UNITS = 254;

void BM_crc16(benchmark::State &state)
{
    const QByteArray data(static_cast<int>(state.range(0)), '\x5a');
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_crc16)->Arg(16);
BENCHMARK(BM_crc16)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_parse_discovery_response(benchmark::State &state)
{
    SimUnitConfig unit = make_sim_unit(41, QStringLiteral("10.10.10.1"));
    if (state.range(0) == 106)
        unit.part_number = QStringLiteral("PN-0042-A");
    const QByteArray reply = sim_discovery_reply(unit, {});
    const QString sender = QStringLiteral("10.10.10.42");
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_discovery_response(reply, sender));
}
BENCHMARK(BM_parse_discovery_response)->Arg(74)->Arg(106);

void BM_build_tcp_packet(benchmark::State &state)
{
    const QByteArray payload(static_cast<int>(state.range(0)), '\x01');
    for (auto _ : state)
        benchmark::DoNotOptimize(build_tcp_packet(TCP_CMD_NET_CONFIG_SET, payload));
}
BENCHMARK(BM_build_tcp_packet)->Arg(0)->Arg(40);

// The device list's end of a cycle at a full segment in which every unit answered again:
// the part of the window's cycle handler that the headless program's watch shares.
void BM_device_list_end_cycle_254(benchmark::State &state)
{
    DeviceList list;
    DeviceMap cycle;
    for (int n = 0; n < SEGMENT_UNITS; ++n) {
        const DeviceInfo info = *parse_discovery_response(
            sim_discovery_reply(make_sim_unit(n, QStringLiteral("10.10.10.1")), {}),
            QStringLiteral("10.10.10.1"));
        list.add(info);
        cycle.insert(info.mac, info);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(list.end_cycle(cycle));
}
BENCHMARK(BM_device_list_end_cycle_254)->Unit(benchmark::kMicrosecond);

// A window listing a full segment, and its handlers by name.
struct SegmentWindow
{
    SegmentWindow()
    {
        for (int n = 0; n < SEGMENT_UNITS; ++n) {
            DeviceInfo info = *parse_discovery_response(
                sim_discovery_reply(make_sim_unit(n, QStringLiteral("10.10.10.1")), {}),
                QStringLiteral("10.10.10.1"));
            info.last_seen = info.first_seen = QStringLiteral("10:15:02");
            units.push_back(info);
            cycle.insert(info.mac, info);
        }
        add_all();
        w.show();
        QCoreApplication::processEvents();
    }

    void call(const char *slot, void *argument)
    {
        const int index = w.metaObject()->indexOfSlot(slot);
        void *args[] = { nullptr, argument };
        QMetaObject::metacall(&w, QMetaObject::InvokeMetaMethod, index, args);
    }
    void add_all()
    {
        for (DeviceInfo &info : units)
            call("_on_new_device(DeviceInfo)", &info);
    }

    IPConfigTool w;
    std::vector<DeviceInfo> units;
    DeviceMap cycle;
};

SegmentWindow &segment_window()
{
    static SegmentWindow *window = new SegmentWindow; // lives until the process ends
    return *window;
}

// A later reply that changes nothing on screen: the common case, twice per unit a cycle.
void BM_row_fill_unchanged(benchmark::State &state)
{
    SegmentWindow &s = segment_window();
    const int index = s.w.metaObject()->indexOfSlot("_on_device_updated(DeviceInfo)");
    size_t n = 0;
    for (auto _ : state) {
        DeviceInfo &info = s.units[n++ % s.units.size()];
        void *args[] = { nullptr, &info };
        QMetaObject::metacall(&s.w, QMetaObject::InvokeMetaMethod, index, args);
    }
}
BENCHMARK(BM_row_fill_unchanged);

// A reply whose firmware text differs from the row's: one cell changes.
void BM_row_fill_changed(benchmark::State &state)
{
    SegmentWindow &s = segment_window();
    const int index = s.w.metaObject()->indexOfSlot("_on_device_updated(DeviceInfo)");
    std::vector<DeviceInfo> changed = s.units;
    size_t n = 0;
    for (auto _ : state) {
        DeviceInfo &info = changed[n++ % changed.size()];
        info.firmware = info.firmware == QLatin1String("9.9.9.9") ? QStringLiteral("9.9.9.8")
                                                                  : QStringLiteral("9.9.9.9");
        void *args[] = { nullptr, &info };
        QMetaObject::metacall(&s.w, QMetaObject::InvokeMetaMethod, index, args);
    }
}
BENCHMARK(BM_row_fill_changed);

// The end of a cycle in which every listed unit answered again: nothing flips.
void BM_cycle_complete_254_unchanged(benchmark::State &state)
{
    SegmentWindow &s = segment_window();
    for (DeviceInfo &info : s.units) // every row online again after the changed-fill bench
        s.call("_on_device_updated(DeviceInfo)", &info);
    const int index = s.w.metaObject()->indexOfSlot("_on_cycle_complete(DeviceMap)");
    for (auto _ : state) {
        void *args[] = { nullptr, &s.cycle };
        QMetaObject::metacall(&s.w, QMetaObject::InvokeMetaMethod, index, args);
    }
}
BENCHMARK(BM_cycle_complete_254_unchanged)->Unit(benchmark::kMicrosecond);

// A first cycle: 254 rows appended, each filled and logged ("[NEW #...]"), then one
// layout and paint (a real burst paints more often).
void BM_new_rows_254(benchmark::State &state)
{
    SegmentWindow &s = segment_window();
    for (auto _ : state) {
        state.PauseTiming();
        s.w.clear_devices();
        s.w.log_box->clear(); // the log would otherwise grow with every iteration
        QCoreApplication::processEvents();
        state.ResumeTiming();
        s.add_all();
        QCoreApplication::processEvents(); // the fit, the layout and the paint queued
    }
}
BENCHMARK(BM_new_rows_254)->Unit(benchmark::kMillisecond);

// The log panel's share of that: the 254 "[NEW #...]" entries alone, then one paint; in an
// empty log and after 2000 entries.
void BM_log_entries_254(benchmark::State &state)
{
    SegmentWindow &s = segment_window();
    const QString entry = QStringLiteral("[NEW #254] 10.10.10.254  编号=SN0254  Model=BX-16");
    for (auto _ : state) {
        state.PauseTiming();
        s.w.log_box->clear();
        for (int n = 0; n < state.range(0); ++n)
            s.w.log_ok(entry);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (int n = 0; n < SEGMENT_UNITS; ++n)
            s.w.log_ok(entry);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_log_entries_254)->ArgName("after")->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

// Keeps the medians of the repetitions for the table.
class RowCollector : public benchmark::ConsoleReporter
{
public:
    // Without colours, so that the rows printed after this output start their lines.
    RowCollector()
        : ConsoleReporter(OO_Tabular)
    { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians.push_back(run);
        }
    }
    std::vector<Run> medians;
};

QString figure_of(const benchmark::BenchmarkReporter::Run &run)
{
    const double time = run.GetAdjustedRealTime();
    const int decimals = time < 10 ? 2 : time < 100 ? 1 : 0;
    QString figure = QString::number(time, 'f', decimals) + QLatin1Char(' ')
        + QString::fromLatin1(benchmark::GetTimeUnitString(run.time_unit));
    const auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end())
        figure += QStringLiteral(" (%1 MB/s)").arg(bytes->second.value / 1e6, 0, 'f', 0);
    return figure;
}

QString goal_of(const QString &name)
{
    // 508 reports a cycle at 254 units, two per unit, must fit the window's 10 ms.
    if (name.startsWith(QLatin1String("BM_row_fill")))
        return QStringLiteral("(none set; 508 a cycle within 10 ms)");
    return QStringLiteral("(none set)");
}
} // namespace

int main(int argc, char *argv[])
{
    bool rows = false;
    std::vector<char *> bench_args;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--report-rows")
            rows = true;
        else
            bench_args.push_back(argv[i]);
    }
    int bench_argc = static_cast<int>(bench_args.size());
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    benchmark::Initialize(&bench_argc, bench_args.data());
    if (benchmark::ReportUnrecognizedArguments(bench_argc, bench_args.data()))
        return 2;
    RowCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (rows) {
        for (const auto &run : reporter.medians) {
            const QString name = QString::fromStdString(run.run_name.str());
            report_row(QStringLiteral("Micro: ") + name, QStringLiteral("median ") + figure_of(run),
                goal_of(name),
                QStringLiteral("Google Benchmark, %1 repetitions, real time per call")
                    .arg(run.repetitions));
        }
    }
    benchmark::Shutdown();
    return 0;
}
