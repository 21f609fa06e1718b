// Batch overhead: a batch of simulated factory-fresh units (all at one address, powered on
// one at a time) run by BatchIPWorker with an operator who answers every prompt at once,
// every change verified while the next unit is presented (the units boot in 2 s). What the
// batch takes beyond the waits the protocol prescribes (and the last unit's boot, which the
// batch waits for to verify it) is what our code adds.
// Talks to 10.10.10.x, so it refuses to run outside tests/netns/run-in-netns.
//   bench_batch [--units N]

#include "assignment/batch_ip_worker.h"
#include "assignment/change_verification.h"
#include "bench/bench_report.h"
#include "bench/window_meters.h"
#include "tools/unit-sim/sim_segment.h"

#include <QCoreApplication>
#include <QTextStream>

#include <numeric>

namespace {
// Where the units answer before they are given an address, and where the batch puts them.
const char FACTORY_IP[] = "10.10.10.200";
const char BASE_IP[] = "10.10.10.101";
// The waits the batch itself prescribes: before each save, and between a unit and the prompt.
constexpr double SAVE_DELAY_S = 0.1;
constexpr double PROMPT_PAUSE_S = 2.0;
// Only catches a hang: a unit takes about 2.1 s, the last one's verification 2.5 s more.
constexpr int UNIT_BOUND_MS = 30000;

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_batch: " << why << '\n';
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int units = 20;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--units"))
        units = qBound(1, args[2].toInt(), 254);
    else if (args.size() != 1)
        return fail(QStringLiteral("usage: bench_batch [--units N]"));
    if (!in_private_segment())
        return fail(QStringLiteral("run inside tests/netns/run-in-netns: this benchmark "
                                   "broadcasts to 10.10.10.255"));

    SimSegment sim;
    for (int n = 0; n < units; ++n) {
        SimUnitConfig unit = make_sim_unit(n, QString::fromLatin1(FACTORY_IP));
        unit.ip = QString::fromLatin1(FACTORY_IP);
        sim.set_powered(sim.add_unit(unit), n == 0);
    }
    QString error;
    if (!sim.start(&error))
        return fail(QStringLiteral("simulator: ") + error);

    BatchIPWorker worker(QStringLiteral("10.10.10"), QString::fromLatin1(BASE_IP), units);
    worker.set_verification(true);
    // The operator: unplugs the unit before the one just done (whose verification has
    // ended: it booted during the pause), powers on the next, clicks OK. The time the
    // simulator takes to switch power is not ours and is taken off.
    QVector<qint64> operator_ns(units + 1, 0); // by prompt index
    QObject::connect(
        &worker, &BatchIPWorker::wait_for_user, &app, [&](int index, int, const QString &) {
            const qint64 start = now_ns();
            if (index >= 2)
                sim.set_powered(index - 2, false);
            sim.set_powered(index, true);
            operator_ns[index] += now_ns() - start;
            worker.user_continue();
        });
    // Each unit's span: from its "Target IP" line to the next one (or the end), as they
    // reach this thread.
    QVector<qint64> unit_starts;
    QObject::connect(&worker, &BatchIPWorker::log, &app, [&](LogKind, const QString &line) {
        if (line.contains(QLatin1String("] Target IP: ")))
            unit_starts.append(now_ns());
    });
    // From a unit's first reply at its new address to its verdict, and the last unit's
    // wait for its boot (from its RESET to that first reply).
    QVector<double> seen_to_verified_ms;
    double last_boot_wait_ms = 0;
    int verified = 0;
    QObject::connect(
        &worker, &BatchIPWorker::verified, &app, [&](int index, const VerifyOutcome &v) {
            if (v.end == VerifyEnd::Verified)
                ++verified;
            if (v.first_seen_ms >= 0)
                seen_to_verified_ms.append(double(v.ended_ms - v.first_seen_ms));
            if (index == units - 1)
                last_boot_wait_ms = double(v.first_seen_ms);
        });
    int ok = -1, failed = -1;
    QObject::connect(&worker, qOverload<int, int>(&BatchIPWorker::finished), &app,
        [&](int ok_count, int fail_count) {
            ok = ok_count;
            failed = fail_count;
        });

    const qint64 start = now_ns();
    worker.start();
    if (!run_until([&] { return ok >= 0; }, units * UNIT_BOUND_MS))
        return fail(QStringLiteral("the batch did not finish"));
    const qint64 end = now_ns();
    worker.wait();
    if (ok != units || verified != units)
        return fail(QStringLiteral("%1 ok, %2 failed of %3").arg(ok).arg(failed).arg(units));

    const double prescribed_s = units * SAVE_DELAY_S + (units - 1) * PROMPT_PAUSE_S;
    const qint64 all_operator_ns
        = std::accumulate(operator_ns.cbegin(), operator_ns.cend(), qint64(0));
    const double overhead_ms = (ns_to_ms(end - start) - prescribed_s * 1000.0
                                   - ns_to_ms(all_operator_ns) - last_boot_wait_ms)
        / units;
    // Unit i's span ends with the prompt after it (index i + 1) and the operator's answer.
    QVector<double> per_unit;
    unit_starts.append(end - qint64(last_boot_wait_ms * 1e6));
    for (int i = 0; i + 1 < unit_starts.size(); ++i) {
        const double waits = SAVE_DELAY_S + (i + 1 < units ? PROMPT_PAUSE_S : 0.0);
        per_unit.append(ns_to_ms(unit_starts[i + 1] - unit_starts[i]) - waits * 1000.0
            - ns_to_ms(operator_ns[i + 1]));
    }
    report_row(QStringLiteral("Batch of %1 units, operator answers at once, every change "
                              "verified: time per unit beyond the prescribed waits")
                   .arg(units),
        QStringLiteral("%1 on average; per unit median %2, max %3 (whole batch %4 s; power "
                       "switching taken off: %5 per unit)")
            .arg(ms_text(overhead_ms), ms_text(median_of(per_unit)), ms_text(max_of(per_unit)))
            .arg(ns_to_ms(end - start) / 1000.0, 0, 'f', 2)
            .arg(ms_text(ns_to_ms(all_operator_ns) / units)),
        QStringLiteral("< 20 ms"),
        QStringLiteral("BatchIPWorker against SimSegment in-process, units booting in 2 s; "
                       "(run time − %1 × 0.1 s − %2 × 2.0 s − the simulator's power switching − "
                       "the last unit's boot before its verification) / %1; per unit from the "
                       "\"Target IP\" log lines")
            .arg(units)
            .arg(units - 1));
    report_row(QStringLiteral("Verification: a unit's first discovery reply at its new address "
                              "to its \"Verified\" line"),
        QStringLiteral("median %1, max %2 (%3 units)")
            .arg(ms_text(median_of(seen_to_verified_ms)), ms_text(max_of(seen_to_verified_ms)))
            .arg(seen_to_verified_ms.size()),
        QStringLiteral("—"),
        QStringLiteral("the same batch; the connect and GET at the new address and the field "
                       "comparison, timed by the worker to the millisecond"));
    return 0;
}
