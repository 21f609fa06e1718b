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

    // Guards everything below but the counters. A change of state, its journal entries and
    // the socket work that goes with it happen under one hold, so a reader on another
    // thread sees all of a change or none of it (a unit whose new address it reads is
    // already listening there). Recursive: a directly connected journal_entry slot may read.
    mutable QRecursiveMutex mutex;
    std::vector<SimUnitRuntime> units;
    int reboot_ms = SIM_DEFAULT_BOOT_MS;
    QString interface_name; // set_interface(); empty: none
    bool stream = false; // set_stream()

    // The simulator thread while it runs, so calls made on it need not queue to themselves.
    std::atomic<QThread *> sim_thread { nullptr };
    // Serialises start(), stop() and the calls handed to the running worker.
    QMutex lifecycle_mutex;

    std::atomic<quint64> datagrams_received { 0 };
    std::atomic<quint64> replies_sent { 0 };

    bool valid_unit(int unit) const { return unit >= 0 && unit < static_cast<int>(units.size()); }

    // Appends one entry (with "time_ms"), writes its line to the file and signals it.
    // May be called with the mutex held.
    void journal(QJsonObject entry);
    QList<QJsonObject> journal_entries() const;
    void set_keep_journal(bool keep);
    bool set_journal_path(const QString &path, QString *error);

    // The transitions below lock the mutex themselves; the worker holds it around them
    // and the socket work that follows.
    // RESET: the unit goes silent; returns the epoch its reboot must match, or nothing
    // when the unit is not up.
    std::optional<quint64> begin_reboot(int unit);
    // The end of the reboot time: the flash configuration becomes the running one.
    void finish_reboot(int unit, quint64 epoch);
    void finish_all_reboots();
    void set_powered(int unit, bool on);

private:
    // Comes back from flash; journals an address change.
    void restart_from_flash(int unit, bool powering_on);

    SimSegment *segment_;
    mutable QMutex journal_mutex_;
    QList<QJsonObject> journal_;
    bool keep_journal_ = true;
    std::unique_ptr<QFile> journal_file_;
};
