/*
 * Turns the units a scan heard into the program's printed forms: an aligned text table, indented
 * JSON, CSV and one-line watch events. device_field_names and device_field_texts list the same
 * nine fields in the same order, and device_json and units_csv pair them by index, so a field
 * added to one list needs the same place in the other. Unit texts go through printable in the
 * table and watch lines, but not in JSON or CSV.
 */
#include "cli/device_output.h"

#include "cli/terminal.h"
#include "record/record_export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTime>

#include <algorithm>

namespace {
// Written first in every CSV output.
const char UTF8_BOM[] = "\xEF\xBB\xBF";

// Must keep the order of device_field_names, since both lists are paired by index.
QStringList device_field_texts(const DeviceInfo &d)
{
    return { d.ip, QString::number(d.tcp_port), d.mac, d.product_name, d.product_model,
        d.serial_number, d.part_number, d.firmware, d.source_ip };
}

QString padded(const QString &text, int width)
{
    // Pads only: a longer text is kept whole and pushes the columns after it to the right.
    return text.leftJustified(width, QLatin1Char(' '));
}
} // namespace

QStringList device_field_names()
{
    return { QStringLiteral("ip"), QStringLiteral("tcp_port"), QStringLiteral("mac"),
        QStringLiteral("product_name"), QStringLiteral("product_model"),
        QStringLiteral("serial_number"), QStringLiteral("part_number"), QStringLiteral("firmware"),
        QStringLiteral("source_ip") };
}

QJsonObject device_json(const DeviceInfo &info)
{
    const QStringList names = device_field_names();
    const QStringList texts = device_field_texts(info);
    QJsonObject out;
    for (int i = 0; i < names.size(); ++i)
        out.insert(names[i], texts[i]);
    // Replaces the port text inserted by the loop with a number, so JSON carries an integer.
    out.insert(QStringLiteral("tcp_port"), info.tcp_port);
    return out;
}

QByteArray aligned_table(const QVector<QStringList> &lines)
{
    QVector<int> widths;
    for (const QStringList &cells : lines) {
        // Lines may have different cell counts; widths grows to the longest line so every column
        // has an entry.
        widths.resize(std::max(int(widths.size()), int(cells.size())));
        for (int c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], int(cells[c].size()));
    }
    QByteArray out;
    for (const QStringList &cells : lines) {
        QString line;
        for (int c = 0; c < cells.size(); ++c)
            line += c + 1 < cells.size() ? padded(cells[c], widths[c] + 2) : cells[c];
        out += line.toUtf8() + '\n';
    }
    return out;
}

QByteArray units_table(const QVector<HeardUnit> &units)
{
    QVector<QStringList> lines;
    lines.append({ QStringLiteral("IP"), QStringLiteral("MAC"), QStringLiteral("MODEL"),
        QStringLiteral("SERIAL"), QStringLiteral("FIRMWARE"), QStringLiteral("PORT") });
    for (const HeardUnit &u : units)
        lines.append({ u.info.ip, u.info.mac, printable(u.info.product_model),
            printable(u.info.serial_number), printable(u.info.firmware),
            QString::number(u.info.tcp_port) });
    return aligned_table(lines);
}

QByteArray units_json(const QVector<HeardUnit> &units)
{
    QJsonArray array;
    for (const HeardUnit &u : units) {
        QJsonObject object = device_json(u.info);
        object.insert(QStringLiteral("cycles_seen"), u.cycles_seen);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray units_csv(const QVector<HeardUnit> &units)
{
    const auto line = [](const QStringList &cells) -> QByteArray {
        QStringList escaped;
        for (const QString &cell : cells)
            escaped << csv_cell(cell);
        // Each line ends in CRLF, header included.
        return escaped.join(QLatin1Char(',')).toUtf8() + "\r\n";
    };
    QByteArray out = UTF8_BOM;
    // The header is the nine field names plus cycles_seen, matching the data cells added below.
    out += line(device_field_names() << QStringLiteral("cycles_seen"));
    for (const HeardUnit &u : units)
        out += line(device_field_texts(u.info) << QString::number(u.cycles_seen));
    return out;
}

QByteArray watch_line(
    const QString &event, const DeviceInfo &info, const QString &old_ip, bool json)
{
    // Local time of printing, not of the reply.
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (json) {
        QJsonObject object = device_json(info);
        object.insert(QStringLiteral("event"), event);
        object.insert(QStringLiteral("time"), time);
        // old_ip is included only when given, as for an "address" event.
        if (!old_ip.isEmpty())
            object.insert(QStringLiteral("old_ip"), old_ip);
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    // The event is padded to 8 and the address to 16 characters; longer values shift the later
    // columns.
    QString line = time + QStringLiteral("  ") + padded(event, 8) + padded(info.ip, 16) + info.mac
        + QStringLiteral("  ") + printable(info.product_model) + QStringLiteral("  ")
        + printable(info.serial_number);
    if (!old_ip.isEmpty())
        line += QStringLiteral("  (was ") + old_ip + QLatin1Char(')');
    return line.toUtf8() + '\n';
}
