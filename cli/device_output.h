#pragma once

// The units a scan heard, as the program prints them: an aligned table, JSON or CSV, and
// the one-line events of a watch.

#include "discovery/device_info.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

struct HeardUnit
{
    DeviceInfo info; // as last heard
    int cycles_seen = 0;
};

// The DeviceInfo fields a scan prints, in their order; JSON keys and CSV header.
QStringList device_field_names();

// ip, tcp_port (a number), mac, product_name, ... source_ip.
QJsonObject device_json(const DeviceInfo &info);

// Lines of cells, each cell but the last padded to its column's widest and two spaces.
QByteArray aligned_table(const QVector<QStringList> &lines);

// Columns IP, MAC, MODEL, SERIAL, FIRMWARE, PORT, padded to the widest cell; unit texts
// made printable.
QByteArray units_table(const QVector<HeardUnit> &units);
// An array of device_json objects with "cycles_seen"; ends in a line feed.
QByteArray units_json(const QVector<HeardUnit> &units);
// The record's CSV rules: a byte order mark, the header line, CRLF, csv_cell per cell.
QByteArray units_csv(const QVector<HeardUnit> &units);

// One event of a watch: "new", "online", "offline" or "address" (old_ip: the address
// before). A table line "HH:mm:ss  new      10.10.10.11  02:00:..  model  serial" or one
// JSON object with "event" and "time" beside the device fields.
QByteArray watch_line(
    const QString &event, const DeviceInfo &info, const QString &old_ip, bool json);
