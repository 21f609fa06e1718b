// The headless program: from process start to its first discovery request on the wire,
// and a one-cycle scan and a plan check of a full segment against the scanner's own cycle
// time.
// Talks to 10.10.10.x, so it refuses to run outside tests/netns/run-in-netns.
//   bench_cli [--runs N] [--units N]

#include "bench/bench_report.h"
#include "discovery/continuous_scanner.h"
#include "discovery/defaults.h"
#include "tools/unit-sim/sim_segment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>

namespace {
// The program's path is fixed when this benchmark is built.
const QString CLI = QStringLiteral(CLI_PROGRAM);
// Only catches a hang.
constexpr int RUN_BOUND_MS = 30000;

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_cli: " << why << '\n';
    return 1;
}

// Launch (just before QProcess::start) to the first request heard on port 5000, in ms.
std::optional<double> first_request_ms(const QString &record)
{
    // ShareAddress lets this socket share the request port on the same address; if binding fails,
    // the caller reports that no request was heard.
    QUdpSocket listener;
    if (!listener.bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT, QUdpSocket::ShareAddress))
        return std::nullopt;
    QProcess process;
    const qint64 launched = now_ns();
    process.start(CLI, { QStringLiteral("scan"), QStringLiteral("--record"), record });
    qint64 heard = 0;
    QElapsedTimer bound;
    bound.start();
    // Polls in 5 ms steps and only notes that a datagram is waiting; it never reads it, and the
    // stamp is taken when the poll returns.
    while (heard == 0 && bound.elapsed() < RUN_BOUND_MS) {
        if (listener.waitForReadyRead(5) || listener.hasPendingDatagrams())
            heard = now_ns();
    }
    ::kill(pid_t(process.processId()), SIGINT);
    process.waitForFinished(RUN_BOUND_MS);
    if (heard == 0)
        return std::nullopt;
    return ns_to_ms(heard - launched);
}

// The scanner's own first cycle, in this process: start to cycle_complete, in ms.
double scanner_cycle_ms()
{
    ContinuousScanner scanner(QString::fromLatin1(DEFAULT_SUBNET), SCAN_INTERVAL_S);
    QEventLoop loop;
    qint64 done = 0;
    // Direct connection: the stamp is taken on the scanner's thread the moment the cycle ends, not
    // when an event loop gets to it; stop then lets the thread finish.
    QObject::connect(
        &scanner, &ContinuousScanner::cycle_complete, &scanner,
        [&](const DeviceMap &) {
            done = now_ns();
            scanner.stop();
        },
        Qt::DirectConnection);
    // The thread's end, not the cycle, ends the loop, so the scanner is stopped before it is
    // destroyed.
    QObject::connect(&scanner, &QThread::finished, &loop, &QEventLoop::quit);
    const qint64 start = now_ns();
    scanner.start();
    loop.exec();
    return ns_to_ms(done - start);
}
struct TimedRun
{
    double cycle_ms = 0; // the scanner's own cycle, just before the program
    double whole_ms = 0; // the program, process start to exit
    QByteArray out;
};

// The scanner's cycle, then the program with `args`; nothing when it hangs.
std::optional<TimedRun> timed_run(const QStringList &args)
{
    TimedRun run;
    // The in-process cycle is measured right before each run, so the two medians share the
    // segment's current conditions.
    run.cycle_ms = scanner_cycle_ms();
    QProcess process;
    const qint64 launched = now_ns();
    process.start(CLI, args);
    // A run that does not end within 30 s counts as a hang and yields nothing.
    if (!process.waitForFinished(RUN_BOUND_MS))
        return std::nullopt;
    run.whole_ms = ns_to_ms(now_ns() - launched);
    run.out = process.readAllStandardOutput();
    return run;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 10;
    int units = 254;
    const QStringList args = app.arguments();
    // Options are taken in name/value pairs; an unknown name fails at once.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--units"))
            units = qBound(1, args[i + 1].toInt(), 254);
        else
            return fail(QStringLiteral("usage: bench_cli [--runs N] [--units N]"));
    }
    // An even count means a name without its value, for example "bench_cli --runs".
    if (args.size() % 2 == 0)
        return fail(QStringLiteral("usage: bench_cli [--runs N] [--units N]"));
    if (!in_private_segment())
        return fail(QStringLiteral("run inside tests/netns/run-in-netns: this benchmark "
                                   "broadcasts to 10.10.10.255"));
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.sqlite"));

    QVector<double> first_ms;
    // runs + 1 launches: with runs = 10, eleven are made and ten kept. The record file is the same
    // temporary one for every run.
    for (int r = 0; r <= runs; ++r) {
        const std::optional<double> ms = first_request_ms(record);
        if (!ms)
            return fail(QStringLiteral("no request heard from the program"));
        if (r > 0) // the first run warms the page cache
            first_ms.append(*ms);
    }
    report_row(QStringLiteral("CLI: process start → first discovery request sent (warm)"),
        QStringLiteral("median %1 (max %2; %3 runs)")
            .arg(ms_text(median_of(first_ms)), ms_text(max_of(first_ms)))
            .arg(runs),
        QStringLiteral("< 30 ms"),
        QStringLiteral("scan started by QProcess; a UDP listener on port 5000 in the namespace "
                       "stamps the first request; first run discarded"));

    SimSegment sim;
    for (int n = 0; n < units; ++n)
        sim.add_unit(make_sim_unit(n, QStringLiteral("10.10.10.1")));
    QString error;
    if (!sim.start(&error))
        return fail(QStringLiteral("simulator: ") + error);

    QVector<double> cycle_ms;
    QVector<double> whole_ms;
    int fewest_listed = units;
    for (int r = 0; r <= runs; ++r) {
        const std::optional<TimedRun> run = timed_run({ QStringLiteral("scan"),
            QStringLiteral("--cycles"), QStringLiteral("1"), QStringLiteral("--format"),
            QStringLiteral("json"), QStringLiteral("--record"), record });
        if (!run)
            return fail(QStringLiteral("scan did not end"));
        // Output that is not a JSON array yields an empty array, so a broken run shows up as fewer
        // listed. It is parsed even for the discarded first run.
        const int listed = QJsonDocument::fromJson(run->out).array().size();
        if (r == 0)
            continue;
        cycle_ms.append(run->cycle_ms);
        whole_ms.append(run->whole_ms);
        fewest_listed = qMin(fewest_listed, listed);
    }
    // A difference of medians, not a median of differences: for example, a median program time of
    // 2100 ms against a median cycle of 2000 ms gives +100.
    const double overhead = median_of(whole_ms) - median_of(cycle_ms);
    report_row(QStringLiteral("CLI: scan --cycles 1, %1 units: process start → exit").arg(units),
        QStringLiteral("median %1 (scanner's own cycle %2: +%3); fewest listed %4/%5")
            .arg(ms_text(median_of(whole_ms)), ms_text(median_of(cycle_ms)), ms_text(overhead))
            .arg(fewest_listed)
            .arg(units),
        QStringLiteral("cycle + 50 ms; all listed"),
        QStringLiteral("SimSegment in-process; the cycle is a ContinuousScanner here, start to "
                       "cycle_complete, run before each scan; %1 runs, first discarded")
            .arg(runs));

    // A plan for every unit, each to a free address of the next network: every row
    // "change", so no unit is read and the figure is the scan and the check alone.
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    {
        QFile file(plan);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the plan"));
        QByteArray text = "serial_number,ip,label\n";
        for (int n = 0; n < units; ++n)
            text += sim.unit_config(n).serial_number.toUtf8() + ",10.10.11."
                + QByteArray::number(n + 1) + ",pole " + QByteArray::number(n + 1) + '\n';
        file.write(text);
    }
    QVector<double> plan_cycle_ms;
    QVector<double> plan_ms;
    int fewest_to_change = units;
    for (int r = 0; r <= runs; ++r) {
        const std::optional<TimedRun> run = timed_run({ QStringLiteral("plan"),
            QStringLiteral("check"), plan, QStringLiteral("--format"), QStringLiteral("json") });
        if (!run)
            return fail(QStringLiteral("plan check did not end"));
        int to_change = 0;
        const QJsonArray rows
            = QJsonDocument::fromJson(run->out).object().value(QStringLiteral("rows")).toArray();
        // The comparison adds 1 for each row whose state is exactly "change", 0 otherwise.
        for (const QJsonValue &row : rows)
            to_change += row.toObject().value(QStringLiteral("state")).toString()
                == QLatin1String("change");
        if (r == 0)
            continue;
        plan_cycle_ms.append(run->cycle_ms);
        plan_ms.append(run->whole_ms);
        // The fewest over the kept runs, so a single run that planned fewer changes shows in the
        // report.
        fewest_to_change = qMin(fewest_to_change, to_change);
    }
    report_row(QStringLiteral("CLI: plan check, %1 rows against %1 units: process start → exit")
                   .arg(units),
        QStringLiteral("median %1 (scanner's own cycle %2: +%3); fewest rows \"change\" %4/%5")
            .arg(ms_text(median_of(plan_ms)), ms_text(median_of(plan_cycle_ms)),
                ms_text(median_of(plan_ms) - median_of(plan_cycle_ms)))
            .arg(fewest_to_change)
            .arg(units),
        QStringLiteral("cycle + 100 ms; all \"change\""),
        QStringLiteral("SimSegment in-process; a CSV plan moving every unit to 10.10.11.x (no "
                       "unit read); cycle measured before each run; %1 runs, first discarded")
            .arg(runs));
    return 0;
}
