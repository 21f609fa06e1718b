/*
 * Journal storage and the unit state transitions. Each transition locks the recursive mutex even
 * when the worker already holds it, changes one unit's flags, bumps its epoch when the unit goes
 * down or comes back, and journals the change. restart_from_flash is the one path back, both after
 * a reboot and at power-on. The journal list and file sit behind their own journal_mutex_, apart
 * from the state mutex.
 */
#include "tools/unit-sim/sim_state.h"

#include <QDateTime>
#include <QJsonDocument>

void SimSegmentState::journal(QJsonObject entry)
{
    entry.insert(QStringLiteral("time_ms"), QDateTime::currentMSecsSinceEpoch());
    {
        QMutexLocker lock(&journal_mutex_);
        if (keep_journal_)
            journal_.append(entry);
        if (journal_file_) {
            journal_file_->write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
            journal_file_->flush();
        }
    }
    // Emitted after journal_mutex_ is released: that mutex is not recursive, so a directly
    // connected slot calling journal_entries() would otherwise block on itself.
    Q_EMIT segment_->journal_entry(entry);
}

QList<QJsonObject> SimSegmentState::journal_entries() const
{
    QMutexLocker lock(&journal_mutex_);
    return journal_;
}

void SimSegmentState::set_keep_journal(bool keep)
{
    QMutexLocker lock(&journal_mutex_);
    keep_journal_ = keep;
    if (!keep)
        journal_.clear();
}

bool SimSegmentState::set_journal_path(const QString &path, QString *error)
{
    // Opened before the lock is taken; if opening fails, the previous file, if any, stays in use.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error
                = QStringLiteral("cannot write the journal %1: %2").arg(path, file->errorString());
        return false;
    }
    QMutexLocker lock(&journal_mutex_);
    // Moving the new pointer in destroys, and so closes, any earlier file.
    journal_file_ = std::move(file);
    return true;
}

std::optional<quint64> SimSegmentState::begin_reboot(int unit)
{
    QMutexLocker lock(&mutex);
    if (!valid_unit(unit) || !units[static_cast<size_t>(unit)].up())
        return std::nullopt;
    SimUnitRuntime &u = units[static_cast<size_t>(unit)];
    u.rebooting = true;
    // finish_reboot compares against this value: a reset at epoch 4 returns 5, a power-off
    // meanwhile makes it 6, and the timer carrying 5 then does nothing.
    const quint64 epoch = ++u.epoch;
    journal({ { "event", "reset" }, { "unit", unit }, { "ip", u.running.ip } });
    return epoch;
}

void SimSegmentState::finish_reboot(int unit, quint64 epoch)
{
    QMutexLocker lock(&mutex);
    if (!valid_unit(unit))
        return;
    const SimUnitRuntime &u = units[static_cast<size_t>(unit)];
    // A NoReturn unit stays rebooting, and so silent, until set_powered turns it off and on again.
    if (u.epoch != epoch || !u.rebooting || !u.powered || u.faults.contains(SimFault::NoReturn))
        return;
    restart_from_flash(unit, false);
}

void SimSegmentState::finish_all_reboots()
{
    QMutexLocker lock(&mutex);
    for (size_t i = 0; i < units.size(); ++i) {
        // No epoch check here: every unit still rebooting comes back now, except the NoReturn
        // ones.
        if (units[i].rebooting && !units[i].faults.contains(SimFault::NoReturn))
            restart_from_flash(static_cast<int>(i), false);
    }
}

void SimSegmentState::set_powered(int unit, bool on)
{
    QMutexLocker lock(&mutex);
    if (!valid_unit(unit) || units[static_cast<size_t>(unit)].powered == on)
        return;
    if (on) {
        restart_from_flash(unit, true);
        return;
    }
    SimUnitRuntime &u = units[static_cast<size_t>(unit)];
    u.powered = false;
    u.rebooting = false;
    // The bump makes any pending reboot timer and existing connection belong to an older epoch.
    ++u.epoch;
    journal({ { "event", "power" }, { "unit", unit }, { "on", false } });
}

void SimSegmentState::restart_from_flash(int unit, bool powering_on)
{
    // Callers have checked the index; locking again while they hold the mutex works because it is
    // recursive.
    QMutexLocker lock(&mutex);
    SimUnitRuntime &u = units[static_cast<size_t>(unit)];
    const QString old_ip = u.running.ip;
    u.running = u.flash;
    u.pending.reset();
    u.rebooting = false;
    u.powered = true;
    ++u.epoch;
    if (powering_on)
        journal({ { "event", "power" }, { "unit", unit }, { "on", true } });
    if (old_ip != u.running.ip)
        journal({ { "event", "address" }, { "unit", unit }, { "old", old_ip },
            { "new", u.running.ip } });
    journal({ { "event", "up" }, { "unit", unit }, { "ip", u.running.ip } });
}
