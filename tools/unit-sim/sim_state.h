#pragma once

// What the simulated units hold, shared by the SimSegment front (any thread) and its worker
// (the simulator thread). Holds no sockets: the state survives stop() and start().

#include "tools/unit-sim/sim_segment.h"

#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

struct SimUnitRuntime
{
    SimUnitConfig running; // faults are kept in `faults`, not here
    std::optional<SimUnitConfig> pending;
    SimUnitConfig flash;
    QSet<SimFault> faults;
    bool powered = true;
    bool rebooting = false;
    // Bumped whenever the unit goes down; connections and reboot timers of an older epoch
    // belong to a unit that no longer exists.
    quint64 epoch = 0;

    bool up() const { return powered && !rebooting; }
};

class SimSegmentState
{
public:
    explicit SimSegmentState(SimSegment *segment)
        : segment_(segment)
    { }

    // Guards everything below but the counters. Never held while journaling: the
    // journal_entry signal may reach code that calls back into the segment.
    mutable QMutex mutex;
    std::vector<SimUnitRuntime> units;
    int reboot_ms = 1000;
    QString interface_name; // set_interface(); empty: none

    // The simulator thread while it runs, so calls made on it need not queue to themselves.
    std::atomic<QThread *> sim_thread { nullptr };
    // Serialises start(), stop() and the calls handed to the running worker.
    QMutex lifecycle_mutex;

    std::atomic<quint64> datagrams_received { 0 };
    std::atomic<quint64> replies_sent { 0 };

    bool valid_unit(int unit) const { return unit >= 0 && unit < static_cast<int>(units.size()); }

    // Appends one entry (with "time_ms"), writes its line to the file and signals it.
    void journal(QJsonObject entry);
    QList<QJsonObject> journal_entries() const;
    void set_keep_journal(bool keep);
    bool set_journal_path(const QString &path, QString *error);

    // RESET: the unit goes silent; returns the epoch its reboot must match, or nothing
    // when the unit is not up.
    std::optional<quint64> begin_reboot(int unit);
    // The end of the reboot time: the flash configuration becomes the running one.
    void finish_reboot(int unit, quint64 epoch);
    void finish_all_reboots();
    void set_powered(int unit, bool on);

private:
    // Comes back from flash; journals an address change. Call without the mutex held.
    void restart_from_flash(int unit, bool powering_on);

    SimSegment *segment_;
    mutable QMutex journal_mutex_; // the journal has a lock of its own, so it can be read any time
    QList<QJsonObject> journal_;
    bool keep_journal_ = true;
    std::unique_ptr<QFile> journal_file_;
};
