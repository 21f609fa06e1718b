#include "cli/discovery_run.h"

#include "cli/cli_common.h"
#include "cli/interrupt_notifier.h"
#include "discovery/continuous_scanner.h"
#include "discovery/defaults.h"

#include <QEventLoop>

#include <atomic>

DiscoveryEnd run_discovery(const DiscoveryRun &run, InterruptNotifier &interrupts, QString *error)
{
    DiscoveryEnd end = DiscoveryEnd::Done;
    std::atomic<int> cycles_done { 0 }; // outlives the scanner's thread: its counter runs there
    ContinuousScanner scanner(run.subnet, SCAN_INTERVAL_S);
    QEventLoop loop;
    {
        // Reports still queued when the run ends go with this object, unseen.
        QObject context;
        if (run.cycles > 0) {
            // On the scanner's thread, before its pause: the last cycle is not followed by
            // one, so the run ends right after the cycle's own time.
            QObject::connect(
                &scanner, &ContinuousScanner::cycle_complete, &scanner,
                [&](const DeviceMap &) {
                    if (++cycles_done >= run.cycles)
                        scanner.stop();
                },
                Qt::DirectConnection);
        }
        int cycles_seen = 0;
        QObject::connect(
            &scanner, &ContinuousScanner::device_found, &context, [&](const DeviceInfo &info) {
                if (run.on_found)
                    run.on_found(info);
            });
        QObject::connect(
            &scanner, &ContinuousScanner::device_updated, &context, [&](const DeviceInfo &info) {
                if (run.on_updated)
                    run.on_updated(info);
            });
        QObject::connect(
            &scanner, &ContinuousScanner::cycle_complete, &context, [&](const DeviceMap &cycle) {
                ++cycles_seen;
                const bool more = !run.on_cycle || run.on_cycle(cycle);
                if (!more || (run.cycles > 0 && cycles_seen >= run.cycles)) {
                    scanner.stop();
                    loop.quit();
                }
            });
        QObject::connect(
            &scanner, &ContinuousScanner::error_occurred, &context, [&](const QString &text) {
                if (error)
                    *error = text;
                end = DiscoveryEnd::NetworkError;
                scanner.stop();
                loop.quit();
            });
        QObject::connect(&scanner, &ContinuousScanner::notice, &context,
            [](const QString &text) { write_err(text); });
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context, [&] {
            end = DiscoveryEnd::Interrupted;
            scanner.stop();
            loop.quit();
        });
        scanner.start();
        loop.exec();
        // Ended before the reports still queued go with `context`: the wait orders the
        // scanner's last writes before their destruction here.
        scanner.stop();
        scanner.wait();
    }
    return end;
}
