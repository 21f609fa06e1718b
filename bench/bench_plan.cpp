// Plan apply overhead: an address plan for simulated units at distinct addresses, each to
// a free address, run by PlanApplyWorker with every change verified (the units boot in
// 2 s, verified while the next units are changed). What the apply takes beyond the waits
// it prescribes (the pause before each save) and the last unit's boot, which it waits for
// to verify it, is what our code adds.
// Talks to 10.10.10.x, so it refuses to run outside tests/netns/run-in-netns.
//   bench_plan [--units N]

#include "bench/bench_report.h"
#include "bench/window_meters.h"
#include "discovery/discovery_datagram.h"
#include "plan/plan_apply_worker.h"
#include "plan/plan_parser.h"
#include "tools/unit-sim/sim_segment.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
// Where the units are, and where the plan puts them.
const QString FIRST_IP = QStringLiteral("10.10.10.11");
constexpr int PLANNED_FIRST = 101;
// Only catches a hang.
constexpr int RUN_BOUND_MS = 300000;

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_plan: " << why << '\n';
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int units = 50;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--units"))
        units = qBound(1, args[2].toInt(), 100);
    else if (args.size() != 1)
        return fail(QStringLiteral("usage: bench_plan [--units N]"));
    if (!in_private_segment())
        return fail(QStringLiteral("run inside tests/netns/run-in-netns: this benchmark "
                                   "broadcasts to 10.10.10.255"));

    SimSegment sim;
    QVector<DeviceInfo> segment;
    QByteArray text = "serial_number,ip,label\n";
    for (int n = 0; n < units; ++n) {
        const SimUnitConfig unit = make_sim_unit(n, FIRST_IP);
        sim.add_unit(unit);
        DeviceInfo info;
        info.ip = unit.ip;
        info.tcp_port = unit.tcp_port;
        info.mac = mac_to_str(unit.mac);
        info.serial_number = unit.serial_number;
        segment << info;
        text += unit.serial_number.toUtf8() + ",10.10.10." + QByteArray::number(PLANNED_FIRST + n)
            + ",Pole " + QByteArray::number(n + 1) + '\n';
    }
    QString error;
    if (!sim.start(&error))
        return fail(QStringLiteral("simulator: ") + error);
    const PlanCheck check = check_plan(parse_address_plan(text), segment);
    if (!check.applicable())
        return fail(QStringLiteral("the plan does not apply"));

    const ChangeTimings timings;
    PlanApplyWorker worker(plan_step_sequence(plan_apply_steps(check)), QStringLiteral("10.10.10"));
    worker.set_timings(timings);
    // Each unit's span: from its row_started to the next one's, as they reach this thread.
    QVector<qint64> starts;
    QObject::connect(
        &worker, &PlanApplyWorker::row_started, &app, [&](int) { starts.append(now_ns()); });
    int verified = 0;
    int ended = 0;
    QObject::connect(&worker, &PlanApplyWorker::row_ended, &app, [&](const PlanRowOutcome &o) {
        ++ended;
        verified += o.end == PlanRowEnd::Verified ? 1 : 0;
    });
    bool finished = false;
    QObject::connect(&worker, &PlanApplyWorker::finished, &app, [&] { finished = true; });

    const qint64 start = now_ns();
    worker.start();
    if (!run_until([&] { return finished; }, RUN_BOUND_MS))
        return fail(QStringLiteral("the apply did not finish"));
    const qint64 end = now_ns();
    worker.wait();
    if (verified != units)
        return fail(
            QStringLiteral("%1 verified, %2 ended of %3").arg(verified).arg(ended).arg(units));

    const double save_wait_ms = timings.batch_after_write_ms;
    QVector<double> per_unit;
    for (int i = 0; i + 1 < starts.size(); ++i)
        per_unit.append(ns_to_ms(starts[i + 1] - starts[i]) - save_wait_ms);
    // The last unit: its own exchange, then its boot and its verification, which nothing
    // else overlaps; the boot is the simulator's.
    const double boot_ms = SIM_DEFAULT_BOOT_MS;
    const double overhead_ms = (ns_to_ms(end - start) - units * save_wait_ms - boot_ms) / units;
    report_row(QStringLiteral("plan apply of %1 units at distinct addresses, every change "
                              "verified: time per unit beyond the prescribed waits and the boot")
                   .arg(units),
        QStringLiteral("%1 on average; per unit median %2, max %3 (whole apply %4 s)")
            .arg(ms_text(overhead_ms), ms_text(median_of(per_unit)), ms_text(max_of(per_unit)))
            .arg(ns_to_ms(end - start) / 1000.0, 0, 'f', 2),
        QStringLiteral("< 20 ms"),
        QStringLiteral("PlanApplyWorker against SimSegment in-process, units booting in 2 s; "
                       "(run time − %1 × 0.1 s before each save − the last unit's 2 s boot) / "
                       "%1; per unit from one row's start to the next, less the 0.1 s")
            .arg(units));
    return 0;
}
