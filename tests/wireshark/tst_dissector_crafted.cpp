// The Wireshark dissector on crafted captures: every case is a few packets written with
// the project's own frame builder and the simulator's datagram and record builders, some
// of them damaged, all in one pcap file that tshark reads once per set of preferences.
// Each case checks every PDU the dissector shows in its packets: the fields, the expert
// infos raised (exactly those) and whether the packet is marked malformed.
#include "expected_fields.h"
#include "pcap_writer.h"
#include "test_units.h"
#include "tshark_json.h"

#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "tools/unit-sim/sim_unit.h"
#include "tools/unit-sim/sim_units_file.h"

#include <QtTest>

namespace {
const QString CLIENT = QStringLiteral("10.10.10.1");
// A fixed frame timestamp: the bytes of a case are the same on every run.
constexpr quint32 STAMP = 0x12345678;

// Sets of preferences tshark reads the capture with.
const QString DEFAULT_RUN = QStringLiteral("default");
// With tcp.desegment_tcp_streams off, each TCP segment is dissected on its own bytes, so a frame
// split over segments is never joined.
const QString NO_REASSEMBLY_RUN = QStringLiteral("no reassembly");
// The command dissector reads brelvix_cmd.port from this preference, so the run with it set is the
// only one that decodes traffic to 6100.
const QString PORT_6100_RUN = QStringLiteral("port 6100");

// One PDU the dissector should show: cases() compares the fields through mismatches, the expert
// abbreviations as a sorted list that must match exactly, and the malformed flag; an empty
// message_contains skips the message check.
struct ExpectedPdu
{
    int packet;
    Fields fields;
    QStringList experts;
    bool malformed = false;
    QString message_contains; // in one of the expert messages
};

// A case with packets but no PDUs asserts that the dissector shows nothing at all in those
// packets.
struct Case
{
    QString run = DEFAULT_RUN;
    QList<int> packets; // every packet of the case
    QList<ExpectedPdu> pdus; // every PDU the dissector should show in them, in order
};

// Every frame carries the same STAMP, so its CRC and bytes, and therefore the expected header
// fields, are the same on every run.
QByteArray frame(quint8 command, const QByteArray &payload = QByteArray())
{
    return build_tcp_packet(command, payload, STAMP);
}

// Builds the abbreviation an expert info is reported under, for example "brelvix_disc" and
// "too_short" give "brelvix_disc.too_short".
QString abbrev(const char *protocol, const char *name)
{
    return QString::fromLatin1(protocol) + '.' + QString::fromLatin1(name);
}
} // namespace

class TestDissectorCrafted : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writes every case into one pcap and runs tshark on it once per preference set; the data
    // functions read the results, which QtTest fills before calling them.
    void initTestCase();
    void cases_data();
    void cases();
    void every_cut_data();
    void every_cut();

private:
    // The add_ functions append packets to the same writer in turn, so each case's packet numbers
    // depend on everything written before it.
    void build_cases(PcapWriter &out);
    // A new connection on its own client port, so no two cases share a TCP stream.
    TcpFlow connection(PcapWriter &out, quint16 unit_port = TCP_DEFAULT_PORT);
    void add_discovery_cases(PcapWriter &out);
    void add_exchange_cases(PcapWriter &out);
    void add_damaged_frame_cases(PcapWriter &out);
    void add_segmentation_cases(PcapWriter &out);
    void add_cuts(PcapWriter &out);

    QTemporaryDir _dir;
    // _unit0 and _unit1 are the JSON configs the expected fields come from; _sim0 and _sim1 are
    // the same units parsed for the simulator's builders, so built bytes and expectations share
    // one source.
    QJsonObject _unit0, _unit1;
    SimUnitConfig _sim0, _sim1;
    // Keyed by case name; the QMap sorts by key, so _order keeps the order in which the cases were
    // added and gives cases_data its row order.
    QMap<QString, Case> _cases;
    // Every cut of one PDU: its packets, the bytes each carries, which run reads them.
    struct Cuts
    {
        QString run;
        int whole = 0; // the size that is not a cut
        QList<QPair<int, int>> packets; // number, size
    };
    QMap<QString, Cuts> _cuts;
    QStringList _order;
    // One TsharkRun per preference set, keyed by the run names above.
    QMap<QString, TsharkRun> _runs;
    // Advanced by every connection() call, so the cut loop alone uses one port per prefix of the
    // GET reply frame.
    quint16 _next_client_port = 40000;
};

TcpFlow TestDissectorCrafted::connection(PcapWriter &out, quint16 unit_port)
{
    // The unit side of every crafted connection is unit 0's address; only the client port and, for
    // the preference case, the unit port vary.
    return TcpFlow(out, CLIENT, _next_client_port++, _unit0.value("ip").toString(), unit_port);
}

void TestDissectorCrafted::initTestCase()
{
    if (tshark_program().isEmpty())
        QSKIP("tshark is not installed (Debian package tshark)");
    QVERIFY(_dir.isValid());
    _unit0 = test_unit(0);
    _unit1 = test_unit(1);
    QList<SimUnitConfig> sims;
    QString error;
    // Both units go through the simulator's own JSON parser so the sim configs hold exactly the
    // values the expected fields are computed from.
    QVERIFY2(
        sim_units_from_json(QJsonDocument(QJsonArray { _unit0, _unit1 }).toJson(), &sims, &error),
        qPrintable(error));
    _sim0 = sims[0];
    _sim1 = sims[1];

    PcapWriter out;
    build_cases(out);
    // QVERIFY and QCOMPARE inside the builder helpers only return from those helpers, so the
    // failure is checked here before an incomplete capture is saved.
    if (QTest::currentTestFailed())
        return;
    const QString capture = _dir.filePath("crafted.pcap");
    QVERIFY2(out.save(capture, &error), qPrintable(error));

    // The default run passes no options; the other two each change one preference, so a difference
    // between runs comes from that preference alone.
    const QMap<QString, QStringList> options {
        { DEFAULT_RUN, {} },
        { NO_REASSEMBLY_RUN, { "-o", "tcp.desegment_tcp_streams:FALSE" } },
        { PORT_6100_RUN, { "-o", "brelvix_cmd.port:6100" } },
    };
    for (auto it = options.begin(); it != options.end(); ++it) {
        const TsharkRun run = run_tshark(capture, it.value());
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        const QString shadowed = shadowing_problem(run);
        // If the shadowing check reports a problem, the whole test is skipped rather than judged
        // against the wrong dissector.
        if (!shadowed.isEmpty())
            QSKIP(qPrintable(shadowed));
        // Packet numbers start at 1 and next_number is one past the last written, so this checks
        // that tshark read every crafted packet.
        QCOMPARE(run.packets.size(), out.next_number() - 1);
        for (const DissectedPacket &p : run.packets)
            QVERIFY2(p.lua_errors.isEmpty(), qPrintable(p.lua_errors.join('\n')));
        _runs[it.key()] = run;
    }
}

void TestDissectorCrafted::build_cases(PcapWriter &out)
{
    add_discovery_cases(out);
    add_exchange_cases(out);
    add_damaged_frame_cases(out);
    add_segmentation_cases(out);
    add_cuts(out);
}

void TestDissectorCrafted::add_cuts(PcapWriter &out)
{
    // _sim1's reply is the 106-byte form with a part number, so the prefixes cover both the
    // minimum fields and the part number.
    const QByteArray reply = sim_discovery_reply(_sim1, {});
    Cuts &disc = _cuts["discovery reply"];
    disc.run = DEFAULT_RUN;
    // The check is size < whole, so with a 74-byte minimum a 73-byte prefix must be malformed and
    // 74 through 106 must not be.
    disc.whole = DISCOVERY_REPLY_MIN_SIZE; // from here on every field the tool reads is there
    for (int size = 1; size <= reply.size(); ++size) {
        // Each prefix is its own UDP datagram, so every one is dissected independently.
        disc.packets << qMakePair(out.udp(_unit1.value("ip").toString(), DISCOVERY_SEND_PORT,
                                      CLIENT, DISCOVERY_PORT, reply.left(size)),
            size);
    }
    // Without reassembly every segment is read as it is, so each cut is seen.
    const QByteArray get_reply = frame(TCP_CMD_NET_CONFIG_GET, sim_get_payload(_sim0));
    Cuts &cmd = _cuts["GET reply frame, reassembly off"];
    cmd.run = NO_REASSEMBLY_RUN;
    cmd.whole = get_reply.size();
    // Each prefix goes on a new connection so that no two prefixes share a TCP stream, and each
    // packet then holds exactly one cut.
    for (int size = 1; size <= get_reply.size(); ++size) {
        TcpFlow c = connection(out);
        cmd.packets << qMakePair(c.to_client(get_reply.left(size)), size);
    }
}

void TestDissectorCrafted::add_discovery_cases(PcapWriter &out)
{
    const QString unit_ip = _unit0.value("ip").toString();
    // Each call records a single-packet case from unit 0 to the client; captured is passed to
    // out.udp, and only the snap-length case sets it, to 50.
    auto reply = [&](const QString &name, const QByteArray &bytes, const Fields &fields,
                     const QStringList &experts = {}, bool malformed = false, int captured = -1) {
        const int n
            = out.udp(unit_ip, DISCOVERY_SEND_PORT, CLIENT, DISCOVERY_PORT, bytes, captured);
        _cases[name] = Case { DEFAULT_RUN, { n }, { { n, fields, experts, malformed, {} } } };
        _order << name;
    };

    // The request goes from the client to the subnet broadcast address, the same destination the
    // capture test checks for real requests.
    const int request = out.udp(
        CLIENT, DISCOVERY_PORT, "10.10.10.255", DISCOVERY_SEND_PORT, discovery_request_bytes());
    _cases["discovery request"]
        = Case { DEFAULT_RUN, { request }, { { request, disc_request_fields(), {}, false, {} } } };
    _order << "discovery request";

    const QByteArray reply74 = sim_discovery_reply(_sim0, {});
    const QByteArray reply106 = sim_discovery_reply(_sim1, {});
    // These two checks confirm that the names reply74 and reply106 match the sizes the simulator
    // actually builds; a mismatch returns from this helper and initTestCase stops.
    QCOMPARE(reply74.size(), DISCOVERY_REPLY_MIN_SIZE);
    QCOMPARE(reply106.size(), DISCOVERY_REPLY_PART_NUMBER_SIZE);
    reply("reply of 74 bytes", reply74, disc_reply_fields(_unit0));
    reply("reply of 106 bytes, part number", reply106, disc_reply_fields(_unit1));
    // The ten 'x' bytes (0x78) must appear as the trailing field and raise trailing_bytes, yet
    // they do not make the packet malformed.
    reply("reply with bytes after the fields", reply74 + QByteArray(10, 'x'),
        merged(disc_reply_fields(_unit0),
            { { "brelvix_disc.trailing", "78:78:78:78:78:78:78:78:78:78" } }),
        { abbrev("brelvix_disc", "trailing_bytes") });

    // Texts as the tool reads them: invalid UTF-8 dropped, NULs trimmed at both ends only.
    QByteArray texts = reply74;
    // A, a stray byte, B, NUL, C; a two-byte character; two NULs, then SN7.
    texts.replace(8, 16, QByteArray::fromHex("41ff420043").leftJustified(16, '\0'));
    // The two-byte UTF-8 character must survive whole in the model text; only invalid sequences
    // are dropped.
    texts.replace(24, 16, QByteArray("Z\xc3\xbcrich").leftJustified(16, '\0'));
    texts.replace(40, 16, QByteArray::fromHex("0000534e37").leftJustified(16, '\0'));
    reply("reply with odd texts", texts,
        merged(disc_reply_fields(_unit0),
            { { "brelvix_disc.product_name", "AB\\0C" },
                { "brelvix_disc.product_model", QString::fromUtf8("Z\xc3\xbcrich") },
                { "brelvix_disc.serial_number", "SN7" } }));

    // Changing the first byte breaks the magic; the dissector must show the magic it read, stop
    // before the IP field and mark the packet malformed.
    QByteArray wrong_magic = reply74;
    wrong_magic[0] = 'X';
    reply("reply with a wrong magic", wrong_magic,
        { { "brelvix_disc.magic", "0x4c444158" }, { "brelvix_disc.ip", ABSENT } },
        { abbrev("brelvix_disc", "bad_magic") }, true);
    // One byte short of the minimum: the type is still shown, but the IP field is not.
    reply("reply of 73 bytes", reply74.left(73),
        { { "brelvix_disc.type", "2" }, { "brelvix_disc.ip", ABSENT } },
        { abbrev("brelvix_disc", "too_short") }, true);
    QByteArray type3 = reply74;
    // Byte 5 holds the type, as the expected type field of "3" shows.
    type3[5] = 3;
    reply("datagram of type 3", type3,
        { { "brelvix_disc.type", "3" }, { "brelvix_disc.ip", ABSENT } },
        { abbrev("brelvix_disc", "unknown_type") }, true);
    // At 5 bytes even the magic is not shown, and the datagram is reported as too short.
    reply("datagram of 5 bytes", reply74.left(5), { { "brelvix_disc.magic", ABSENT } },
        { abbrev("brelvix_disc", "too_short") }, true);
    // Only 50 of the 106 bytes are captured: this must raise captured_short and not be marked
    // malformed, unlike the 73-byte reply, whose bytes are really missing.
    reply("reply cut by the snap length", reply106,
        { { "brelvix_disc.type", "2" }, { "brelvix_disc.ip", ABSENT } },
        { abbrev("brelvix_disc", "captured_short") }, false, 50);
}

void TestDissectorCrafted::add_exchange_cases(PcapWriter &out)
{
    const QByteArray get_payload = sim_get_payload(_sim0);
    const QString target = QStringLiteral("10.10.10.77");
    // The SET payload is built with the tool's own parse and build functions from the simulator's
    // GET record, moved to .77, so it matches what a real change would send; the QVERIFY guards
    // the dereference.
    const std::optional<NetConfig> config = protocol::_parse_net_config(get_payload);
    QVERIFY(config);
    const QByteArray set_payload = protocol::_build_set_payload(readdressed(*config, { 10, 10, 10, 77 }));

    // A whole address change as the tool makes it, one frame per segment.
    {
        TcpFlow c = connection(out);
        // k keeps the default run; the lambdas below append each packet and its expected PDU in
        // send order, with header fields built for the matching direction.
        Case k;
        auto request = [&](const QByteArray &f, const Fields &more = {}) {
            const int n = c.to_unit(f);
            k.packets << n;
            k.pdus << ExpectedPdu { n, merged(header_fields(f, true), more), {}, false, {} };
        };
        auto reply = [&](const QByteArray &f, const Fields &more = {}) {
            const int n = c.to_client(f);
            k.packets << n;
            k.pdus << ExpectedPdu { n, merged(header_fields(f, false), more), {}, false, {} };
        };
        // A GET request carries no payload, so the payload field must be absent.
        request(frame(TCP_CMD_NET_CONFIG_GET), { { "brelvix_cmd.payload", ABSENT } });
        reply(frame(TCP_CMD_NET_CONFIG_GET, get_payload), get_reply_record_fields(_unit0));
        request(frame(TCP_CMD_NET_CONFIG_SET, set_payload), set_record_fields(_unit0, target));
        // The SET and SAVE replies carry one zero status byte, decoded as status "0".
        reply(
            frame(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\0')), { { "brelvix_cmd.status", "0" } });
        request(frame(TCP_CMD_NET_CONFIG_SAVE_FLASH));
        reply(frame(TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(1, '\0')),
            { { "brelvix_cmd.status", "0" } });
        request(frame(TCP_CMD_RESET_DEVICE));
        // RESET gets no reply; the closing packet is part of the case but is expected to show no
        // PDU.
        k.packets << c.close_from_client();
        _cases["GET, SET, SAVE and RESET"] = k;
        _order << "GET, SET, SAVE and RESET";
    }

    auto one_reply = [&](const QString &name, const QByteArray &f, const Fields &fields,
                         const QStringList &experts, bool malformed = false) {
        // Each single reply gets its own connection, so a damaged frame cannot affect the next
        // case's stream.
        TcpFlow c = connection(out);
        const int n = c.to_client(f);
        _cases[name] = Case { DEFAULT_RUN, { n },
            { { n, merged(header_fields(f, false), fields), experts, malformed, {} } } };
        _order << name;
    };
    one_reply("SET refused", frame(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\x01')),
        { { "brelvix_cmd.status", "1" } }, { abbrev("brelvix_cmd", "refused") });
    one_reply("SAVE reply without a status byte", frame(TCP_CMD_NET_CONFIG_SAVE_FLASH),
        { { "brelvix_cmd.status", ABSENT } }, { abbrev("brelvix_cmd", "empty_reply") });
    QByteArray invalid = get_payload;
    // The first payload byte is decoded as config.valid; setting it to zero must raise
    // invalid_config while the rest of the record still decodes.
    invalid[0] = 0;
    one_reply("GET reply marked invalid", frame(TCP_CMD_NET_CONFIG_GET, invalid),
        merged(get_reply_record_fields(_unit0), { { "brelvix_cmd.config.valid", "0" } }),
        { abbrev("brelvix_cmd", "invalid_config") });
    // The eight ASCII digits after the record show as the extra field 31 to 38 and raise
    // extra_bytes.
    one_reply("GET reply longer than the record",
        frame(TCP_CMD_NET_CONFIG_GET, get_payload + "12345678"),
        merged(get_reply_record_fields(_unit0),
            { { "brelvix_cmd.extra", "31:32:33:34:35:36:37:38" } }),
        { abbrev("brelvix_cmd", "extra_bytes") });
    // With 20 payload bytes the broadcast field still fits but remote_ip does not; the record is
    // reported as truncated and the packet as malformed.
    one_reply("GET reply record cut short", frame(TCP_CMD_NET_CONFIG_GET, get_payload.left(20)),
        { { "brelvix_cmd.config.broadcast", text_of(_unit0, "broadcast") },
            { "brelvix_cmd.config.remote_ip", ABSENT } },
        { abbrev("brelvix_cmd", "truncated_record") }, true);

    // Both requests share one connection but form separate cases, one packet each; an unknown
    // command shows its raw payload "abc" with no expert.
    TcpFlow c = connection(out);
    const QByteArray unknown = frame(0x99, "abc");
    const QByteArray short_set = frame(TCP_CMD_NET_CONFIG_SET, set_payload.left(30));
    const int n1 = c.to_unit(unknown);
    const int n2 = c.to_unit(short_set);
    _cases["unknown command"] = Case { DEFAULT_RUN, { n1 },
        { { n1, merged(header_fields(unknown, true), { { "brelvix_cmd.payload", "61:62:63" } }), {},
            false, {} } } };
    _cases["SET record cut short"] = Case { DEFAULT_RUN, { n2 },
        { { n2,
            merged(header_fields(short_set, true),
                { { "brelvix_cmd.config.udp_port", text_of(_unit0, "udp_port") },
                    { "brelvix_cmd.config.remote_udp_port", ABSENT } }),
            { abbrev("brelvix_cmd", "truncated_record") }, true, {} } } };
    _order << "unknown command"
           << "SET record cut short";
}

void TestDissectorCrafted::add_damaged_frame_cases(PcapWriter &out)
{
    {
        TcpFlow c = connection(out);
        QByteArray bad = frame(TCP_CMD_NET_CONFIG_GET);
        // The CRC is computed over the header bytes, and the two CRC bytes that follow the header
        // are read little-endian.
        const quint16 good_crc = crc16(bad.constData(), FrameHeader::SIZE);
        // XOR with 0x5A flips bits of the first CRC byte only, so the header fields stay as in the
        // undamaged frame while the carried and computed CRCs differ.
        bad[FrameHeader::SIZE] = static_cast<char>(bad[FrameHeader::SIZE] ^ 0x5A);
        const quint16 carried = qFromLittleEndian<quint16>(bad.constData() + FrameHeader::SIZE);
        const int n = c.to_unit(bad);
        Fields f = header_fields(frame(TCP_CMD_NET_CONFIG_GET), true);
        f["brelvix_cmd.crc"] = hex16(carried);
        f["brelvix_cmd.crc.computed"] = hex16(good_crc);
        f["brelvix_cmd.crc.status"] = "0";
        // The expert message must contain the computed CRC in hex, so it names the value that was
        // expected.
        _cases["bad CRC"] = Case { DEFAULT_RUN, { n },
            { { n, f, { abbrev("brelvix_cmd", "bad_crc") }, false, hex16(good_crc) } } };
        _order << "bad CRC";
    }
    {
        TcpFlow c = connection(out);
        QByteArray wrong = frame(TCP_CMD_NET_CONFIG_GET);
        // The four bytes 78 56 34 12 are shown as the magic 0x12345678; decoding stops there, so
        // the command field is absent.
        wrong.replace(0, 4, QByteArray::fromHex("78563412"));
        const int n = c.to_unit(wrong);
        _cases["wrong magic"] = Case { DEFAULT_RUN, { n },
            { { n, { { "brelvix_cmd.magic", "0x12345678" }, { "brelvix_cmd.command", ABSENT } },
                { abbrev("brelvix_cmd", "bad_magic") }, true, {} } } };
        _order << "wrong magic";
    }
    // A frame whose length runs past its bytes, with more frames behind it: the length is
    // believed, so the frame swallows the next one's bytes and fails its CRC, and the
    // bytes left over start without a magic.
    {
        TcpFlow c = connection(out);
        QByteArray cut = frame(TCP_CMD_NET_CONFIG_GET, sim_get_payload(_sim0)).left(34);
        const QByteArray save = frame(TCP_CMD_NET_CONFIG_SAVE_FLASH);
        const int n = c.to_client(cut + save + save);
        // Two PDUs are expected in the one packet: the frame that took 42 bytes and failed its
        // CRC, and then the leftover bytes, which are rejected for a bad magic and marked
        // malformed.
        _cases["frame cut short, more frames behind"] = Case { DEFAULT_RUN, { n },
            { { n, { { "brelvix_cmd.length", "42" }, { "brelvix_cmd.crc.status", "0" } },
                  { abbrev("brelvix_cmd", "bad_crc") }, false, {} },
                { n, { { "brelvix_cmd.command", ABSENT } }, { abbrev("brelvix_cmd", "bad_magic") },
                    true, {} } } };
        _order << "frame cut short, more frames behind";
    }
    // A frame cut short by the end of its connection: with reassembly Wireshark waits for
    // bytes that never come and shows nothing of it; without, the frame is malformed.
    {
        TcpFlow c = connection(out);
        // A SET frame whose 40-byte payload is cut to 34 bytes in total, followed by the client's
        // close.
        const int n = c.to_unit(frame(TCP_CMD_NET_CONFIG_SET, QByteArray(40, '\x07')).left(34));
        const int fin = c.close_from_client();
        // With reassembly on, neither the data packet nor the FIN may show any PDU.
        _cases["frame cut short at the end, reassembly on"] = Case { DEFAULT_RUN, { n, fin }, {} };
        _cases["frame cut short at the end, reassembly off"] = Case { NO_REASSEMBLY_RUN, { n, fin },
            { { n, { { "brelvix_cmd.length", "40" }, { "brelvix_cmd.command", "49" } },
                { abbrev("brelvix_cmd", "length_past_data") }, true, "56" } } };
        _order << "frame cut short at the end, reassembly on"
               << "frame cut short at the end, reassembly off";
    }
    {
        TcpFlow c = connection(out);
        // Only 30 bytes of the full GET reply are captured: the length is still shown, the CRC is
        // not, and the packet is not malformed.
        const int n = c.to_client(frame(TCP_CMD_NET_CONFIG_GET, sim_get_payload(_sim0)), 30);
        _cases["frame cut by the snap length"] = Case { DEFAULT_RUN, { n },
            { { n, { { "brelvix_cmd.length", "42" }, { "brelvix_cmd.crc", ABSENT } },
                { abbrev("brelvix_cmd", "captured_short") }, false, {} } } };
        _order << "frame cut by the snap length";
    }
}

void TestDissectorCrafted::add_segmentation_cases(PcapWriter &out)
{
    const QByteArray get_reply = frame(TCP_CMD_NET_CONFIG_GET, sim_get_payload(_sim0));
    const QByteArray save_reply = frame(TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(1, '\0'));
    const QByteArray get = frame(TCP_CMD_NET_CONFIG_GET);
    const std::optional<NetConfig> config = protocol::_parse_net_config(sim_get_payload(_sim0));
    // The SET frame is built the same way as in the exchange cases but moved to .78, so set_fields
    // can be checked wherever the frame ends up.
    const QByteArray set = frame(
        TCP_CMD_NET_CONFIG_SET, protocol::_build_set_payload(readdressed(*config, { 10, 10, 10, 78 })));
    const Fields set_fields
        = merged(header_fields(set, true), set_record_fields(_unit0, "10.10.10.78"));
    {
        TcpFlow c = connection(out);
        // Both frames are in one segment, so two PDUs are expected in the same packet, in order.
        const int n = c.to_unit(get + set);
        _cases["two frames in one segment"] = Case { DEFAULT_RUN, { n },
            { { n, header_fields(get, true), {}, false, {} }, { n, set_fields, {}, false, {} } } };
        _order << "two frames in one segment";
    }
    {
        TcpFlow c = connection(out);
        // The 10/20/rest split puts the header boundary inside the first two segments; the whole
        // frame is shown only in the last packet.
        const int n1 = c.to_unit(set.left(10)); // not even a whole header
        const int n2 = c.to_unit(set.mid(10, 20));
        const int n3 = c.to_unit(set.mid(30));
        _cases["one frame over three segments"]
            = Case { DEFAULT_RUN, { n1, n2, n3 }, { { n3, set_fields, {}, false, {} } } };
        _order << "one frame over three segments";
    }
    {
        TcpFlow c = connection(out);
        const int n1 = c.to_client(get_reply.left(40));
        // The second segment ends the GET reply and starts the SAVE reply, so each frame's PDU is
        // expected in the packet where it ends: n2 and n3.
        const int n2 = c.to_client(get_reply.mid(40) + save_reply.left(5));
        const int n3 = c.to_client(save_reply.mid(5));
        _cases["frames ending inside segments"] = Case { DEFAULT_RUN, { n1, n2, n3 },
            { { n2, merged(header_fields(get_reply, false), get_reply_record_fields(_unit0)), {},
                  false, {} },
                { n3, merged(header_fields(save_reply, false), { { "brelvix_cmd.status", "0" } }),
                    {}, false, {} } } };
        _order << "frames ending inside segments";
    }
    // The command port is a preference: another port is decoded only once it is set.
    {
        // The same packet n is checked in two runs: decoded when the port preference is 6100, and
        // showing nothing under the defaults.
        TcpFlow c = connection(out, 6100);
        const int n = c.to_unit(get);
        _cases["port 6100, preference set"]
            = Case { PORT_6100_RUN, { n }, { { n, header_fields(get, true), {}, false, {} } } };
        _cases["port 6100, preference not set"] = Case { DEFAULT_RUN, { n }, {} };
        _order << "port 6100, preference set"
               << "port 6100, preference not set";
    }
}

void TestDissectorCrafted::cases_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : qAsConst(_order))
        QTest::newRow(qPrintable(name)) << name;
}

void TestDissectorCrafted::cases()
{
    QFETCH(QString, name);
    // value() returns a default Case for an unknown name; names come only from _order, which is
    // filled together with _cases.
    const Case k = _cases.value(name);
    const TsharkRun &run = _runs[k.run];

    QList<QPair<int, DissectedPdu>> shown;
    // The PDUs of all the case's packets are gathered in packet order and then matched
    // positionally with k.pdus, so an extra, missing or reordered PDU fails.
    for (int number : k.packets) {
        const DissectedPacket *p = run.packet(number);
        QVERIFY2(p, qPrintable(QStringLiteral("packet %1 missing").arg(number)));
        for (const DissectedPdu &pdu : p->pdus)
            shown << qMakePair(number, pdu);
    }
    QVERIFY2(shown.size() == k.pdus.size(),
        qPrintable(
            QStringLiteral("%1 PDUs shown, %2 expected").arg(shown.size()).arg(k.pdus.size())));
    for (int i = 0; i < shown.size(); ++i) {
        const ExpectedPdu &want = k.pdus[i];
        const DissectedPdu &got = shown[i].second;
        const QString where = QStringLiteral("PDU %1 (packet %2): ").arg(i).arg(shown[i].first);
        QVERIFY2(shown[i].first == want.packet,
            qPrintable(where + QStringLiteral("expected in packet %1").arg(want.packet)));
        const QString wrong = mismatches(got, want.fields);
        QVERIFY2(wrong.isEmpty(), qPrintable(where + wrong));
        // Both lists are sorted, so the order in which experts are raised does not matter, but
        // every expected expert must appear and nothing else.
        QStringList experts = got.experts;
        experts.sort();
        QStringList wanted = want.experts;
        wanted.sort();
        QVERIFY2(experts == wanted,
            qPrintable(
                where + "experts " + experts.join(", ") + "; expected " + wanted.join(", ")));
        QVERIFY2(got.malformed == want.malformed,
            qPrintable(where + (got.malformed ? "marked malformed" : "not marked malformed")));
        if (!want.message_contains.isEmpty())
            QVERIFY2(got.expert_messages.join('\n').contains(want.message_contains),
                qPrintable(where + "messages: " + got.expert_messages.join(" | ")));
    }
}

void TestDissectorCrafted::every_cut_data()
{
    QTest::addColumn<QString>("name");
    // Rows come in _cuts key order, one per cut family.
    for (auto it = _cuts.begin(); it != _cuts.end(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key();
}

// Each cut is shown as one PDU, malformed exactly when it lacks bytes the tool reads
// (initTestCase has checked that no packet raised a Lua error).
void TestDissectorCrafted::every_cut()
{
    QFETCH(QString, name);
    const Cuts cuts = _cuts.value(name);
    const TsharkRun &run = _runs[cuts.run];
    // Every prefix must show exactly one PDU; for the GET reply frame with reassembly off, only
    // the full-length packet may be unmarked.
    for (const auto &[number, size] : cuts.packets) {
        const DissectedPacket *p = run.packet(number);
        QVERIFY2(p && p->pdus.size() == 1,
            qPrintable(QStringLiteral("%1 bytes: no single PDU").arg(size)));
        QVERIFY2(p->pdus[0].malformed == (size < cuts.whole),
            qPrintable(QStringLiteral("%1 bytes: %2; experts %3")
                           .arg(size)
                           .arg(p->pdus[0].malformed ? "malformed" : "not malformed")
                           .arg(p->pdus[0].experts.join(", "))));
    }
}

QTEST_GUILESS_MAIN(TestDissectorCrafted)
#include "tst_dissector_crafted.moc"
