// The single change's worker against simulated units: the exact entries and status texts it
// reports, what it sends, and how quickly a stop ends it.
#include "assignment/settings_checks.h"
#include "assignment/single_ip_worker.h"
#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"
#include "support/unreachable_unit.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Every simulated unit in these cases starts at this address, so each "Current:" entry and each
// "IP changed" message expects it as the old address.
const QString UNIT_IP = QStringLiteral("10.10.10.11");
// Marks a row with no simulated fault; the tests compare the column against it before casting it
// to SimFault, so it never goes through the enum.
constexpr int NO_FAULT = -1;
// Far beyond every step's own time-out: only a hang runs into it.
constexpr int WORKER_HANG_MS = 30000;
// A stop must end the worker well before the 5 s time-outs it cuts short.
constexpr int STOP_BOUND_MS = 1000;

// "P|text", "O|text" or "E|text" per reported entry: the kind and the exact text.
QStringList entries_of(const QSignalSpy &spy)
{
    // Indexed by the LogKind's integer value: 0 gives 'P', 1 gives 'O' and 2 gives 'E'. Any other
    // value prints '?', so an unknown kind shows up in the comparison instead of reading past the
    // table.
    static const char kinds[] = { 'P', 'O', 'E' };
    QStringList out;
    // Each recorded emission holds the signal's arguments in order, the kind at index 0 and the
    // text at index 1; for example kind 2 with text "Error: x" becomes "E|Error: x".
    for (const QList<QVariant> &args : spy) {
        const int kind = static_cast<int>(args.at(0).value<LogKind>());
        const char letter = kind >= 0 && kind <= 2 ? kinds[kind] : '?';
        out.append(QLatin1Char(letter) + QLatin1Char('|') + args.at(1).toString());
    }
    return out;
}
} // namespace

// Each slot with a _data partner is data-driven: QtTest runs it once per row added there, and
// QFETCH reads that row's columns.
class TestSingleIpWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reports_data();
    void reports();
    void settings_change_reports_data();
    void settings_change_reports();
    void wrong_unit_is_left_unchanged();
    void default_port_when_none_announced();
    void stop_ends_promptly_data();
    void stop_ends_promptly();
};

// Each row sets a simulated fault and the typed new address, then lists the exact log entries, the
// status texts, the command codes the unit received in order, and the address bytes it was sent.
// Rows that fail cut the command list short at the failing step, since nothing after it is sent.
void TestSingleIpWorker::reports_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("new_ip");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QByteArray>("written_address"); // first 4 bytes of the SET payload

    // The first entry of every row whose config read succeeded; the two rows that fail at the read
    // lack it.
    const QString current = QStringLiteral("P|  Current: 10.10.10.11");
    const QStringList written = { current, "P|  Config written", "P|  Saved to flash" };
    // The full command sequence of a change that succeeds; failing rows expect a prefix of it.
    const QList<int> all = { 48, 49, 52, 7 };
    const QStringList FAILED = { "Set IP failed" };

    // 105 is 0x69, so the SET payload starts 0a 0a 0a 69.
    QTest::newRow("success") << NO_FAULT << "10.10.10.105"
                             << (written
                                    + QStringList { QStringLiteral(
                                        "O|  [OK] IP changed: 10.10.10.11 → 10.10.10.105") })
                             << QStringList { "Done: 10.10.10.105" } << all
                             << QByteArray::fromHex("0a0a0a69");
    // The messages keep the typed "007", while the payload holds the value 7 (0x07).
    QTest::newRow("leading zeros shown as typed")
        << NO_FAULT << "10.10.10.007"
        << (written
               + QStringList { QStringLiteral("O|  [OK] IP changed: 10.10.10.11 → 10.10.10.007") })
        << QStringList { "Done: 10.10.10.007" } << all << QByteArray::fromHex("0a0a0a07");
    // Spaces around fields and a leading '+' are accepted and kept in the messages; "010" counts
    // as decimal 10 (0x0a), not 8, and "+9" counts as 9.
    QTest::newRow("spaces and sign inside fields")
        << NO_FAULT << "10 . 010. 10.+9"
        << (written
               + QStringList { QStringLiteral(
                   "O|  [OK] IP changed: 10.10.10.11 → 10 . 010. 10.+9") })
        << QStringList { "Done: 10 . 010. 10.+9" } << all << QByteArray::fromHex("0a0a0a09");
    // With the simulated CRC fault the run matches a plain success, so the worker accepts a reply
    // whose CRC is wrong.
    QTest::newRow("reply CRC not checked")
        << int(SimFault::BadCrc) << "10.10.10.106"
        << (written
               + QStringList { QStringLiteral("O|  [OK] IP changed: 10.10.10.11 → 10.10.10.106") })
        << QStringList { "Done: 10.10.10.106" } << all << QByteArray::fromHex("0a0a0a6a");
    // The unit sends each reply one byte at a time; the worker must gather the pieces into whole
    // replies, and the result is a plain success.
    QTest::newRow("replies a byte at a time")
        << int(SimFault::Dribble) << "10.10.10.107"
        << (written
               + QStringList { QStringLiteral("O|  [OK] IP changed: 10.10.10.11 → 10.10.10.107") })
        << QStringList { "Done: 10.10.10.107" } << all << QByteArray::fromHex("0a0a0a6b");

    // Address checks come after the read, so only the first command reaches the unit and no SET
    // payload exists; the written bytes column is empty.
    QTest::newRow("three fields")
        << NO_FAULT << "10.10.10"
        << QStringList { current,
               "E|Error: Invalid IP address '10.10.10': expected 4 dot-separated numbers, got 3" }
        << FAILED << QList<int> { 48 } << QByteArray();
    QTest::newRow("octet above 255")
        << NO_FAULT << "10.10.10.256"
        << QStringList { current,
               "E|Error: Invalid IP address '10.10.10.256': octet 256 must be in the range 0 to "
               "255" }
        << FAILED << QList<int> { 48 } << QByteArray();
    // Either would leave the unit where no connection reaches it (the mask read is /24).
    QTest::newRow("network address")
        << NO_FAULT << "10.10.10.0"
        << QStringList { current,
               "E|Error: 10.10.10.0 is the network address of the unit's network" }
        << FAILED << QList<int> { 48 } << QByteArray();
    // With the /24 mask read from the unit, .255 is the broadcast address and is refused before
    // any write.
    QTest::newRow("broadcast address")
        << NO_FAULT << "10.10.10.255"
        << QStringList { current,
               "E|Error: 10.10.10.255 is the broadcast address of the unit's network" }
        << FAILED << QList<int> { 48 } << QByteArray();
    // The unit answers the read with 42 zero bytes; the error shows only the first four, as
    // render_reply_head does, and there is no "Current:" entry because the read gave no usable
    // config.
    QTest::newRow("GET of 42 zero bytes")
        << int(SimFault::GetInvalid) << "10.10.10.105"
        << QStringList { "E|Failed to read config (resp=b'\\x00\\x00\\x00\\x00')" } << FAILED
        << QList<int> { 48 } << QByteArray();
    // A reply with the wrong magic is reported as None, not as its bytes.
    QTest::newRow("GET with wrong magic") << int(SimFault::WrongMagic) << "10.10.10.105"
                                          << QStringList { "E|Failed to read config (resp=None)" }
                                          << FAILED << QList<int> { 48 } << QByteArray();
    // The SET is sent, so its payload still carries the new address, but the unit refuses it with
    // 0x01 and nothing follows.
    QTest::newRow("SET refused") << int(SimFault::RefuseWrite) << "10.10.10.105"
                                 << QStringList { current, "E|Write config failed (resp=b'\\x01')" }
                                 << FAILED << QList<int> { 48, 49 }
                                 << QByteArray::fromHex("0a0a0a69");
    // The write is accepted and reported before the save is refused; the unit received the save
    // command, then nothing more.
    QTest::newRow("SAVE refused") << int(SimFault::RefuseSave) << "10.10.10.105"
                                  << QStringList { current, "P|  Config written",
                                         "E|  Flash save failed (resp=b'\\x01')" }
                                  << FAILED << QList<int> { 48, 49, 52 }
                                  << QByteArray::fromHex("0a0a0a69");
    // The unit closes the connection instead of answering the save, which is reported as None.
    QTest::newRow("SAVE closed") << int(SimFault::CloseOnSave) << "10.10.10.105"
                                 << QStringList { current, "P|  Config written",
                                        "E|  Flash save failed (resp=None)" }
                                 << FAILED << QList<int> { 48, 49, 52 }
                                 << QByteArray::fromHex("0a0a0a69");
}

// Runs the worker once against one simulated unit and compares everything it reported and
// everything the unit received with the row.
void TestSingleIpWorker::reports()
{
    QFETCH(int, fault);
    QFETCH(QString, new_ip);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, statuses);
    QFETCH(QList<int>, commands);
    QFETCH(QByteArray, written_address);

    SimSegment sim;
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    // Only rows that name a fault insert one; the -1 sentinel is never cast.
    if (fault != NO_FAULT)
        unit.faults.insert(static_cast<SimFault>(fault));
    QString error;
    // On failure start_units fills error, which becomes the failure message.
    QVERIFY2(start_units(sim, { unit }, &error), qPrintable(error));

    // The typed address is padded with spaces and a tab. The expected messages show it without
    // them, so the worker trims it, while inner spaces as in "10 . 010. 10.+9" stay.
    SingleIPWorker worker(UNIT_IP, unit.tcp_port, "  " + new_ip + "\t", mac_to_str(unit.mac));
    // The spies are made before start() so no emission from the worker's thread is missed.
    QSignalSpy log_spy(&worker, &SingleIPWorker::log_entry);
    QSignalSpy status_spy(&worker, &SingleIPWorker::status_text);
    // The worker is a QThread; its finished signal marks the end of the run.
    QSignalSpy finished_spy(&worker, &QThread::finished);
    QVERIFY(log_spy.isValid() && status_spy.isValid() && finished_spy.isValid());
    worker.start();
    // wait() returns false on time-out, so a hung worker fails here instead of blocking the suite.
    QVERIFY2(finished_spy.wait(WORKER_HANG_MS), "the worker did not finish");

    QCOMPARE(entries_of(log_spy), entries);
    // Statuses are compared as a list in emission order, so an extra or repeated status also
    // fails.
    QStringList shown_statuses;
    for (const QList<QVariant> &args : status_spy)
        shown_statuses.append(args.at(0).toString());
    QCOMPARE(shown_statuses, statuses);
    // The restart is sent as the worker ends; give the unit time to have read it.
    QTRY_COMPARE(commands_received(sim), commands);
    // Rows where no SET reached the unit expect an empty array, so this also proves nothing was
    // written.
    QCOMPARE(payload_received(sim, TCP_CMD_NET_CONFIG_SET).left(4), written_address);
}

// The same kind of rows for a change that keeps the unit's address and edits only other settings.
void TestSingleIpWorker::settings_change_reports_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("remote_ip"); // typed; empty: not edited
    QTest::addColumn<QString>("gateway"); // typed; empty: not edited
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QByteArray>("written_remote"); // bytes 16 to 19 of the SET payload

    const QString current = QStringLiteral("P|  Current: 10.10.10.11");
    QTest::newRow("remote address")
        << NO_FAULT << "10.10.10.2"
        << ""
        << QStringList { current, "P|  Config written", "P|  Saved to flash",
               "O|  [OK] Settings changed: remote address 10.10.10.100 → 10.10.10.2" }
        << "Done: 10.10.10.11" << QList<int> { 48, 49, 52, 7 } << QByteArray::fromHex("0a0a0a02");
    // The unit's own mask, read just now, puts the gateway outside its network.
    QTest::newRow("gateway outside the network read")
        << NO_FAULT << ""
        << "10.10.99.1"
        << QStringList { current,
               "E|Error: gateway 10.10.99.1 is outside the unit's network 10.10.10.0/24" }
        << "Settings change failed" << QList<int> { 48 } << QByteArray();
    // The refused SET still carried the edited remote address, so the payload check sees it.
    QTest::newRow("SET refused") << int(SimFault::RefuseWrite) << "10.10.10.2"
                                 << ""
                                 << QStringList { current, "E|Write config failed (resp=b'\\x01')" }
                                 << "Settings change failed" << QList<int> { 48, 49 }
                                 << QByteArray::fromHex("0a0a0a02");
}

// Like reports(), but the worker is given the unit's current address and a configure step built
// from the row's edit, so only the edit changes the record.
void TestSingleIpWorker::settings_change_reports()
{
    QFETCH(int, fault);
    QFETCH(QString, remote_ip);
    QFETCH(QString, gateway);
    QFETCH(QStringList, entries);
    QFETCH(QString, status);
    QFETCH(QList<int>, commands);
    QFETCH(QByteArray, written_remote);

    SimSegment sim;
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    if (fault != NO_FAULT)
        unit.faults.insert(static_cast<SimFault>(fault));
    QString error;
    QVERIFY2(start_units(sim, { unit }, &error), qPrintable(error));

    // Only the typed fields are set; the others are left as read from the unit.
    SettingsEdit edit;
    if (!remote_ip.isEmpty())
        edit.remote_ip = remote_ip;
    if (!gateway.isEmpty())
        edit.gateway = gateway;
    SingleIPWorker worker(UNIT_IP, unit.tcp_port, UNIT_IP, mac_to_str(unit.mac));
    // Installed before start(), so the run builds the record it writes from the edit.
    worker.set_configure(settings_configure(edit));
    QSignalSpy log_spy(&worker, &SingleIPWorker::log_entry);
    QSignalSpy status_spy(&worker, &SingleIPWorker::status_text);
    QSignalSpy finished_spy(&worker, &QThread::finished);
    QVERIFY(log_spy.isValid() && status_spy.isValid() && finished_spy.isValid());
    worker.start();
    QVERIFY2(finished_spy.wait(WORKER_HANG_MS), "the worker did not finish");

    QCOMPARE(entries_of(log_spy), entries);
    // Exactly one status per run, whether it succeeds or fails.
    QCOMPARE(status_spy.size(), 1);
    QCOMPARE(status_spy.at(0).at(0).toString(), status);
    QTRY_COMPARE(commands_received(sim), commands);
    QCOMPARE(payload_received(sim, TCP_CMD_NET_CONFIG_SET).mid(16, 4), written_remote);
}

void TestSingleIpWorker::wrong_unit_is_left_unchanged()
{
    // Two units fresh from the factory at one address: the connection reaches the first,
    // while the operator selected the second.
    SimSegment sim;
    const SimUnitConfig first = make_sim_unit(0, UNIT_IP);
    // Both units are placed at UNIT_IP. The expected entries show the connection reached the first
    // one (…:01), while the worker was given the second one's MAC (…:02).
    SimUnitConfig second = make_sim_unit(1, UNIT_IP);
    second.ip = UNIT_IP;
    QString error;
    QVERIFY2(start_units(sim, { first, second }, &error), qPrintable(error));

    // Port 0 means none was announced, so the worker uses its default port.
    SingleIPWorker worker(UNIT_IP, 0, "10.10.10.105", mac_to_str(second.mac));
    QSignalSpy log_spy(&worker, &SingleIPWorker::log_entry);
    QSignalSpy status_spy(&worker, &SingleIPWorker::status_text);
    QSignalSpy finished_spy(&worker, &QThread::finished);
    worker.start();
    QVERIFY2(finished_spy.wait(WORKER_HANG_MS), "the worker did not finish");

    QCOMPARE(entries_of(log_spy),
        (QStringList { "P|  Current: 10.10.10.11",
            "E|  [FAIL] 10.10.10.11 answered as 02:00:00:00:00:01, not the selected unit "
            "02:00:00:00:00:02" }));
    QCOMPARE(status_spy.size(), 1);
    QCOMPARE(status_spy.at(0).at(0).toString(), QString("Set IP failed"));
    // Only the read reached the unit; the mismatch was found before any write.
    QCOMPARE(commands_received(sim), QList<int> { 48 });
    QVERIFY2(payload_received(sim, TCP_CMD_NET_CONFIG_SET).isEmpty(), "something was written");
}

// A port of 0 falls back to 6000 and any other port is kept. The new address is trimmed of
// surrounding spaces, and the MAC argument is left out here.
void TestSingleIpWorker::default_port_when_none_announced()
{
    SingleIPWorker announced("10.10.10.11", 6001, "10.10.10.12");
    QCOMPARE(announced.tcp_port(), quint16(6001));
    SingleIPWorker none("10.10.10.11", 0, " 10.10.10.12 ");
    QCOMPARE(none.tcp_port(), quint16(6000));
    QCOMPARE(none.new_ip(), QString("10.10.10.12"));
}

// A stop_after_command of 0 means the stop is timed by the pending connect instead of by a command
// the unit received.
void TestSingleIpWorker::stop_ends_promptly_data()
{
    QTest::addColumn<QString>("unit_ip");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("stop_after_command");

    // The connect can only time out; the stop comes while it waits.
    QTest::newRow("during connect") << UNREACHABLE_IP << NO_FAULT << 0;
    // The unit reads GET and never answers; the stop comes while the reply is awaited.
    QTest::newRow("during GET") << UNIT_IP << int(SimFault::GetTimeout) << 48;
}

void TestSingleIpWorker::stop_ends_promptly()
{
    QFETCH(QString, unit_ip);
    QFETCH(int, fault);
    QFETCH(int, stop_after_command);

    // The simulated unit is started in both rows; in the connect row the worker aims at
    // UNREACHABLE_IP instead, so this unit is never reached.
    SimSegment sim;
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    if (fault != NO_FAULT)
        unit.faults.insert(static_cast<SimFault>(fault));
    QString error;
    QVERIFY2(start_units(sim, { unit }, &error), qPrintable(error));

    SingleIPWorker worker(unit_ip, unit.tcp_port, "10.10.10.105");
    QSignalSpy log_spy(&worker, &SingleIPWorker::log_entry);
    QSignalSpy finished_spy(&worker, &QThread::finished);
    QVERIFY(log_spy.isValid() && finished_spy.isValid());
    worker.start();
    // Waits until the worker is inside the step being cut short: either the unit has received the
    // row's command, or the connect to the unreachable address is under way.
    if (stop_after_command != 0)
        QTRY_VERIFY_WITH_TIMEOUT(commands_received(sim).contains(stop_after_command), 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(connect_to_unreachable_under_way(), WORKER_HANG_MS);

    // The clock covers only the time from the stop request to the finish, which must stay below
    // STOP_BOUND_MS.
    QElapsedTimer clock;
    clock.start();
    worker.request_stop();
    QVERIFY2(finished_spy.wait(WORKER_HANG_MS), "the worker did not finish");
    QVERIFY2(clock.elapsed() < STOP_BOUND_MS,
        qPrintable(QString("the stop took %1 ms").arg(clock.elapsed())));
    // A stopped worker reports nothing at all, not even an error entry.
    QVERIFY2(log_spy.isEmpty(),
        qPrintable("reported after the stop: " + entries_of(log_spy).join(", ")));
}

QTEST_GUILESS_MAIN(TestSingleIpWorker)
#include "tst_single_ip_worker.moc"
