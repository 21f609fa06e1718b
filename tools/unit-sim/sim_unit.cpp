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
};

// Fixed-size text field: UTF-8, cut at a character boundary, NUL-padded.
void put_text(uchar *out, int size, const QString &text)
{
    QByteArray utf8 = text.toUtf8();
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

QString ipv4_from(const uchar *p)
{
    return sim_ipv4_text(qFromBigEndian<quint32>(p));
}

void put_mac(uchar *p, const QByteArray &mac)
{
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
    u.mac[4] = static_cast<char>(number >> 8);
    u.mac[5] = static_cast<char>(number & 0xFF);
    u.product_name = QStringLiteral("Brelvix");
    u.product_model = QStringLiteral("BX-16");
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
    const int size
        = unit.part_number.isEmpty() ? DISCOVERY_REPLY_MIN_SIZE : DISCOVERY_REPLY_PART_NUMBER_SIZE;
    // Built in a plain buffer: writing through QByteArray::data() trips GCC's overflow check.
    std::array<uchar, DISCOVERY_REPLY_PART_NUMBER_SIZE> buffer {};
    uchar *p = buffer.data();
    qToLittleEndian<quint32>(DISCOVERY_MAGIC, p + DISCOVERY_MAGIC_AT);
    p[DISCOVERY_VERSION_AT] = DISCOVERY_VERSION;
    p[DISCOVERY_TYPE_AT] = DISCOVERY_TYPE_REPLY;
    qToLittleEndian<quint16>(1, p + DISCOVERY_SEQUENCE_AT);
    const bool odd = faults.contains(SimFault::OddTexts);
    put_text(p + DISCOVERY_PRODUCT_NAME_AT, DISCOVERY_TEXT_SIZE, unit.product_name);
    put_text(p + DISCOVERY_PRODUCT_MODEL_AT, DISCOVERY_TEXT_SIZE,
        odd ? QString::fromUtf8(SIM_ODD_MODEL) : unit.product_model);
    QString serial = odd ? QString::fromUtf8(SIM_ODD_SERIAL) : unit.serial_number;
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

QByteArray sim_get_payload(const SimUnitConfig &unit)
{
    std::array<uchar, NET_CONFIG_GET_MIN_SIZE> buffer {};
    buffer[NET_CONFIG_GET_VALID] = NET_CONFIG_VALID;
    uchar *f = buffer.data() + NET_CONFIG_GET_FIELDS;
    put_ipv4(f + NET_CONFIG_LOCAL_IP, unit.ip);
    put_ipv4(f + NET_CONFIG_GATEWAY, unit.gateway);
    put_ipv4(f + NET_CONFIG_SUBNET, unit.mask);
    put_ipv4(f + NET_CONFIG_BROADCAST, unit.broadcast);
    put_ipv4(f + NET_CONFIG_REMOTE_IP, unit.remote_ip);
    put_mac(f + NET_CONFIG_MAC, unit.mac);
    qToLittleEndian<quint16>(unit.tcp_port, f + NET_CONFIG_TCP_PORT);
    qToLittleEndian<quint16>(unit.udp_port, f + NET_CONFIG_UDP_PORT);
    qToLittleEndian<quint16>(unit.remote_udp_port, f + NET_CONFIG_REMOTE_UDP_PORT);
    qToLittleEndian<quint16>(unit.discovery_port, f + NET_CONFIG_DISCOVERY_PORT);
    qToLittleEndian<quint16>(unit.broadcast_port, f + NET_CONFIG_BROADCAST_PORT);
    f[NET_CONFIG_CONFIG_SOURCE] = unit.config_source;
    f[NET_CONFIG_USE_FLASH_CONFIG] = unit.use_flash_config;
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), NET_CONFIG_GET_MIN_SIZE);
}

std::optional<SimUnitConfig> sim_apply_set_payload(
    const SimUnitConfig &base, const QByteArray &payload)
{
    if (payload.size() != NET_CONFIG_SET_SIZE)
        return std::nullopt;
    const uchar *f = reinterpret_cast<const uchar *>(payload.constData());
    SimUnitConfig u = base;
    u.ip = ipv4_from(f + NET_CONFIG_LOCAL_IP);
    u.gateway = ipv4_from(f + NET_CONFIG_GATEWAY);
    u.mask = ipv4_from(f + NET_CONFIG_SUBNET);
    u.broadcast = ipv4_from(f + NET_CONFIG_BROADCAST);
    u.remote_ip = ipv4_from(f + NET_CONFIG_REMOTE_IP);
    u.mac = payload.mid(NET_CONFIG_MAC, 6);
    u.tcp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_TCP_PORT);
    u.udp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_UDP_PORT);
    u.remote_udp_port = qFromLittleEndian<quint16>(f + NET_CONFIG_REMOTE_UDP_PORT);
    u.discovery_port = qFromLittleEndian<quint16>(f + NET_CONFIG_DISCOVERY_PORT);
    u.broadcast_port = qFromLittleEndian<quint16>(f + NET_CONFIG_BROADCAST_PORT);
    u.config_source = f[NET_CONFIG_CONFIG_SOURCE];
    u.use_flash_config = f[NET_CONFIG_USE_FLASH_CONFIG];
    // The two closing bytes (1, 0) carry nothing a unit keeps.
    return u;
}

QByteArray sim_reply_frame(quint8 command, const QByteArray &payload, const QSet<SimFault> &faults)
{
    QByteArray frame = build_tcp_packet(command, payload);
    const int crc_at = frame.size() - FrameHeader::CRC_SIZE;
    if (faults.contains(SimFault::WrongMagic)) {
        // Only the magic is wrong: the CRC still matches the bytes sent.
        qToLittleEndian<quint32>(0xDEADBEEFu, frame.data());
        qToLittleEndian<quint16>(crc16(frame.constData(), crc_at), frame.data() + crc_at);
    }
    if (faults.contains(SimFault::BadCrc)) {
        const quint16 good = qFromLittleEndian<quint16>(frame.constData() + crc_at);
        qToLittleEndian<quint16>(static_cast<quint16>(good ^ 0xFFFF), frame.data() + crc_at);
    }
    return frame;
}
