#pragma once

// Shared by the batch tests: a segment of simulated units powered on one at a time, and a
// recorder of one worker run in which the test plays the operator.

#include "assignment/batch_ip_worker.h"
#include "discovery/discovery_datagram.h"
#include "support/sim_journal.h"
#include "tools/unit-sim/sim_segment.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Units are numbered from 0 and start at this address; targets lie elsewhere.
inline const QString SIM_FIRST_UNIT_IP = QStringLiteral("10.10.10.50");
// A restart is quick, so a rescan soon sees the new addresses.
constexpr int SIM_REBOOT_MS = 100;
// Upper bound for one worker run that is expected to end; catches a hang only.
constexpr int RUN_LIMIT_MS = 120000;

// `units` simulated units with the given fault names (one list per unit); only the first
// is powered at the start, the way an operator presents them.
inline bool start_segment(SimSegment &segment, const QList<QStringList> &faults, QString *error)
{
    segment.set_reboot_ms(SIM_REBOOT_MS);
    for (int n = 0; n < faults.size(); ++n) {
        SimUnitConfig unit = make_sim_unit(n, SIM_FIRST_UNIT_IP);
        for (const QString &name : faults[n]) {
            const std::optional<SimFault> fault = sim_fault_from_name(name);
            if (!fault) {
                *error = "unknown fault " + name;
                return false;
            }
            unit.faults.insert(*fault);
        }
        const int index = segment.add_unit(unit);
        segment.set_powered(index, n == 0);
    }
    return segment.start(error);
}

inline QString unit_mac_text(const SimSegment &segment, int unit)
{
    return mac_to_str(segment.unit_config(unit).mac);
}

// Records one run of a worker. At every prompt `answer` decides (true: continue, false:
// abort); by default the next unit of the segment is powered on and the run continues.
class WorkerRun : public QObject
{
public:
    WorkerRun(BatchIPWorker &worker, SimSegment *segment = nullptr)
        : _worker(worker)
        , _segment(segment)
    {
        // Queued to this thread like the window's connections, so lines arrive in order.
        connect(&worker, &BatchIPWorker::log, this, [this](LogKind kind, const QString &line) {
            lines << line;
            kinds << kind;
        });
        connect(&worker, &BatchIPWorker::wait_for_user, this,
            [this](int index, int total, const QString &text) {
                prompt_indexes << index;
                prompt_totals << total;
                prompts << text;
                const bool go_on = answer ? answer(index) : true;
                if (go_on && _segment && index < _segment->unit_count()) {
                    if (unplug_previous)
                        _segment->set_powered(index - 1, false);
                    _segment->set_powered(index, true);
                }
                if (go_on)
                    _worker.user_continue();
                else
                    _worker.abort();
            });
        connect(&worker, qOverload<int, int>(&BatchIPWorker::finished), this,
            [this](int ok_count, int fail_count) {
                ok = ok_count;
                fail = fail_count;
                ++finished_count;
            });
    }

    // Index of the first line at or after `from` that starts with `prefix`; -1 if none.
    int find(const QString &prefix, int from = 0) const
    {
        for (int i = from; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                return i;
        }
        return -1;
    }

    std::function<bool(int index)> answer;
    // Whether the operator powers off the unit just handled before presenting the next.
    bool unplug_previous = false;
    QStringList lines;
    QList<LogKind> kinds; // of each line
    QStringList prompts;
    QList<int> prompt_indexes;
    QList<int> prompt_totals;
    int ok = -1;
    int fail = -1;
    int finished_count = 0;

private:
    BatchIPWorker &_worker;
    SimSegment *_segment;
};
