// The Unit Settings dialog against simulated units: the record read field by field, where
// it sends to, Check Data, Apply's checks and its confirmation of every changed field, the
// change itself run from the window and verified, a unit that answers with another MAC or
// not at all, and opening it from the window. Runs in a private network namespace, where
// 10.10.10.1 is the address of interface v0.
#include "app/ip_config_tool.h"
#include "assignment/unit_settings_dialog.h"
#include "discovery/discovery_datagram.h"
#include "record/provisioning_record.h"
#include "support/log_reader.h"
#include "support/modal.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"
#include "tools/unit-sim/sim_segment.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString UNIT_IP = QStringLiteral("10.10.10.80");
const QString HERE = QStringLiteral("10.10.10.1");
// Bounds that only a hang runs into: a read takes a fraction of a second, Check Data 3 s,
// a scan cycle about 2 s.
constexpr int READ_MS = 10000;
constexpr int CHECK_MS = 15000;
constexpr int FIND_UNITS_MS = 15000;
// A change with its verification ends within seconds; the verification's own limit is 30 s.
constexpr int CHANGE_MS = 60000;
// Units restart quickly here: the waits under test are the tool's, not the unit's.
constexpr int REBOOT_MS = 100;

RecordLocation sqlite_at(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

// The dialog of the window's only unit, opened as the operator does: a scan, the row
// selected, View → Unit Settings; its record read. Nothing when it did not come.
UnitSettingsDialog *open_from(IPConfigTool &window)
{
    window.btn_scan->click();
    if (!QTest::qWaitFor([&] { return window.device_table->rowCount() == 1; }, FIND_UNITS_MS))
        return nullptr;
    window.btn_scan->click();
    window.device_table->selectRow(0);
    window.show_unit_settings();
    auto *dialog = window.findChild<UnitSettingsDialog *>();
    if (!dialog || !QTest::qWaitFor([&] { return dialog->content->isVisible(); }, READ_MS))
        return nullptr;
    return dialog;
}
} // namespace

class TestUnitSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void shows_every_field();
    void where_it_sends_to_data();
    void where_it_sends_to();
    void checks_data_arrival();
    void apply_confirms_every_change();
    void apply_changes_the_unit_data();
    void apply_changes_the_unit();
    void apply_to_another_unit_writes_nothing();
    void apply_refuses_bad_settings_data();
    void apply_refuses_bad_settings();
    void no_record_data();
    void no_record();
    void opens_from_the_window();

private:
    SimUnitConfig start_unit(bool stream = false);

    std::unique_ptr<SimSegment> sim;
    QTemporaryDir dir;
};

void TestUnitSettingsDialog::init()
{
    QVERIFY(dir.isValid());
    sim = std::make_unique<SimSegment>();
}

void TestUnitSettingsDialog::cleanup()
{
    sim.reset();
}

SimUnitConfig TestUnitSettingsDialog::start_unit(bool stream)
{
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    unit.remote_ip = HERE;
    unit.remote_udp_port = 7201;
    unit.gateway = QStringLiteral("10.10.10.254");
    sim->add_unit(unit);
    sim->set_stream(stream);
    QString error;
    if (!sim->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return unit;
}

void TestUnitSettingsDialog::shows_every_field()
{
    const SimUnitConfig unit = start_unit();
    UnitSettingsDialog dialog(as_discovered(unit));
    QSignalSpy shown(&dialog, &UnitSettingsDialog::record_shown);
    QVERIFY(shown.isValid());
    QVERIFY(!dialog.content->isVisibleTo(&dialog));
    QVERIFY(shown.wait(READ_MS));
    QVERIFY(dialog.content->isVisibleTo(&dialog));

    QCOMPARE(dialog.address_edit->text(), unit.ip);
    QCOMPARE(dialog.mask_edit->text(), unit.mask);
    QCOMPARE(dialog.gateway_edit->text(), unit.gateway);
    QCOMPARE(dialog.remote_ip_edit->text(), unit.remote_ip);
    QCOMPARE(dialog.remote_port_edit->text(), QString::number(unit.remote_udp_port));
    auto value = [&](NetField field) {
        return dialog.value_labels.value(int(field))->text();
    };
    QCOMPARE(value(NetField::Broadcast), unit.broadcast);
    QCOMPARE(value(NetField::Mac), mac_to_str(unit.mac));
    QCOMPARE(value(NetField::TcpPort), QString::number(unit.tcp_port));
    QCOMPARE(value(NetField::UdpPort), QString::number(unit.udp_port));
    QCOMPARE(value(NetField::DiscoveryPort), QString::number(unit.discovery_port));
    QCOMPARE(value(NetField::BroadcastPort), QString::number(unit.broadcast_port));
    QCOMPARE(value(NetField::ConfigSource), QString::number(unit.config_source));
    QCOMPARE(value(NetField::UseFlashConfig), QString::number(unit.use_flash_config));
    // Every field is shown, the ports the tool needs only as values.
    QCOMPARE(dialog.value_labels.size() + 5, net_fields().size());
    for (QLineEdit *edit : { dialog.address_edit, dialog.mask_edit, dialog.gateway_edit,
             dialog.remote_ip_edit, dialog.remote_port_edit })
        QVERIFY2(!edit->accessibleName().isEmpty(), qPrintable(edit->objectName()));
    QCOMPARE(dialog.remote_place->text(), QString("this computer (v0)"));
    // Texts from the unit are never read as markup.
    QCOMPARE(dialog.status_line->textFormat(), Qt::PlainText);
}

void TestUnitSettingsDialog::where_it_sends_to_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("place");
    QTest::newRow("this computer") << HERE << "this computer (v0)";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "this computer (lo)";
    QTest::newRow("a neighbour") << "10.10.99.99"
                                 << "not this computer";
    QTest::newRow("not an address yet") << "10.10."
                                        << "";
}

void TestUnitSettingsDialog::where_it_sends_to()
{
    QFETCH(QString, typed);
    QFETCH(QString, place);
    UnitSettingsDialog dialog(as_discovered(start_unit()));
    QSignalSpy shown(&dialog, &UnitSettingsDialog::record_shown);
    QVERIFY(shown.wait(READ_MS));
    dialog.remote_ip_edit->setText(typed);
    QCOMPARE(dialog.remote_place->text(), place);
    const bool warned = dialog.remote_place->styleSheet().contains("#C62828");
    QCOMPARE(warned, place == "not this computer");
}

void TestUnitSettingsDialog::checks_data_arrival()
{
    UnitSettingsDialog dialog(as_discovered(start_unit(true)));
    QSignalSpy shown(&dialog, &UnitSettingsDialog::record_shown);
    QSignalSpy checked(&dialog, &UnitSettingsDialog::data_checked);
    QVERIFY(shown.wait(READ_MS));
    dialog.btn_check_data->click();
    QVERIFY(!dialog.btn_check_data->isEnabled()); // one check at a time
    QVERIFY(checked.wait(CHECK_MS));
    QVERIFY2(dialog.data_report->text().startsWith(
                 "Data arrives from " + UNIT_IP + " on UDP port 7201: "),
        qPrintable(dialog.data_report->text()));
    QVERIFY(dialog.btn_check_data->isEnabled());
}

void TestUnitSettingsDialog::apply_confirms_every_change()
{
    const SimUnitConfig unit = start_unit();
    UnitSettingsDialog dialog(as_discovered(unit));
    QSignalSpy shown(&dialog, &UnitSettingsDialog::record_shown);
    QSignalSpy confirmed(&dialog, &UnitSettingsDialog::change_confirmed);
    QVERIFY(shown.wait(READ_MS));
    QVERIFY(dialog.btn_apply->isEnabled());
    dialog.mask_edit->setText("255.255.0.0");
    dialog.gateway_edit->setText("10.10.200.1");
    dialog.remote_ip_edit->setText("10.10.10.2");
    QCOMPARE(dialog.value_labels.value(int(NetField::Broadcast))->text(), QString("10.10.255.255"));

    ModalAnswerer answerer(QMessageBox::No);
    dialog.btn_apply->click();
    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox box = answerer.seen().first();
    QCOMPARE(box.title, QString("Confirm"));
    QCOMPARE(box.text_format, Qt::PlainText);
    QCOMPARE(box.text,
        QString("Change the settings of this unit?\n\n编号: SN0001\nMAC: 02:00:00:00:00:01\n\n"
                "mask 255.255.255.0 → 255.255.0.0\n"
                "gateway 10.10.10.254 → 10.10.200.1\n"
                "broadcast 10.10.10.255 → 10.10.255.255\n"
                "remote address 10.10.10.1 → 10.10.10.2"));
    QCOMPARE(confirmed.size(), 0); // No: nothing handed on

    answerer.set_answer(QMessageBox::Yes);
    dialog.btn_apply->click();
    QCOMPARE(confirmed.size(), 1);
    const UnitSettingsChange change = confirmed.first().first().value<UnitSettingsChange>();
    QCOMPARE(change.unit.mac, mac_to_str(unit.mac));
    QCOMPARE(change.changes.size(), 4);
    QCOMPARE(ipv4_text(change.next.subnet), QString("255.255.0.0"));
    QCOMPARE(ipv4_text(change.next.gateway), QString("10.10.200.1"));
    QCOMPARE(ipv4_text(change.next.remote_ip), QString("10.10.10.2"));
    QCOMPARE(ipv4_text(change.next.local_ip), unit.ip);
    QCOMPARE(change.next.remote_udp_port, unit.remote_udp_port);
    // Only what was typed anew goes to the change, which applies it to what it reads then.
    QVERIFY(!change.edit.local_ip && !change.edit.remote_udp_port);
    QCOMPARE(change.edit.subnet.value_or(QString()), QString("255.255.0.0"));
    QCOMPARE(change.edit.gateway.value_or(QString()), QString("10.10.200.1"));
    QCOMPARE(change.edit.remote_ip.value_or(QString()), QString("10.10.10.2"));
    // Handed on: no second Apply until the change has ended.
    QVERIFY(!dialog.btn_apply->isEnabled());
    QVERIFY(dialog.mask_edit->isReadOnly());
    // Nothing was written by the dialog itself.
    for (const QJsonObject &e : sim->journal())
        QVERIFY(e.value("event").toString() != "pending");
}

void TestUnitSettingsDialog::apply_changes_the_unit_data()
{
    // Typed: address, mask, gateway, remote address, remote UDP port ("-": left as read).
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("changed"); // the log's and the record's list
    // The unit afterwards: address, mask, gateway, broadcast, remote address and port.
    QTest::addColumn<QStringList>("after");
    QTest::newRow("mask, gateway and remote address")
        << QStringList { "-", "255.255.0.0", "10.10.200.1", "10.10.10.2", "-" }
        << "mask 255.255.255.0 → 255.255.0.0, gateway 10.10.10.254 → 10.10.200.1, broadcast "
           "10.10.10.255 → 10.10.255.255, remote address 10.10.10.1 → 10.10.10.2"
        << QStringList { UNIT_IP, "255.255.0.0", "10.10.200.1", "10.10.255.255", "10.10.10.2",
               "7201" };
    QTest::newRow("new address, no gateway, remote port")
        << QStringList { "10.10.10.90", "-", "", "-", "2368" }
        << "address 10.10.10.80 → 10.10.10.90, gateway 10.10.10.254 → 0.0.0.0, remote UDP "
           "port 7201 → 2368"
        << QStringList { "10.10.10.90", "255.255.255.0", "0.0.0.0", "10.10.10.255", HERE, "2368" };
}

void TestUnitSettingsDialog::apply_changes_the_unit()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, changed);
    QFETCH(QStringList, after);
    sim->set_reboot_ms(REBOOT_MS);
    const SimUnitConfig unit = start_unit();
    ProvisioningRecord record(sqlite_at(
        dir.filePath(QString("apply-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_'))));
    IPConfigTool window;
    window.set_record(&record);
    window.show();
    UnitSettingsDialog *dialog = open_from(window);
    QVERIFY(dialog);
    QSignalSpy ended(dialog, &UnitSettingsDialog::change_ended);
    QSignalSpy shown(dialog, &UnitSettingsDialog::record_shown);
    const QList<QLineEdit *> edits { dialog->address_edit, dialog->mask_edit, dialog->gateway_edit,
        dialog->remote_ip_edit, dialog->remote_port_edit };
    for (int i = 0; i < edits.size(); ++i)
        if (typed.at(i) != "-")
            edits.at(i)->setText(typed.at(i));
    {
        ModalAnswerer answerer(QMessageBox::Yes);
        dialog->btn_apply->click();
        QCOMPARE(answerer.seen().size(), 1);
    }
    QVERIFY(ended.wait(CHANGE_MS));
    // Verified: read again where it answers now, the outcome kept on show, Apply usable
    // on what it holds.
    const QString target = after.at(0);
    const QString mac = mac_to_str(unit.mac);
    const QString verified = "Verified: " + target + " answers as " + mac;
    QVERIFY(shown.wait(READ_MS));
    QCOMPARE(dialog->status_line->text(), verified);
    QVERIFY(dialog->status_line->styleSheet().contains("#2E7D32"));
    QVERIFY(dialog->btn_apply->isEnabled());
    QCOMPARE(dialog->windowTitle(), "Unit Settings — " + target);
    QCOMPARE(dialog->address_edit->text(), target);
    QCOMPARE(dialog->remote_port_edit->text(), after.at(5));

    // The unit holds what was chosen, and every other field as it was.
    const SimUnitConfig now = sim->unit_config(0);
    QCOMPARE((QStringList { now.ip, now.mask, now.gateway, now.broadcast, now.remote_ip,
                 QString::number(now.remote_udp_port) }),
        after);
    QCOMPARE(now.mac, unit.mac);
    QCOMPARE(now.udp_port, unit.udp_port);
    QCOMPARE(now.tcp_port, unit.tcp_port);
    QCOMPARE(now.discovery_port, unit.discovery_port);
    QCOMPARE(now.broadcast_port, unit.broadcast_port);
    QCOMPARE(now.config_source, unit.config_source);
    QCOMPARE(now.use_flash_config, unit.use_flash_config);
    // Read by the dialog, then by the change: written, saved, restarted; then read back by
    // the verification (more than once while the unit boots) and the dialog.
    const QList<int> commands = commands_received(*sim, 0);
    QCOMPARE(commands.mid(0, 5), (QList<int> { 48, 48, 49, 52, 7 }));
    QVERIFY(commands.size() > 5);
    for (int command : commands.mid(5))
        QCOMPARE(command, 48);

    // As the log shows them: rich text collapses runs of white space.
    const QStringList log = log_texts(window);
    const int start = log.indexOf("Changing settings: " + UNIT_IP + " (编号=SN0001)");
    QVERIFY2(start >= 0, qPrintable(log.join('\n')));
    QCOMPARE(log.mid(start + 1),
        (QStringList { "Current: " + UNIT_IP, "Config written", "Saved to flash",
            "[OK] Settings changed: " + changed, verified }));

    QString why;
    const std::optional<QVector<RecordRow>> rows = record.rows(&why);
    QVERIFY2(rows, qPrintable(why));
    QCOMPARE(rows->size(), 1);
    const RecordRow &row = rows->first();
    QCOMPARE(row.operation, QString("single"));
    QCOMPARE(row.ip_before, UNIT_IP);
    QCOMPARE(row.ip_target, target);
    QCOMPARE(row.result, QString("ok"));
    QCOMPARE(row.verification, QString("verified"));
    QCOMPARE(row.detail, changed);
}

void TestUnitSettingsDialog::apply_to_another_unit_writes_nothing()
{
    // Another unit at the same address, off while the dialog reads the selected one, then
    // on: its connection is taken first, as a unit fresh from the factory would take it.
    SimUnitConfig other = make_sim_unit(8, UNIT_IP);
    other.ip = UNIT_IP;
    const int other_index = sim->add_unit(other);
    sim->set_powered(other_index, false);
    const SimUnitConfig unit = start_unit();
    ProvisioningRecord record(sqlite_at(dir.filePath("other.sqlite")));
    IPConfigTool window;
    window.set_record(&record);
    window.show();
    UnitSettingsDialog *dialog = open_from(window);
    QVERIFY(dialog);
    sim->set_powered(other_index, true);
    QTRY_VERIFY_WITH_TIMEOUT(!journal_of(*sim, "up", other_index).isEmpty(), READ_MS);
    QSignalSpy ended(dialog, &UnitSettingsDialog::change_ended);
    dialog->remote_ip_edit->setText("10.10.10.2");
    {
        ModalAnswerer answerer(QMessageBox::Yes);
        dialog->btn_apply->click();
    }
    QVERIFY(ended.wait(CHANGE_MS));
    const QString wrong = "[FAIL] " + UNIT_IP + " answered as " + mac_to_str(other.mac)
        + ", not the selected unit " + mac_to_str(unit.mac);
    QVERIFY2(
        dialog->status_line->text().startsWith(wrong), qPrintable(dialog->status_line->text()));
    QVERIFY(dialog->status_line->styleSheet().contains("#C62828"));
    QVERIFY(dialog->btn_apply->isEnabled()); // nothing changed: the operator may try again
    for (const QJsonObject &frame : journal_of(*sim, "frame"))
        QVERIFY(frame.value("cmd").toInt() != 49);
    QCOMPARE(journal_of(*sim, "pending").size(), 0);
    QCOMPARE(sim->unit_config(other_index).remote_ip, other.remote_ip);

    QString why;
    const std::optional<QVector<RecordRow>> rows = record.rows(&why);
    QVERIFY2(rows, qPrintable(why));
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->first().result, QString("fail"));
    QVERIFY2(rows->first().detail.startsWith(wrong), qPrintable(rows->first().detail));
}

void TestUnitSettingsDialog::apply_refuses_bad_settings_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("holes in the mask")
        << "255.0.255.0"
        << "10.10.10.254"
        << "Invalid Settings"
        << "mask: 255.0.255.0 is not a contiguous mask (ones, then zeros, e.g. 255.255.255.0)";
    QTest::newRow("gateway elsewhere") << "255.255.255.0"
                                       << "10.10.11.1"
                                       << "Invalid Settings"
                                       << "gateway 10.10.11.1 is outside the unit's network "
                                          "10.10.10.0/24";
    QTest::newRow("nothing changed") << "255.255.255.0"
                                     << "10.10.10.254"
                                     << "No Changes"
                                     << "Nothing differs from the unit's record.";
}

void TestUnitSettingsDialog::apply_refuses_bad_settings()
{
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, title);
    QFETCH(QString, text);
    UnitSettingsDialog dialog(as_discovered(start_unit()));
    QSignalSpy shown(&dialog, &UnitSettingsDialog::record_shown);
    QSignalSpy confirmed(&dialog, &UnitSettingsDialog::change_confirmed);
    QVERIFY(shown.wait(READ_MS));
    dialog.mask_edit->setText(mask);
    dialog.gateway_edit->setText(gateway);
    ModalAnswerer answerer(QMessageBox::Yes);
    dialog.btn_apply->click();
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().title, title);
    QCOMPARE(answerer.seen().first().text, text);
    QCOMPARE(confirmed.size(), 0);
}

void TestUnitSettingsDialog::no_record_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("line");
    QTest::newRow("another MAC answers")
        << UNIT_IP << "02:00:00:00:00:09"
        << UNIT_IP + " answered as 02:00:00:00:00:01, not the selected unit 02:00:00:00:00:09";
    QTest::newRow("nobody answers") << "10.10.10.81"
                                    << "02:00:00:00:00:01"
                                    << "10.10.10.81 does not answer: ";
}

void TestUnitSettingsDialog::no_record()
{
    QFETCH(QString, ip);
    QFETCH(QString, mac);
    QFETCH(QString, line);
    start_unit();
    DeviceInfo unit;
    unit.ip = ip;
    unit.mac = mac;
    unit.tcp_port = 6000;
    UnitSettingsDialog dialog(unit);
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.status_line->text().startsWith(line), READ_MS);
    QVERIFY(dialog.status_line->styleSheet().contains("#C62828"));
    QVERIFY(!dialog.content->isVisible());
}

void TestUnitSettingsDialog::opens_from_the_window()
{
    start_unit();
    IPConfigTool window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        ModalAnswerer answerer(QMessageBox::Ok);
        window.show_unit_settings(); // nothing selected
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QString("No Selection"));
    }
    window.btn_scan->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.device_table->rowCount() == 1, FIND_UNITS_MS);
    window.btn_scan->click();
    QWidget *viewport = window.device_table->viewport();
    const QRect cell = window.device_table->visualItemRect(window.device_table->item(0, 1));
    QVERIFY(!cell.isEmpty());
    // A double-click as a mouse makes it: the first click, then the second as the double.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell.center());
    UnitSettingsDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<UnitSettingsDialog *>()) != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->content->isVisible(), READ_MS);
    QCOMPARE(dialog->address_edit->text(), UNIT_IP);
}

QTEST_MAIN(TestUnitSettingsDialog)
#include "tst_unit_settings_dialog.moc"
