#pragma once

// Unit Settings: one unit's whole record, read with a GET on a background thread when the
// dialog opens, every field under its plain name; where the record says the unit sends
// to, and whether that is this computer; "Check Data" to see whether its data arrives;
// and the fields a technician may change, checked and confirmed before they are handed on
// to be written.

#include "assignment/data_check.h"
#include "assignment/settings_checks.h"
#include "assignment/unit_record_read.h"
#include "discovery/device_info.h"

#include <QDialog>
#include <QHash>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

// What Apply hands on once the operator confirmed: the unit, the record as read, the
// record to write and the fields that differ.
struct UnitSettingsChange
{
    DeviceInfo unit;
    NetConfig read;
    NetConfig next;
    QList<FieldChange> changes;
};

Q_DECLARE_METATYPE(UnitSettingsChange)

class UnitSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts reading the unit's record at once (its address, command port and MAC as
    // the device table holds them).
    explicit UnitSettingsDialog(const DeviceInfo &unit, QWidget *parent = nullptr);
    ~UnitSettingsDialog() override; // stops the read and the check, and waits for them

    // The line above the fields: "Reading …", or why there is no record.
    QLabel *status_line;
    QWidget *content; // hidden until the record is read
    QLineEdit *address_edit;
    QLineEdit *mask_edit;
    QLineEdit *gateway_edit;
    QLineEdit *remote_ip_edit;
    QLineEdit *remote_port_edit;
    QLabel *remote_place; // "this computer (eth0)" or "not this computer"
    QPushButton *btn_check_data;
    QLabel *data_report;
    QPushButton *btn_apply;
    // The read-only values by field (the edited ones are the line edits above).
    QHash<int, QLabel *> value_labels; // key: int(NetField)

Q_SIGNALS:
    void record_shown(); // the record was read and is on screen
    void data_checked(); // Check Data's report is on screen
    // Apply's confirmation was answered Yes (see hand_to_unit_change).
    void change_confirmed(const UnitSettingsChange &change);

private:
    void _on_read(const UnitReadResult &result);
    void _show_record(const NetConfig &config);
    void _update_derived();
    void _check_data();
    void _on_checked(const DataCheckResult &result);
    void _apply();
    // The write itself belongs to the one verified unit change the single change and the
    // batch use: it will be handed the unit's address, command port and MAC (from `unit`),
    // the record read (`read`) and the record to write (`next`), and it reads the unit
    // again, checks the MAC, writes, saves, restarts and verifies every field written;
    // the record's row gets `changes` as its detail. Until that routine is part of this
    // program Apply stays disabled, and this only reports the confirmed change.
    void hand_to_unit_change(const UnitSettingsChange &change);

    DeviceInfo _unit;
    NetConfig _read;
    std::unique_ptr<UnitRecordReader> _reader;
    std::unique_ptr<DataChecker> _checker;
};
