// The simulated units' command side on the wire: replies to every command and fault,
// damaged frames, pending / flash / restart semantics, shared addresses and the journal.
// Runs in a private network namespace (10.10.10.0/24 local).
#include "sim_probe.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// make_sim_unit numbers units from BASE, and unit 0 sits exactly at BASE, so tests that use one
// unit connect to BASE directly.
const QString BASE = QStringLiteral("10.10.10.11");
// The address that SET_TO_TARGET carries; a unit holds it as pending after SET, in flash after
// SAVE, and answers there only after a restart.
const QString TARGET = QStringLiteral("10.10.10.101");
// Short enough for a quick suite, long enough for the checks made while a unit restarts.
constexpr int REBOOT_MS = 1000;

// Strips the spaces used to group the bytes in these tables before converting the hex pairs to
// bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// GET with timestamp 0, written out: header, then the CRC 0xBD8D little-endian.
const QByteArray GET_FRAME = hex("55 AA 55 AA 01 30 00 00 00 00 00 00 01 00 8D BD");

// Unit 0 from BASE: valid, 3 bytes, ip 10.10.10.11, gateway .1, mask 255.255.255.0,
// broadcast .255, remote .100, MAC, ports 6000 7000 7001 5000 8082, source 2, flash 1.
const QByteArray UNIT0_GET = hex("01 00 00 00  0A 0A 0A 0B  0A 0A 0A 01  FF FF FF 00  0A 0A 0A FF"
                                 " 0A 0A 0A 64  02 00 00 00 00 01  70 17  58 1B  59 1B  88 13"
                                 " 92 1F  02  01");
// The same configuration readdressed to TARGET, as the tool writes it (then 1, 0).
const QByteArray SET_TO_TARGET = hex("0A 0A 0A 65  0A 0A 0A 01  FF FF FF 00  0A 0A 0A FF"
                                     " 0A 0A 0A 64  02 00 00 00 00 01  70 17  58 1B  59 1B"
                                     " 88 13  92 1F  02  01  01 00");

// How a command row in command_replies ends: a reply frame checked field by field, a close with no
// bytes at all, or silence, which is proven by a SAVE answered in its place.
enum class Outcome { Replies, ClosesConnection, SaysNothing };
} // namespace
// Lets QTest::addColumn and QFETCH carry the enum in data rows.
Q_DECLARE_METATYPE(Outcome)

class TestSimCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt calls init before every test function and before every data row, so each row gets a fresh
    // segment with no faults, units or journal entries left from another row.
    void init();
    // Drops the segment after each function or row, so the next init starts new units on the same
    // addresses.
    void cleanup();
    void command_replies_data();
    void command_replies();
    void damaged_frames_get_no_reply_data();
    void damaged_frames_get_no_reply();
    void get_after_set_shows_running_configuration();
    void saved_configuration_comes_back_whole();
    void restart_data();
    void restart();
    void no_return_stays_silent();
    void power_cycle_drops_connections_and_pending();
    void shared_address_commands_go_to_first_unit_up();
    void journal_records_the_session();

private:
    // Units 0..count-1 from BASE, started.
    void start_units(int count);

    // Held by pointer so init can replace the whole segment and cleanup can destroy it between
    // rows.
    std::unique_ptr<SimSegment> sim;
};

void TestSimCommands::init()
{
    sim = std::make_unique<SimSegment>();
    // Set before any unit starts; every restart in this suite takes REBOOT_MS, which the restart
    // checks must fit inside.
    sim->set_reboot_ms(REBOOT_MS);
}

void TestSimCommands::cleanup()
{
    sim.reset();
}

// Units must all be added before start; unit n gets its configuration from make_sim_unit(n, BASE).
void TestSimCommands::start_units(int count)
{
    for (int n = 0; n < count; ++n)
        sim->add_unit(make_sim_unit(n, BASE));
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

// Each row names a fault to switch on for unit 0 (empty for none), the command byte and payload to
// send, how the exchange should end, the expected reply payload, and whether the reply's magic and
// CRC should be right.
void TestSimCommands::command_replies_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("magic_ok");
    QTest::addColumn<bool>("crc_ok");

    // The one-byte status payloads that SET and SAVE replies carry.
    const QByteArray ok = hex("00"), refused = hex("01");
    const auto R = Outcome::Replies;
    QTest::newRow("GET") << "" << 0x30 << QByteArray() << R << UNIT0_GET << true << true;
    QTest::newRow("SET") << "" << 0x31 << SET_TO_TARGET << R << ok << true << true;
    // SET_TO_TARGET is 40 bytes, so these rows of 39 and 41 bytes show that the unit refuses any
    // SET whose payload is not exactly that length.
    QTest::newRow("SET of 39 bytes")
        << "" << 0x31 << SET_TO_TARGET.left(39) << R << refused << true << true;
    QTest::newRow("SET of 41 bytes")
        << "" << 0x31 << SET_TO_TARGET + hex("00") << R << refused << true << true;
    QTest::newRow("SAVE") << "" << 0x34 << QByteArray() << R << ok << true << true;
    // A command the unit does not know gets no reply, and the connection stays open.
    QTest::newRow("unknown command")
        << "" << 0x99 << QByteArray() << Outcome::SaysNothing << QByteArray() << true << true;
    QTest::newRow("refuse-write") << "refuse-write" << 0x31 << SET_TO_TARGET << R << refused << true
                                  << true;
    QTest::newRow("refuse-save") << "refuse-save" << 0x34 << QByteArray() << R << refused << true
                                 << true;
    // With this fault the unit drops the connection on SAVE instead of answering it.
    QTest::newRow("close-on-save") << "close-on-save" << 0x34 << QByteArray()
                                   << Outcome::ClosesConnection << QByteArray() << true << true;
    // The reply keeps GET's 42-byte size but every byte is zero.
    QTest::newRow("get-invalid") << "get-invalid" << 0x30 << QByteArray() << R << QByteArray(42, 0)
                                 << true << true;
    QTest::newRow("get-timeout") << "get-timeout" << 0x30 << QByteArray() << Outcome::SaysNothing
                                 << QByteArray() << true << true;
    // Only the header is damaged in these fault rows; the payload must still be the right one.
    QTest::newRow("wrong-magic GET")
        << "wrong-magic" << 0x30 << QByteArray() << R << UNIT0_GET << false << true;
    QTest::newRow("wrong-magic SAVE")
        << "wrong-magic" << 0x34 << QByteArray() << R << ok << false << true;
    QTest::newRow("bad-crc GET") << "bad-crc" << 0x30 << QByteArray() << R << UNIT0_GET << true
                                 << false;
    QTest::newRow("bad-crc SET") << "bad-crc" << 0x31 << SET_TO_TARGET << R << ok << true << false;
    QTest::newRow("dribble GET") << "dribble" << 0x30 << QByteArray() << R << UNIT0_GET << true
                                 << true;
}

void TestSimCommands::command_replies()
{
    QFETCH(QString, fault);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, reply);
    QFETCH(bool, magic_ok);
    QFETCH(bool, crc_ok);
    start_units(1);
    // A fault name must be one that sim_fault_from_name recognises, since its result is
    // dereferenced.
    if (!fault.isEmpty())
        sim->set_fault(0, *sim_fault_from_name(fault), true);

    FrameClient client;
    QVERIFY(client.connect_to(sim->unit_ip(0)));
    const quint8 cmd = static_cast<quint8>(command);
    // GET goes out as the hand-written GET_FRAME, so the unit is checked against fixed bytes
    // rather than against build_tcp_packet; other commands are built.
    client.send(cmd == TCP_CMD_NET_CONFIG_GET ? GET_FRAME : build_tcp_packet(cmd, payload));

    // A unit answers frames in order, so if the first reply belongs to the SAVE, the frame before
    // it got none; the two journal "frame" entries show both frames were read.
    if (outcome == Outcome::SaysNothing) {
        // A SAVE sent behind it is answered first: nothing came for the frame before.
        client.send(build_tcp_packet(TCP_CMD_NET_CONFIG_SAVE_FLASH));
        const FrameReply r = client.read_reply();
        QCOMPARE(r.kind, FrameReply::Frame);
        QCOMPARE(int(r.command()), int(TCP_CMD_NET_CONFIG_SAVE_FLASH));
        QCOMPARE(journal_of(*sim, "frame").size(), 2);
        return;
    }
    const FrameReply r = client.read_reply();
    // read_reply reports Closed only when the socket leaves the connected state before a full
    // frame is in; an empty raw also rules out a partial reply.
    if (outcome == Outcome::ClosesConnection) {
        QCOMPARE(r.kind, FrameReply::Closed);
        QVERIFY2(
            r.raw.isEmpty(), qPrintable("bytes before the close: " + QString(r.raw.toHex(' '))));
        return;
    }
    // Offsets in the reply header: byte 4 version, byte 5 command, bytes 6 and 7 the payload
    // length little-endian, bytes 12 and 13 the sequence.
    QCOMPARE(r.kind, FrameReply::Frame);
    QCOMPARE(r.magic() == hex("55 AA 55 AA"), magic_ok);
    QCOMPARE(int(r.raw.at(4)), 1); // version
    QCOMPARE(int(r.command()), command);
    QCOMPARE(qFromLittleEndian<quint16>(r.raw.constData() + 6), quint16(reply.size())); // length
    QCOMPARE(r.raw.mid(12, 2), hex("01 00")); // sequence
    QCOMPARE(r.payload().toHex(' '), reply.toHex(' '));
    // crc_matches recomputes crc16 over all bytes but the last two; the bad-crc rows expect a
    // mismatch even though the payload is right.
    QCOMPARE(r.crc_matches(), crc_ok);
    if (fault == "dribble")
        QVERIFY2(r.reads > 1, qPrintable(QString("arrived in %1 piece(s)").arg(r.reads)));
}

// Each row gives a damaged frame, the journal event it should produce, and the crc_ok the journal
// should record for it.
void TestSimCommands::damaged_frames_get_no_reply_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("crc_ok");

    QByteArray bad_crc = GET_FRAME;
    // Flips one bit of the stored CRC, so only the checksum is wrong.
    bad_crc[15] = char(bad_crc[15] ^ 0x01);
    QByteArray version2 = hex("55 AA 55 AA 02 30 00 00 00 00 00 00 01 00 00 00");
    // The version-2 frame gets a CRC computed over its own 14 header bytes and stored low byte
    // first, so the version is the only thing wrong with it.
    const quint16 crc = crc16(version2.constData(), 14);
    version2[14] = char(crc & 0xFF);
    version2[15] = char(crc >> 8);
    QByteArray bad_magic = GET_FRAME;
    // A broken magic is logged as "bad-frame" rather than "frame", with the raw bytes instead of
    // parsed fields.
    bad_magic[0] = 0x56;

    QTest::newRow("bad CRC") << bad_crc << "frame" << false;
    QTest::newRow("version 2") << version2 << "frame" << true;
    QTest::newRow("wrong magic") << bad_magic << "bad-frame" << false;
}

void TestSimCommands::damaged_frames_get_no_reply()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, event);
    QFETCH(bool, crc_ok);
    start_units(1);
    FrameClient client;
    QVERIFY(client.connect_to(sim->unit_ip(0)));

    client.send(frame);
    // Waits until the unit has handled the damaged frame, so the good GET is read as a frame of
    // its own.
    QTRY_COMPARE_WITH_TIMEOUT(journal_of(*sim, event).size(), 1, HANG_BOUND_MS);
    // The next good frame is answered, and its reply is the first to arrive.
    client.send(GET_FRAME);
    const FrameReply r = client.read_reply();
    QCOMPARE(r.kind, FrameReply::Frame);
    QCOMPARE(r.payload().toHex(' '), UNIT0_GET.toHex(' '));

    // Index 0 holds the "connect" entry, so the damaged frame's entry comes next.
    const QJsonObject first = sim->journal().at(1); // after the "connect" entry
    QCOMPARE(first.value("event").toString(), event);
    if (event == "frame") {
        QCOMPARE(first.value("crc_ok").toBool(), crc_ok);
        QCOMPARE(first.value("version").toInt(), int(frame.at(4)));
    } else {
        // For a bad-frame entry the journal keeps the received bytes as lowercase hex with no
        // spaces.
        QCOMPARE(first.value("bytes").toString(), QString(frame.toHex()));
    }
}

// SET only stages a pending configuration and GET keeps reporting the running one; SAVE writes the
// pending one to flash, yet the running configuration and the address the unit answers at stay at
// BASE until a restart.
void TestSimCommands::get_after_set_shows_running_configuration()
{
    start_units(1);
    FrameClient client;
    QVERIFY(client.connect_to(BASE));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SET, SET_TO_TARGET).payload(), hex("00"));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_GET).payload().toHex(' '), UNIT0_GET.toHex(' '));
    SimUnitState state = sim->unit_state(0);
    QVERIFY(state.pending);
    QCOMPARE(state.pending->ip, TARGET);
    QCOMPARE(state.flash.ip, BASE);
    QCOMPARE(state.running.ip, BASE);

    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SAVE_FLASH).payload(), hex("00"));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_GET).payload().toHex(' '), UNIT0_GET.toHex(' '));
    state = sim->unit_state(0);
    QCOMPARE(state.flash.ip, TARGET);
    QCOMPARE(state.running.ip, BASE);
    QCOMPARE(sim->unit_ip(0), BASE);
}

// After SET, SAVE and RESET, every saved field must come back: the unit reappears at .77 and
// listens on port 6001.
void TestSimCommands::saved_configuration_comes_back_whole()
{
    start_units(1);
    // Every field different from before: ip .77, gateway 10.10.0.254, mask 255.255.0.0,
    // broadcast 10.10.255.255, remote 10.10.10.9, MAC, ports 6001 7100 7101 5001 8083,
    // source 5, flash 0.
    const QByteArray set = hex("0A 0A 0A 4D  0A 0A 00 FE  FF FF 00 00  0A 0A FF FF  0A 0A 0A 09"
                               " 02 11 22 33 44 55  71 17  BC 1B  BD 1B  89 13  93 1F  05  00"
                               " 01 00");
    FrameClient client;
    QVERIFY(client.connect_to(BASE));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SET, set).payload(), hex("00"));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SAVE_FLASH).payload(), hex("00"));
    client.send(build_tcp_packet(TCP_CMD_RESET_DEVICE));
    // RESET gets no reply frame; the unit closes the connection.
    QCOMPARE(client.read_reply().kind, FrameReply::Closed);
    QTRY_COMPARE_WITH_TIMEOUT(sim->unit_ip(0), QString("10.10.10.77"), REBOOT_BOUND_MS);

    FrameClient back;
    QVERIFY(back.connect_to("10.10.10.77", 6001));
    const QByteArray get = back.exchange(TCP_CMD_NET_CONFIG_GET).payload();
    QCOMPARE(get.size(), 42);
    // The 42-byte GET payload is 4 leading bytes plus the 38-byte configuration, and the SET
    // payload is those 38 bytes plus 2 more, so payload bytes 4 to 41 must match the first 38
    // bytes of the SET.
    QCOMPARE(get.mid(4).toHex(' '), set.left(38).toHex(' '));
}

// Only a SET that is both accepted and saved moves the unit; each fault breaks a different step
// and leaves it at BASE.
void TestSimCommands::restart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("comes_back_at");

    QTest::newRow("saved: new address") << "" << true << TARGET;
    QTest::newRow("not saved: old address") << "" << false << BASE;
    QTest::newRow("save refused: old address") << "refuse-save" << true << BASE;
    QTest::newRow("closed on save: old address") << "close-on-save" << true << BASE;
    QTest::newRow("set ignored: old address") << "set-ignored" << true << BASE;
    QTest::newRow("save lost: old address") << "save-lost" << true << BASE;
}

void TestSimCommands::restart()
{
    QFETCH(QString, fault);
    QFETCH(bool, save);
    QFETCH(QString, comes_back_at);
    start_units(2); // unit 1 answers after unit 0: its reply closes every discovery check
    if (!fault.isEmpty())
        sim->set_fault(0, *sim_fault_from_name(fault), true);
    DiscoveryProbe probe;
    QString error;
    QVERIFY2(probe.open(&error), qPrintable(error));
    // Unit 1's reply follows unit 0's, so its MAC marks the end of a discovery round.
    const QByteArray last_mac = sim->unit_config(1).mac;

    auto client = std::make_unique<FrameClient>();
    QVERIFY(client->connect_to(BASE));
    QCOMPARE(client->exchange(TCP_CMD_NET_CONFIG_SET, SET_TO_TARGET).payload(), hex("00"));
    // close-on-save drops the connection on SAVE, so RESET needs a new connection to the same
    // unit.
    if (save && client->exchange(TCP_CMD_NET_CONFIG_SAVE_FLASH).kind == FrameReply::Closed) {
        client = std::make_unique<FrameClient>();
        QVERIFY(client->connect_to(BASE));
    }
    client->send(build_tcp_packet(TCP_CMD_RESET_DEVICE));
    QCOMPARE(client->read_reply().kind, FrameReply::Closed); // no reply, connection closed
    // The third argument limits the search to unit 0's entries.
    QCOMPARE(journal_of(*sim, "reset", 0).size(), 1);

    // Silent while it restarts: no listener at its address, no discovery reply.
    QTcpSocket refused;
    refused.connectToHost(BASE, TCP_DEFAULT_PORT);
    // A refused connection, rather than a timeout, shows that the host answers but nothing listens
    // at BASE while unit 0 restarts.
    QVERIFY(!refused.waitForConnected(HANG_BOUND_MS));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(probe.send_request());
    QList<Heard> heard = probe.listen_until(last_mac);
    // Only unit 1 replied, so the restarting unit ignores discovery.
    QCOMPARE(heard.size(), 1);
    QVERIFY2(
        sim->unit_state(0).rebooting, "the checks outlasted the reboot time; they prove nothing");

    QTRY_VERIFY_WITH_TIMEOUT(!sim->unit_state(0).rebooting, REBOOT_BOUND_MS);
    QCOMPARE(sim->unit_ip(0), comes_back_at);
    // An "address" entry is written only when the restart actually changes the address.
    QCOMPARE(journal_of(*sim, "address", 0).size(), comes_back_at == BASE ? 0 : 1);
    // A restart clears the pending configuration, whatever became of it.
    QVERIFY(!sim->unit_state(0).pending);

    QVERIFY(probe.send_request());
    heard = probe.listen_until(last_mac);
    // Now both units answer; unit 0's reply comes first, and both its sender address and the
    // address inside it must be the one it came back at.
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard[0].from, comes_back_at);
    QCOMPARE(parse_discovery_response(heard[0].data, heard[0].from)->ip, comes_back_at);

    FrameClient back;
    QVERIFY(back.connect_to(comes_back_at));
    const QByteArray get = back.exchange(TCP_CMD_NET_CONFIG_GET).payload();
    // Bytes 4 to 7 of a GET payload hold the unit's address.
    QCOMPARE(ip_to_str(get.mid(4, 4)), comes_back_at);
}

void TestSimCommands::no_return_stays_silent()
{
    start_units(1);
    // With NoReturn on, a reset leaves the unit down until its power is cycled.
    sim->set_fault(0, SimFault::NoReturn, true);
    FrameClient client;
    QVERIFY(client.connect_to(BASE));
    client.send(build_tcp_packet(TCP_CMD_RESET_DEVICE));
    QCOMPARE(client.read_reply().kind, FrameReply::Closed);
    // Well past its boot time it is still down; only power brings it back.
    QTest::qWait(REBOOT_MS * 3 / 2);
    QVERIFY(sim->unit_state(0).rebooting);
    QCOMPARE(journal_of(*sim, "up", 0).size(), 0);
    sim->set_powered(0, false);
    sim->set_powered(0, true);
    // Power-on brings the unit up at once, without waiting out the reboot time.
    QVERIFY(!sim->unit_state(0).rebooting);
    FrameClient back;
    QVERIFY(back.connect_to(BASE));
}

void TestSimCommands::power_cycle_drops_connections_and_pending()
{
    start_units(1);
    FrameClient client;
    QVERIFY(client.connect_to(BASE));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SET, SET_TO_TARGET).payload(), hex("00"));

    // Cutting power closes the open connection and stops the listener at BASE.
    sim->set_powered(0, false);
    QCOMPARE(client.read_reply().kind, FrameReply::Closed);
    QTcpSocket refused;
    refused.connectToHost(BASE, TCP_DEFAULT_PORT);
    QVERIFY(!refused.waitForConnected(HANG_BOUND_MS));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    sim->set_powered(0, true);
    // The SET made before the power cut is dropped, so GET shows the configuration the unit
    // started with.
    QVERIFY(!sim->unit_state(0).pending);
    FrameClient back;
    QVERIFY(back.connect_to(BASE));
    QCOMPARE(back.exchange(TCP_CMD_NET_CONFIG_GET).payload().toHex(' '), UNIT0_GET.toHex(' '));
}

// Both units share .200; connections there reach unit 0 first, reach unit 1 while unit 0 restarts,
// and stay with unit 1 after unit 0 has moved to TARGET.
void TestSimCommands::shared_address_commands_go_to_first_unit_up()
{
    for (int n = 0; n < 2; ++n) {
        SimUnitConfig unit = make_sim_unit(n, BASE);
        unit.ip = "10.10.10.200";
        sim->add_unit(unit);
    }
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    // Bytes 24 to 29 of a GET payload are the MAC, which tells the two units apart.
    auto mac_of_get = [](FrameClient &c) {
        return c.exchange(TCP_CMD_NET_CONFIG_GET).payload().mid(24, 6);
    };

    FrameClient first;
    QVERIFY(first.connect_to("10.10.10.200"));
    QCOMPARE(mac_of_get(first), sim->unit_config(0).mac);
    QCOMPARE(first.exchange(TCP_CMD_NET_CONFIG_SET, SET_TO_TARGET).payload(), hex("00"));
    QCOMPARE(first.exchange(TCP_CMD_NET_CONFIG_SAVE_FLASH).payload(), hex("00"));
    first.send(build_tcp_packet(TCP_CMD_RESET_DEVICE));
    QCOMPARE(first.read_reply().kind, FrameReply::Closed);

    // Unit 0 restarting: the shared address now belongs to unit 1.
    FrameClient second;
    QVERIFY(second.connect_to("10.10.10.200"));
    QCOMPARE(mac_of_get(second), sim->unit_config(1).mac);

    QTRY_COMPARE_WITH_TIMEOUT(sim->unit_ip(0), TARGET, REBOOT_BOUND_MS);
    FrameClient moved;
    QVERIFY(moved.connect_to(TARGET));
    QCOMPARE(mac_of_get(moved), sim->unit_config(0).mac);
    FrameClient stays;
    QVERIFY(stays.connect_to("10.10.10.200"));
    QCOMPARE(mac_of_get(stays), sim->unit_config(1).mac);
}

void TestSimCommands::journal_records_the_session()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");
    QString error;
    // The path is set before the units start, so every entry, from the first, also reaches the
    // file.
    QVERIFY2(sim->set_journal_path(path, &error), qPrintable(error));
    QSignalSpy spy(sim.get(), &SimSegment::journal_entry);
    QVERIFY(spy.isValid());
    start_units(1);
    DiscoveryProbe probe;
    QVERIFY2(probe.open(&error), qPrintable(error));

    QVERIFY(probe.send_request());
    probe.listen_until(sim->unit_config(0).mac);
    FrameClient client;
    QVERIFY(client.connect_to(BASE));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_GET).kind, FrameReply::Frame);
    QByteArray bad = GET_FRAME;
    // Corrupts the CRC, so no reply comes; the frame is only sent, and it shows up as a frame with
    // crc_ok=false.
    bad[14] = char(bad[14] ^ 0xFF);
    client.send(bad);
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SET, SET_TO_TARGET).payload(), hex("00"));
    QCOMPARE(client.exchange(TCP_CMD_NET_CONFIG_SAVE_FLASH).payload(), hex("00"));
    client.send(build_tcp_packet(TCP_CMD_RESET_DEVICE));
    // "up" is the last entry of the session, written once unit 0 is back at TARGET.
    QTRY_COMPARE_WITH_TIMEOUT(journal_of(*sim, "up").size(), 1, REBOOT_BOUND_MS);

    // Each entry reduced to its event and the fields that tell it apart.
    QStringList seen;
    const QList<QJsonObject> journal = sim->journal();
    for (const QJsonObject &e : journal) {
        QString line = e.value("event").toString();
        // Only these keys are kept; values pass through QVariant, so booleans read true or false
        // and numbers lose any formatting.
        for (const char *key :
            { "from", "answering", "unit", "cmd", "payload", "crc_ok", "ip", "old", "new" }) {
            if (e.contains(key))
                line += QString(" %1=%2").arg(key, e.value(key).toVariant().toString());
        }
        seen << line;
    }
    const QString set_hex = SET_TO_TARGET.toHex();
    const QStringList expected = {
        "discovery from=10.10.10.1 answering=1",
        "connect from=10.10.10.11 unit=0",
        "frame unit=0 cmd=48 payload= crc_ok=true",
        "frame unit=0 cmd=48 payload= crc_ok=false",
        "frame unit=0 cmd=49 payload=" + set_hex + " crc_ok=true",
        "pending unit=0 ip=10.10.10.101",
        "frame unit=0 cmd=52 payload= crc_ok=true",
        "saved unit=0 ip=10.10.10.101",
        "frame unit=0 cmd=7 payload= crc_ok=true",
        "reset unit=0 ip=10.10.10.11",
        "address unit=0 old=10.10.10.11 new=10.10.10.101",
        "up unit=0 ip=10.10.10.101",
    };
    QCOMPARE(seen, expected);
    // Every entry is also emitted as a journal_entry signal, one per entry.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), journal.size(), HANG_BOUND_MS);

    // Every line is flushed as it is written: the file can be read while the units run.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), journal.size() + 1); // the last line ends in '\n' too
    // Each line parses back to exactly the object held in memory.
    for (int i = 0; i < journal.size(); ++i)
        QCOMPARE(QJsonDocument::fromJson(lines[i]).object(), journal[i]);
}

// Runs the tests on a QCoreApplication, since none of them needs widgets.
QTEST_GUILESS_MAIN(TestSimCommands)
#include "tst_sim_commands.moc"
