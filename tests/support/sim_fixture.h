#pragma once

// Starting simulated units for a test: in-process (SimSegment) or as the unit-sim program.

#include "discovery/device_info.h"
#include "discovery/discovery_datagram.h"
#include "tools/unit-sim/sim_segment.h"

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Adds `units` to `sim` (each powered on) and starts it; false with the reason in *why.
//   QVERIFY2(start_units(sim, { make_sim_unit(0, ip) }, &why), qPrintable(why));
inline bool start_units(SimSegment &sim, const QList<SimUnitConfig> &units, QString *why)
{
    for (const SimUnitConfig &unit : units)
        sim.add_unit(unit);
    return sim.start(why);
}

// The unit as discovery would report it: address, command port, MAC, serial number, model.
inline DeviceInfo as_discovered(const SimUnitConfig &unit)
{
    DeviceInfo info;
    info.ip = unit.ip;
    info.tcp_port = unit.tcp_port;
    info.mac = mac_to_str(unit.mac);
    info.serial_number = unit.serial_number;
    info.product_model = unit.product_model;
    return info;
}

// Starts `program` and waits until its standard error contains `ready` (unit-sim's
// " up, " line); false with the reason and what it wrote in *why. Standard error stays
// the process's read channel.
inline bool start_until_ready(QProcess &p, const QString &program, const QStringList &args,
    const QString &ready, int bound_ms, QString *why)
{
    p.setReadChannel(QProcess::StandardError);
    p.start(program, args);
    if (!p.waitForStarted(bound_ms)) {
        *why = program + QStringLiteral(": ") + p.errorString();
        return false;
    }
    QString err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(ready)) {
        if (clock.elapsed() > bound_ms || p.state() != QProcess::Running) {
            *why = program + QStringLiteral(" not ready; stderr: ") + err
                + QString::fromUtf8(p.readAllStandardError());
            return false;
        }
        // Blocks until output comes, so no time is guessed.
        p.waitForReadyRead(int(bound_ms - clock.elapsed()));
        err += QString::fromUtf8(p.readAllStandardError());
    }
    return true;
}

// Ends a started program: SIGTERM, then SIGKILL if it lingers past `bound_ms`.
inline void stop_process(QProcess &p, int bound_ms)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(bound_ms)) {
        p.kill();
        p.waitForFinished();
    }
}
