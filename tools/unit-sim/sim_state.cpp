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
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error
                = QStringLiteral("cannot write the journal %1: %2").arg(path, file->errorString());
        return false;
    }
    QMutexLocker lock(&journal_mutex_);
    journal_file_ = std::move(file);
    return true;
}

std::optional<quint64> SimSegmentState::begin_reboot(int unit)
{
    QString ip;
    quint64 epoch;
    {
        QMutexLocker lock(&mutex);
        if (!valid_unit(unit) || !units[static_cast<size_t>(unit)].up())
            return std::nullopt;
        SimUnitRuntime &u = units[static_cast<size_t>(unit)];
        u.rebooting = true;
        epoch = ++u.epoch;
        ip = u.running.ip;
    }
    journal({ { "event", "reset" }, { "unit", unit }, { "ip", ip } });
    return epoch;
}

void SimSegmentState::finish_reboot(int unit, quint64 epoch)
{
    {
        QMutexLocker lock(&mutex);
        if (!valid_unit(unit))
            return;
        const SimUnitRuntime &u = units[static_cast<size_t>(unit)];
        if (u.epoch != epoch || !u.rebooting || !u.powered)
            return;
    }
    restart_from_flash(unit, false);
}

void SimSegmentState::finish_all_reboots()
{
    std::vector<std::pair<int, quint64>> rebooting;
    {
        QMutexLocker lock(&mutex);
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i].rebooting)
                rebooting.emplace_back(static_cast<int>(i), units[i].epoch);
        }
    }
    for (const auto &r : rebooting)
        finish_reboot(r.first, r.second);
}

void SimSegmentState::set_powered(int unit, bool on)
{
    {
        QMutexLocker lock(&mutex);
        if (!valid_unit(unit) || units[static_cast<size_t>(unit)].powered == on)
            return;
        if (!on) {
            SimUnitRuntime &u = units[static_cast<size_t>(unit)];
            u.powered = false;
            u.rebooting = false;
            ++u.epoch;
        }
    }
    if (on) {
        restart_from_flash(unit, true);
    } else {
        journal({ { "event", "power" }, { "unit", unit }, { "on", false } });
    }
}

void SimSegmentState::restart_from_flash(int unit, bool powering_on)
{
    QString old_ip, new_ip;
    {
        QMutexLocker lock(&mutex);
        SimUnitRuntime &u = units[static_cast<size_t>(unit)];
        old_ip = u.running.ip;
        u.running = u.flash;
        u.pending.reset();
        u.rebooting = false;
        u.powered = true;
        ++u.epoch;
        new_ip = u.running.ip;
    }
    if (powering_on)
        journal({ { "event", "power" }, { "unit", unit }, { "on", true } });
    if (old_ip != new_ip)
        journal({ { "event", "address" }, { "unit", unit }, { "old", old_ip }, { "new", new_ip } });
    journal({ { "event", "up" }, { "unit", unit }, { "ip", new_ip } });
}
