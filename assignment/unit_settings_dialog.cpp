/*
 * Builds the Unit Settings dialog for one unit. It reads the record on a UnitRecordReader thread
 * and, once the read succeeds, shows editable address and remote fields beside read-only values.
 * It keeps the derived broadcast address and the remote-interface note in step with the edits.
 * Check Data runs a DataChecker against the record read. Apply passes only the edits that differ
 * from the read record to apply_settings, asks for confirmation and emits change_confirmed. The
 * window feeds the change's log lines and end back here, and a verified change starts a fresh read
 * at the new address.
 */
#include "assignment/unit_settings_dialog.h"

#include "app/plain_box.h"
#include "assignment/ip_text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {
// Style sheets for failure lines and success lines; setting an empty sheet restores the default
// look.
const QString ERROR_STYLE = QStringLiteral("color:#C62828;");
const QString OK_STYLE = QStringLiteral("color:#2E7D32;");
// Wide enough for the data report's lines to wrap at most once.
constexpr int MIN_WIDTH = 560;

QString window_title(const QString &ip)
{
    return QStringLiteral("Unit Settings — ") + ip;
}

// "Remote UDP port" from "remote UDP port".
QString title_case(const QString &label)
{
    // Only the first character is uppercased, and an empty label stays empty.
    return label.left(1).toUpper() + label.mid(1);
}

QLabel *plain_label(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text keeps a unit's reply or an address from being read as rich text, and selection
    // lets the operator copy it.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// An address as the edit shows it: the gateway 0.0.0.0 ("no gateway") as an empty field.
QString edit_text(const NetConfig &config, NetField field)
{
    if (field == NetField::Gateway && config.gateway == Ipv4Octets {})
        return QString();
    return net_field_text(config, field);
}
} // namespace

UnitSettingsDialog::UnitSettingsDialog(const DeviceInfo &unit, QWidget *parent)
    : QDialog(parent)
    , _unit(unit)
{
    setWindowTitle(window_title(unit.ip));
    // Registering the type lets UnitSettingsChange travel through queued signal connections.
    qRegisterMetaType<UnitSettingsChange>();
    setMinimumWidth(MIN_WIDTH);

    auto *who = plain_label(this);
    QFont bold = who->font();
    bold.setBold(true);
    who->setFont(bold);
    // The serial number and its three-space gap appear only when the unit has one, giving
    // "<serial>   <mac>   at <ip>".
    who->setText(
        (unit.serial_number.isEmpty() ? QString() : unit.serial_number + QStringLiteral("   "))
        + unit.mac + QStringLiteral("   at ") + unit.ip);
    status_line = plain_label(this);
    status_line->setWordWrap(true);
    status_line->setText(
        QStringLiteral("Reading the unit's record from ") + unit.ip + QStringLiteral("…"));

    content = new QWidget(this);
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);

    // Each read-only label goes into value_labels keyed by its field; _show_record fills them all,
    // and _update_derived looks up the broadcast one.
    auto add_value = [this](QFormLayout *form, NetField field) {
        QLabel *value = plain_label(content);
        auto *name = new QLabel(title_case(net_field_label(field)) + QLatin1Char(':'), content);
        name->setBuddy(value);
        form->addRow(name, value);
        value_labels.insert(int(field), value);
    };
    // Each edit is named by its field key. When beside is given, the edit shares its row with that
    // widget, which takes the spare width.
    auto add_edit = [this](QFormLayout *form, NetField field, QWidget *beside = nullptr) {
        auto *edit = new QLineEdit(content);
        const QString name = title_case(net_field_label(field));
        edit->setAccessibleName(name);
        edit->setObjectName(net_field_key(field));
        auto *label = new QLabel(name + QLatin1Char(':'), content);
        label->setBuddy(edit);
        if (beside) {
            auto *row = new QHBoxLayout;
            row->addWidget(edit);
            row->addWidget(beside, 1);
            form->addRow(label, row);
        } else {
            form->addRow(label, edit);
        }
        return edit;
    };

    auto *own = new QGroupBox(QStringLiteral("The unit's own address"), content);
    auto *own_form = new QFormLayout(own);
    address_edit = add_edit(own_form, NetField::LocalIp);
    mask_edit = add_edit(own_form, NetField::Subnet);
    gateway_edit = add_edit(own_form, NetField::Gateway);
    gateway_edit->setPlaceholderText(QStringLiteral("none"));
    // The broadcast address is shown as a value, not an edit, because it is derived from the
    // address and mask.
    add_value(own_form, NetField::Broadcast);
    add_value(own_form, NetField::Mac);
    fields->addWidget(own);

    auto *sends
        = new QGroupBox(QStringLiteral("Where the unit's record says it sends to"), content);
    auto *sends_form = new QFormLayout(sends);
    remote_place = plain_label(content);
    // remote_place sits beside the remote IP edit and names the local interface holding that
    // address.
    remote_ip_edit = add_edit(sends_form, NetField::RemoteIp, remote_place);
    remote_port_edit = add_edit(sends_form, NetField::RemoteUdpPort);
    btn_check_data = new QPushButton(QStringLiteral("Check Data"), content);
    data_report = plain_label(content);
    data_report->setWordWrap(true);
    // Room for the report's lines, so the dialog does not jump when it comes.
    data_report->setMinimumHeight(4 * data_report->fontMetrics().lineSpacing());
    data_report->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *check_row = new QHBoxLayout;
    check_row->addWidget(btn_check_data);
    check_row->addStretch(1);
    sends_form->addRow(check_row);
    sends_form->addRow(data_report);
    fields->addWidget(sends);

    auto *ports = new QGroupBox(QStringLiteral("Ports and flags (read only)"), content);
    auto *ports_form = new QFormLayout(ports);
    for (NetField field : { NetField::TcpPort, NetField::UdpPort, NetField::DiscoveryPort,
             NetField::BroadcastPort, NetField::ConfigSource, NetField::UseFlashConfig })
        add_value(ports_form, field);
    fields->addWidget(ports);
    // The content stays hidden until a record is read, so a failed first read shows only the
    // status line.
    content->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btn_apply = buttons->addButton(QStringLiteral("Apply…"), QDialogButtonBox::ApplyRole);
    btn_apply->setEnabled(false); // until the record is read
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btn_apply, &QPushButton::clicked, this, &UnitSettingsDialog::_apply);
    connect(btn_check_data, &QPushButton::clicked, this, &UnitSettingsDialog::_check_data);
    // Only these three edits feed derived values; the gateway and port edits do not.
    for (QLineEdit *edit : { address_edit, mask_edit, remote_ip_edit })
        connect(edit, &QLineEdit::textChanged, this, &UnitSettingsDialog::_update_derived);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(who);
    layout->addWidget(status_line);
    layout->addWidget(content, 1);
    layout->addWidget(buttons);

    // The read starts while the dialog is being built; _on_read fills in the fields when the
    // result arrives.
    _read_record();
}

UnitSettingsDialog::~UnitSettingsDialog() = default;

void UnitSettingsDialog::_read_record()
{
    // Assigning a new reader destroys the previous one, whose destructor stops and joins it. This
    // matters for the read after a verified change.
    _reader = std::make_unique<UnitRecordReader>(_unit.ip, quint16(_unit.tcp_port), _unit.mac);
    connect(_reader.get(), &UnitRecordReader::read, this, &UnitSettingsDialog::_on_read,
        Qt::QueuedConnection);
    _reader->start();
}

void UnitSettingsDialog::_on_read(const UnitReadResult &result)
{
    // The flag is consumed by this read whatever its result, so only the read right after a
    // verified change keeps the change's last status line.
    const bool keep_status = std::exchange(_keep_status, false);
    // On failure the fields are left as they were: hidden on the first read, and read-only after a
    // change.
    if (result.status != UnitReadStatus::Read) {
        status_line->setStyleSheet(ERROR_STYLE);
        status_line->setText(unit_read_failure_text(result));
        return;
    }
    // _read is the baseline that Apply and the derived labels compare against, so it is replaced
    // before _show_record fills the edits.
    _read = result.config;
    _show_record(result.config);
    if (!keep_status)
        status_line->setText(QStringLiteral("Read from the unit at ") + result.ip);
    _set_editable(true);
    content->show();
    adjustSize();
    Q_EMIT record_shown();
}

void UnitSettingsDialog::_show_record(const NetConfig &config)
{
    for (auto it = value_labels.begin(); it != value_labels.end(); ++it)
        it.value()->setText(net_field_text(config, NetField(it.key())));
    address_edit->setText(edit_text(config, NetField::LocalIp));
    mask_edit->setText(edit_text(config, NetField::Subnet));
    gateway_edit->setText(edit_text(config, NetField::Gateway));
    remote_ip_edit->setText(edit_text(config, NetField::RemoteIp));
    remote_port_edit->setText(edit_text(config, NetField::RemoteUdpPort));
    // Run once more after all edits are filled, so the derived labels reflect every field
    // together.
    _update_derived();
}

void UnitSettingsDialog::_update_derived()
{
    // The broadcast address follows the mask once the address or the mask is changed, as
    // Apply writes it; until then the unit's own is shown.
    const std::optional<Ipv4Octets> address = parse_ipv4_address(address_edit->text());
    const std::optional<Ipv4Octets> mask = parse_ipv4_address(mask_edit->text());
    QLabel *broadcast = value_labels.value(int(NetField::Broadcast));
    if (address && mask && (*address != _read.local_ip || *mask != _read.subnet))
        broadcast->setText(mask_reason(*mask) ? QStringLiteral("—")
                                              : ipv4_text(broadcast_address(*address, *mask)));
    else
        broadcast->setText(net_field_text(_read, NetField::Broadcast));

    const std::optional<Ipv4Octets> remote = parse_ipv4_address(remote_ip_edit->text());
    // An address that does not parse clears the note instead of naming an interface.
    if (!remote) {
        remote_place->clear();
        return;
    }
    // An empty name means no up interface holds the address, and the note then takes the error
    // style.
    const QString interface_name = interface_holding(*remote, up_interface_addresses());
    remote_place->setText(remote_place_text(interface_name));
    remote_place->setStyleSheet(interface_name.isEmpty() ? ERROR_STYLE : OK_STYLE);
}

void UnitSettingsDialog::_check_data()
{
    btn_check_data->setEnabled(false);
    data_report->setStyleSheet(QString());
    // The check listens on the remote UDP port from the record read, not the edit, so unapplied
    // edits do not affect it.
    data_report->setText(QStringLiteral("Listening for %1 s on UDP port %2 of this computer…")
                             .arg(DATA_CHECK_DEFAULT_S)
                             .arg(_read.remote_udp_port));
    // The button stays disabled until _on_checked, so the dialog runs only one check at a time; a
    // new checker replaces the last one.
    _checker = std::make_unique<DataChecker>(_unit.ip, _read, DATA_CHECK_DEFAULT_S);
    connect(_checker.get(), &DataChecker::checked, this, &UnitSettingsDialog::_on_checked,
        Qt::QueuedConnection);
    _checker->start();
}

void UnitSettingsDialog::_on_checked(const DataCheckResult &result)
{
    // Any verdict other than Arrived is shown in the error style.
    data_report->setStyleSheet(result.verdict == DataVerdict::Arrived ? OK_STYLE : ERROR_STYLE);
    data_report->setText(data_check_report(result).join(QLatin1Char('\n')));
    btn_check_data->setEnabled(true);
    adjustSize();
    Q_EMIT data_checked();
}

void UnitSettingsDialog::_apply()
{
    // Only the fields the operator changed: the change applies them to the record it reads
    // then, and every other field keeps what the unit holds at that moment.
    const auto typed = [this](QLineEdit *edit, NetField field) -> std::optional<QString> {
        if (edit->text() == edit_text(_read, field))
            return std::nullopt;
        return edit->text();
    };
    const SettingsEdit edit { typed(address_edit, NetField::LocalIp),
        typed(mask_edit, NetField::Subnet), typed(gateway_edit, NetField::Gateway),
        typed(remote_ip_edit, NetField::RemoteIp),
        typed(remote_port_edit, NetField::RemoteUdpPort) };
    const SettingsResult result = apply_settings(_read, edit);
    if (!result.config) {
        exec_plain_box(this, QMessageBox::Warning, QStringLiteral("Invalid Settings"), result.error,
            QMessageBox::Ok);
        return;
    }
    // With no changes nothing is written and no change starts.
    if (result.changes.isEmpty()) {
        exec_plain_box(this, QMessageBox::Information, QStringLiteral("No Changes"),
            QStringLiteral("Nothing differs from the unit's record."), QMessageBox::Ok);
        return;
    }
    const QString question = QStringLiteral("Change the settings of this unit?\n\n编号: ")
        + _unit.serial_number + QStringLiteral("\nMAC: ") + _unit.mac + QStringLiteral("\n\n")
        + changes_text(result.changes, QStringLiteral("\n"));
    const std::optional<QMessageBox::StandardButton> answer
        = exec_plain_box(this, QMessageBox::Question, QStringLiteral("Confirm"), question,
            QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return; // also when the dialog went while the box was open
    _set_editable(false);
    // The new address is remembered so that a verified end can read the record again there.
    _changing_to = ipv4_text(result.config->local_ip);
    status_line->setStyleSheet(QString());
    status_line->setText(QStringLiteral("Changing the unit's settings…"));
    // The change carries the edit as well as the full record, because the window's change applies
    // only the edited fields to the record it reads then.
    Q_EMIT change_confirmed({ _unit, edit, _read, *result.config, result.changes });
}

void UnitSettingsDialog::show_change_line(LogKind kind, const QString &text)
{
    // Error and success lines take their styles; any other kind clears the style.
    status_line->setStyleSheet(
        kind == LogKind::Error ? ERROR_STYLE : (kind == LogKind::Success ? OK_STYLE : QString()));
    status_line->setText(text.trimmed());
}

void UnitSettingsDialog::show_change_end(ChangeEnd end, VerifyEnd verification)
{
    // Only Failed re-enables editing; Warned, Stopped and an unverified Done leave the fields
    // read-only.
    if (end == ChangeEnd::Failed) {
        _set_editable(true); // nothing was saved: the unit still holds the record shown
    } else if (end == ChangeEnd::Done && verification == VerifyEnd::Verified) {
        // It answers at its new address: show what it holds there.
        _unit.ip = _changing_to;
        setWindowTitle(window_title(_unit.ip));
        _keep_status = true;
        _read_record();
    }
    // Emitted for every end, including those that change nothing in the dialog.
    Q_EMIT change_ended();
}

void UnitSettingsDialog::_set_editable(bool on)
{
    // Apply and the five edits are switched together; Check Data is unaffected.
    btn_apply->setEnabled(on);
    for (QLineEdit *edit :
        { address_edit, mask_edit, gateway_edit, remote_ip_edit, remote_port_edit })
        edit->setReadOnly(!on);
}
