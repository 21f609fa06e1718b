#pragma once

// Records a scanner's reports on the test's thread, in the order they are delivered.

#include "discovery/continuous_scanner.h"

#include <QObject>
#include <QVector>
#include <QtTest>

struct ScanEvent
{
    enum Kind { Found, Updated, Cycle, Error, Notice };
    Kind kind;
    DeviceInfo info; // Found, Updated
    DeviceMap cycle; // Cycle
    QString text; // Error, Notice
};

class ScanRecorder : public QObject
{
public:
    explicit ScanRecorder(ContinuousScanner *scanner)
    {
        // Context object `this` lives on the test's thread: every report is queued.
        connect(scanner, &ContinuousScanner::device_found, this, [this](const DeviceInfo &info) {
            events.append({ ScanEvent::Found, info, {}, {} });
        });
        connect(scanner, &ContinuousScanner::device_updated, this, [this](const DeviceInfo &info) {
            events.append({ ScanEvent::Updated, info, {}, {} });
        });
        connect(scanner, &ContinuousScanner::cycle_complete, this, [this](const DeviceMap &cycle) {
            events.append({ ScanEvent::Cycle, {}, cycle, {} });
        });
        connect(scanner, &ContinuousScanner::error_occurred, this, [this](const QString &text) {
            events.append({ ScanEvent::Error, {}, {}, text });
        });
        connect(scanner, &ContinuousScanner::notice, this, [this](const QString &text) {
            events.append({ ScanEvent::Notice, {}, {}, text });
        });
    }

    int count(ScanEvent::Kind kind) const
    {
        return int(std::count_if(
            events.cbegin(), events.cend(), [kind](const ScanEvent &e) { return e.kind == kind; }));
    }
    bool wait_for(ScanEvent::Kind kind, int n, int timeout_ms)
    {
        return QTest::qWaitFor([&] { return count(kind) >= n; }, timeout_ms);
    }
    // The events of cycle `index` (0-based), its Cycle event last.
    QVector<ScanEvent> cycle_events(int index) const
    {
        QVector<ScanEvent> out;
        int cycle = 0;
        for (const ScanEvent &e : events) {
            if (cycle == index)
                out.append(e);
            if (e.kind == ScanEvent::Cycle && ++cycle > index)
                break;
        }
        return out;
    }

    QVector<ScanEvent> events;
};
