#include "tools/unit-sim/sim_unit.h"

#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"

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
    qToBigEndian<quint32>(sim_parse_ipv4(text).value_or(0), p);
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

std::optional<quint32> sim_parse_ipv4(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &field : fields) {
        if (field.isEmpty() || field.size() > 3)
            return std::nullopt;
        for (QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        const uint octet = field.toUInt();
        if (octet > 255)
            return std::nullopt;
        address = (address << 8) | octet;
    }
    return address;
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
    const quint32 ip = sim_parse_ipv4(base_ip).value_or(0) + static_cast<quint32>(n);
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
    qToLittleEndian<quint32>(DISCOVERY_MAGIC, p);
    p[4] = 1; // version
    p[5] = DISCOVERY_TYPE_REPLY;
    qToLittleEndian<quint16>(1, p + 6);
    const bool odd = faults.contains(SimFault::OddTexts);
    put_text(p + 8, 16, unit.product_name);
    put_text(p + 24, 16, odd ? QString::fromUtf8(SIM_ODD_MODEL) : unit.product_model);
    QString serial = odd ? QString::fromUtf8(SIM_ODD_SERIAL) : unit.serial_number;
    if (faults.contains(SimFault::NoSerial))
        serial.clear();
    put_text(p + 40, 16, serial);
    put_ipv4(p + 56, unit.ip);
    put_mac(p + 60, unit.mac);
    qToLittleEndian<quint16>(unit.tcp_port, p + 66);
    qToLittleEndian<quint16>(unit.udp_port, p + 68);
    for (int i = 0; i < 4; ++i)
        p[70 + i] = unit.firmware[static_cast<size_t>(i)];
    if (!unit.part_number.isEmpty())
        put_text(p + 74, 32, unit.part_number);
    return QByteArray(reinterpret_cast<const char *>(p), size);
}

QByteArray sim_get_payload(const SimUnitConfig &unit)
{
    std::array<uchar, 42> buffer {};
    uchar *p = buffer.data();
    p[0] = 1; // valid
    put_ipv4(p + 4, unit.ip);
    put_ipv4(p + 8, unit.gateway);
    put_ipv4(p + 12, unit.mask);
    put_ipv4(p + 16, unit.broadcast);
    put_ipv4(p + 20, unit.remote_ip);
    put_mac(p + 24, unit.mac);
    qToLittleEndian<quint16>(unit.tcp_port, p + 30);
    qToLittleEndian<quint16>(unit.udp_port, p + 32);
    qToLittleEndian<quint16>(unit.remote_udp_port, p + 34);
    qToLittleEndian<quint16>(unit.discovery_port, p + 36);
    qToLittleEndian<quint16>(unit.broadcast_port, p + 38);
    p[40] = unit.config_source;
    p[41] = unit.use_flash_config;
    return QByteArray(reinterpret_cast<const char *>(p), 42);
}

std::optional<SimUnitConfig> sim_apply_set_payload(
    const SimUnitConfig &base, const QByteArray &payload)
{
    if (payload.size() != 40)
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(payload.constData());
    SimUnitConfig u = base;
    u.ip = ipv4_from(p);
    u.gateway = ipv4_from(p + 4);
    u.mask = ipv4_from(p + 8);
    u.broadcast = ipv4_from(p + 12);
    u.remote_ip = ipv4_from(p + 16);
    u.mac = payload.mid(20, 6);
    u.tcp_port = qFromLittleEndian<quint16>(p + 26);
    u.udp_port = qFromLittleEndian<quint16>(p + 28);
    u.remote_udp_port = qFromLittleEndian<quint16>(p + 30);
    u.discovery_port = qFromLittleEndian<quint16>(p + 32);
    u.broadcast_port = qFromLittleEndian<quint16>(p + 34);
    u.config_source = p[36];
    u.use_flash_config = p[37];
    // Bytes 38 and 39 (1, 0) carry nothing a unit keeps.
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
