/*
 * Turns a SimUnitConfig into the bytes a unit sends, and back. It covers fault names for the
 * command line and journal, the consecutive test units, the discovery reply, GET payloads and SET
 * parsing through NetConfig and the protocol helpers, and reply frames with the magic or CRC
 * faults applied. Every function here is pure. Addresses are kept as dotted text and parsed
 * strictly, and text that does not parse becomes 0.0.0.0.
 */
#include "tools/unit-sim/sim_unit.h"

#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"

#include <QStringList>
#include <QtEndian>

#include <array>

namespace {
struct FaultName
{
    SimFault fault;
    const char *name;
};
// One table serves both lookups and the name list; sim_fault_names() returns the names in this
// order, and a name or fault not found gives nullopt or an empty string.
constexpr FaultName FAULT_NAMES[] = {
    { SimFault::Silent, "silent" },
    { SimFault::RefuseWrite, "refuse-write" },
    { SimFault::RefuseSave, "refuse-save" },
    { SimFault::CloseOnSave, "close-on-save" },
    { SimFault::GetInvalid, "get-invalid" },
    { SimFault::GetTimeout, "get-timeout" },
    { SimFault::WrongMagic, "wrong-magic" },
    { SimFault::BadCrc, "bad-crc" },
    { SimFault::Dribble, "dribble" },
    { SimFault::NoSerial, "no-serial" },
    { SimFault::OddTexts, "odd-texts" },
    { SimFault::ResetOnSet, "reset-on-set" },
    { SimFault::SetIgnored, "set-ignored" },
    { SimFault::SaveLost, "save-lost" },
    { SimFault::NoReturn, "no-return" },
};

// Fixed-size text field: UTF-8, cut at a character boundary, NUL-padded.
void put_text(uchar *out, int size, const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // With size 4 and the bytes "ab" followed by a 3-byte character (5 bytes), len starts at 4,
    // backs off over the two continuation bytes to 2, and the field gets "ab" and two NULs.
    int len = qMin(utf8.size(), size);
    // Never split a multi-byte character: back off over continuation bytes.
    while (len < utf8.size() && len > 0 && (static_cast<quint8>(utf8.at(len)) & 0xC0) == 0x80)
        --len;
    for (int i = 0; i < size; ++i)
        out[i] = i < len ? static_cast<uchar>(utf8.at(i)) : 0;
}

void put_ipv4(uchar *p, const QString &text)
{
    qToBigEndian<quint32>(parse_ipv4_strict(text).value_or(0), p);
}

void put_mac(uchar *p, const QByteArray &mac)
{
    // A MAC shorter than 6 bytes is zero-padded; any bytes past 6 are ignored.
    for (int i = 0; i < 6; ++i)
        p[i] = i < mac.size() ? static_cast<uchar>(mac.at(i)) : 0;
}
} // namespace

const char SIM_ODD_MODEL[] = "<b>M&K</b>";
const char SIM_ODD_SERIAL[] = "编号-Ä1";

std::optional<SimFault> sim_fault_from_name(const QString &name)
{
    for (const FaultName &f : FAULT_NAMES) {
        if (name == QLatin1String(f.name))
            return f.fault;
    }
    return std::nullopt;
}

QString sim_fault_name(SimFault fault)
{
    for (const FaultName &f : FAULT_NAMES) {
        if (f.fault == fault)
            return QString::fromLatin1(f.name);
    }
    return QString();
}

QStringList sim_fault_names()
{
    QStringList names;
    for (const FaultName &f : FAULT_NAMES)
        names << QString::fromLatin1(f.name);
    return names;
}

// Takes a host-order value and prints the most significant octet first: 0xC0A8010C gives
// 192.168.1.12.
QString sim_ipv4_text(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

SimUnitConfig make_sim_unit(int n, const QString &base_ip)
{
    const quint32 ip = parse_ipv4_strict(base_ip).value_or(0) + static_cast<quint32>(n);
    const quint32 net = ip & 0xFFFFFF00u;
    const quint16 number = static_cast<quint16>(n + 1);
    SimUnitConfig u;
    u.mac = QByteArray::fromHex("020000000000");
    // Only the last two MAC bytes carry the number, so a number above 65535 wraps.
    u.mac[4] = static_cast<char>(number >> 8);
    u.mac[5] = static_cast<char>(number & 0xFF);
    u.product_name = QStringLiteral("Brelvix");
    u.product_model = QStringLiteral("BX-16");
    // Padded to at least 4 digits and never cut: n = 9999 gives SN10000.
    u.serial_number = QStringLiteral("SN%1").arg(n + 1, 4, 10, QLatin1Char('0'));
    u.firmware = { { 1, 2, 0, 15 } };
    u.ip = sim_ipv4_text(ip);
    u.tcp_port = TCP_DEFAULT_PORT;
    u.mask = QStringLiteral("255.255.255.0");
    u.broadcast = sim_ipv4_text(net | 0xFF);
    u.gateway = sim_ipv4_text(net | 1);
    // Distinct values in every field, so a test notices two fields swapped.
    u.remote_ip = sim_ipv4_text(net | 100);
    u.udp_port = 7000;
    u.remote_udp_port = 7001;
    u.discovery_port = DISCOVERY_SEND_PORT;
    u.broadcast_port = DISCOVERY_PORT;
    u.config_source = 2;
    u.use_flash_config = 1;
    return u;
}

QByteArray sim_discovery_reply(const SimUnitConfig &unit, const QSet<SimFault> &faults)
{
    // A part number selects the longer reply; the buffer below is built at full size either way.
    const int size
        = unit.part_number.isEmpty() ? DISCOVERY_REPLY_MIN_SIZE : DISCOVERY_REPLY_PART_NUMBER_SIZE;
    // Built in a plain buffer: writing through QByteArray::data() trips GCC's overflow check.
    std::array<uchar, DISCOVERY_REPLY_PART_NUMBER_SIZE> buffer {};
    uchar *p = buffer.data();
    qToLittleEndian<quint32>(DISCOVERY_MAGIC, p + DISCOVERY_MAGIC_AT);
    p[DISCOVERY_VERSION_AT] = DISCOVERY_VERSION;
    p[DISCOVERY_TYPE_AT] = DISCOVERY_TYPE_REPLY;
    // The sequence is always 1.
    qToLittleEndian<quint16>(1, p + DISCOVERY_SEQUENCE_AT);
    const bool odd = faults.contains(SimFault::OddTexts);
    put_text(p + DISCOVERY_PRODUCT_NAME_AT, DISCOVERY_TEXT_SIZE, unit.product_name);
    put_text(p + DISCOVERY_PRODUCT_MODEL_AT, DISCOVERY_TEXT_SIZE,
        odd ? QString::fromUtf8(SIM_ODD_MODEL) : unit.product_model);
    QString serial = odd ? QString::fromUtf8(SIM_ODD_SERIAL) : unit.serial_number;
    // Applied after OddTexts, so with both faults the serial is empty.
    if (faults.contains(SimFault::NoSerial))
        serial.clear();
    put_text(p + DISCOVERY_SERIAL_AT, DISCOVERY_TEXT_SIZE, serial);
    put_ipv4(p + DISCOVERY_IP_AT, unit.ip);
    put_mac(p + DISCOVERY_MAC_AT, unit.mac);
    qToLittleEndian<quint16>(unit.tcp_port, p + DISCOVERY_TCP_PORT_AT);
    qToLittleEndian<quint16>(unit.udp_port, p + DISCOVERY_UDP_PORT_AT);
    for (int i = 0; i < 4; ++i)
        p[DISCOVERY_FIRMWARE_AT + i] = unit.firmware[static_cast<size_t>(i)];
    if (!unit.part_number.isEmpty())
        put_text(p + DISCOVERY_PART_NUMBER_AT, DISCOVERY_PART_NUMBER_SIZE, unit.part_number);
    return QByteArray(reinterpret_cast<const char *>(p), size);
}

NetConfig sim_net_config(const SimUnitConfig &unit)
{
    // The strictly parsed value is split most significant octet first; unparsable text gives four
    // zeros.
    const auto ipv4 = [](const QString &text) {
        const quint32 v = parse_ipv4_strict(text).value_or(0);
        return Ipv4Octets { quint8(v >> 24), quint8(v >> 16), quint8(v >> 8), quint8(v) };
    };
    NetConfig c;
    c.local_ip = ipv4(unit.ip);
    c.gateway = ipv4(unit.gateway);
    c.subnet = ipv4(unit.mask);
    c.broadcast = ipv4(unit.broadcast);
    c.remote_ip = ipv4(unit.remote_ip);
    for (int i = 0; i < 6; ++i)
        c.mac[size_t(i)] = i < unit.mac.size() ? quint8(unit.mac.at(i)) : 0;
    c.tcp_port = unit.tcp_port;
    c.udp_port = unit.udp_port;
    c.remote_udp_port = unit.remote_udp_port;
    c.discovery_port = unit.discovery_port;
    c.broadcast_port = unit.broadcast_port;
    c.config_source = unit.config_source;
    c.use_flash_config = unit.use_flash_config;
    return c;
}

SimUnitConfig sim_with_net_config(const SimUnitConfig &base, const NetConfig &c)
{
    const auto text = [](const Ipv4Octets &ip) {
        return ip_to_str(ip.data(), 4);
    };
    // Fields NetConfig does not carry (names, serial, part number, firmware, faults) are kept from
    // base.
    SimUnitConfig u = base;
    u.ip = text(c.local_ip);
    u.gateway = text(c.gateway);
    u.mask = text(c.subnet);
    u.broadcast = text(c.broadcast);
    u.remote_ip = text(c.remote_ip);
    u.mac = QByteArray(reinterpret_cast<const char *>(c.mac.data()), int(c.mac.size()));
    u.tcp_port = c.tcp_port;
    u.udp_port = c.udp_port;
    u.remote_udp_port = c.remote_udp_port;
    u.discovery_port = c.discovery_port;
    u.broadcast_port = c.broadcast_port;
    u.config_source = c.config_source;
    u.use_flash_config = c.use_flash_config;
    return u;
}

QByteArray sim_get_payload(const SimUnitConfig &unit)
{
    return protocol::_build_get_reply(sim_net_config(unit));
}

std::optional<SimUnitConfig> sim_apply_set_payload(
    const SimUnitConfig &base, const QByteArray &payload)
{
    // A payload the protocol parser rejects gives nullopt and no configuration.
    const std::optional<NetConfig> written = protocol::_parse_set_payload(payload);
    if (!written)
        return std::nullopt;
    return sim_with_net_config(base, *written);
}

QByteArray sim_reply_frame(quint8 command, const QByteArray &payload, const QSet<SimFault> &faults)
{
    QByteArray frame = build_tcp_packet(command, payload);
    // The CRC sits in the last CRC_SIZE bytes of the frame.
    const int crc_at = frame.size() - FrameHeader::CRC_SIZE;
    if (faults.contains(SimFault::WrongMagic)) {
        // Only the magic is wrong: the CRC still matches the bytes sent.
        qToLittleEndian<quint32>(0xDEADBEEFu, frame.data());
        // The CRC is recomputed over every byte before it, the new magic included, so only the
        // magic check fails.
        qToLittleEndian<quint16>(crc16(frame.constData(), crc_at), frame.data() + crc_at);
    }
    // With WrongMagic also set, the CRC that gets inverted is the recomputed one.
    if (faults.contains(SimFault::BadCrc)) {
        const quint16 good = qFromLittleEndian<quint16>(frame.constData() + crc_at);
        // XOR with 0xFFFF flips every bit, so the CRC sent never equals the correct one.
        qToLittleEndian<quint16>(static_cast<quint16>(good ^ 0xFFFF), frame.data() + crc_at);
    }
    return frame;
}
