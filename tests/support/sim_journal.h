#pragma once

// What simulated units saw, read from their journal: the in-process segment's
// (SimSegment::journal()) or the file a unit-sim program writes (--journal). The entries
// are listed in tools/unit-sim/sim_segment.h.

#include "tools/unit-sim/sim_segment.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

constexpr int ANY_UNIT = -1;

// A journal file's entries, in order; none when it cannot be read.
inline QList<QJsonObject> journal_file(const QString &path)
{
    QList<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty())
            out << entry;
    }
    return out;
}

// The entries of one event ("frame", "connect", ...), of every unit or of one.
inline QList<QJsonObject> journal_of(
    const QList<QJsonObject> &journal, const QString &event, int unit = ANY_UNIT)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : journal) {
        if (e.value("event").toString() == event
            && (unit == ANY_UNIT || e.value("unit").toInt() == unit))
            out << e;
    }
    return out;
}

inline QList<QJsonObject> journal_of(
    const SimSegment &sim, const QString &event, int unit = ANY_UNIT)
{
    return journal_of(sim.journal(), event, unit);
}

// The command codes of the frames received, in order.
inline QList<int> commands_received(const QList<QJsonObject> &journal, int unit = ANY_UNIT)
{
    QList<int> commands;
    for (const QJsonObject &frame : journal_of(journal, "frame", unit))
        commands << frame.value("cmd").toInt();
    return commands;
}

inline QList<int> commands_received(const SimSegment &sim, int unit = ANY_UNIT)
{
    return commands_received(sim.journal(), unit);
}

// The payload of the first frame of `command` received; empty when none came.
inline QByteArray payload_received(const SimSegment &sim, int command, int unit = ANY_UNIT)
{
    for (const QJsonObject &frame : journal_of(sim, "frame", unit)) {
        if (frame.value("cmd").toInt() == command)
            return QByteArray::fromHex(frame.value("payload").toString().toLatin1());
    }
    return QByteArray();
}
