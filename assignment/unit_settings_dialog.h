#pragma once

// Unit Settings: one unit's whole record, read with a GET on a background thread when the
// dialog opens, every field under its plain name; where the record says the unit sends
// to, and whether that is this computer; "Check Data" to see whether its data arrives;
// and the fields a technician may change, checked and confirmed before they are handed on
// to be written (IPConfigTool runs the change; the dialog shows how it goes).

#include "assignment/change_verification.h"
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

// What Apply hands on once the operator confirmed: the unit, the fields as typed (the
// change applies them to the record it reads, checked again), and what the confirmation
// showed: the record as read when the dialog opened, the record to write, the fields that
// differ.
struct UnitSettingsChange
{
    DeviceInfo unit;
    SettingsEdit edit;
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

public Q_SLOTS:
    // How the change handed on goes, from its worker (connected queued): each log line
    // becomes the status line. A verified change has the record read again at the unit's
    // new address (record_shown once it is on screen, the outcome kept on the status
    // line); a change that failed leaves the record shown as the unit's; after any other
    // end Apply stays off, since what the unit holds is not known.
    void show_change_line(LogKind kind, const QString &text);
    void show_change_end(ChangeEnd end, VerifyEnd verification);

Q_SIGNALS:
    void record_shown(); // the record was read and is on screen
    void data_checked(); // Check Data's report is on screen
    // Apply's confirmation was answered Yes: whoever runs the change takes it from here.
    void change_confirmed(const UnitSettingsChange &change);
    void change_ended(); // show_change_end has shown the end

private:
    void _read_record(); // at _unit's address, on a background thread
    void _on_read(const UnitReadResult &result);
    void _show_record(const NetConfig &config);
    void _update_derived();
    void _check_data();
    void _on_checked(const DataCheckResult &result);
    void _apply();
    // Apply and the fields while a change runs (off) or after it (on).
    void _set_editable(bool on);

    DeviceInfo _unit;
    NetConfig _read;
    QString _changing_to; // the address a change handed on restarts the unit at
    bool _keep_status = false; // the next read leaves the change's outcome on show
    std::unique_ptr<UnitRecordReader> _reader;
    std::unique_ptr<DataChecker> _checker;
};
