#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

// What discovery learns of one unit. A plain value: queued signals copy it
// between the scanner's thread and the window's.
struct DeviceInfo
{
    QString ip;
    int tcp_port = 0; // 0 when the record carries none
    QString mac; // the unit's identity everywhere in the tool
    QString product_name;
    QString product_model;
    QString serial_number;
    QString part_number; // empty when the reply is shorter than 106 bytes
    QString firmware;
    QString source_ip; // sender of the datagram; may differ from ip
    QString last_seen; // "HH:mm:ss", set by the scanner
    QString first_seen; // set by the scanner on the first report only
};

// Units heard in one discovery cycle, keyed by MAC text.
using DeviceMap = QMap<QString, DeviceInfo>;

Q_DECLARE_METATYPE(DeviceInfo)
Q_DECLARE_METATYPE(DeviceMap)

// "SN0005 (AA:BB:CC:DD:EE:FF)", or the MAC alone for a unit without a serial number.
QString unit_label(const DeviceInfo &info);

// Registers the records for queued connections; safe to call more than once.
void register_device_metatypes();
