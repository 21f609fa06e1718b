/*
 * Builds the discovery request and turns a reply datagram into a DeviceInfo, with helpers that
 * format addresses and MACs and parse dotted IPv4 text strictly. parse_discovery_response first
 * rejects anything too short or with the wrong magic or type, then reads fixed offsets. Each text
 * field goes through decode_reply_text, which keeps only well-formed UTF-8 sequences (judged by
 * utf8_sequence) and trims NULs from both ends. No state is shared; every function works only on
 * its arguments.
 */
#include "discovery/discovery_datagram.h"

#include <QStringList>
#include <QtEndian>

QByteArray discovery_request_bytes()
{
    // Leaving the bytes uninitialized is harmless because the writes below cover all eight: magic
    // at 0..3, version at 4, type at 5, sequence at 6..7.
    QByteArray out(DISCOVERY_REQUEST_SIZE, Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(DISCOVERY_MAGIC, p + DISCOVERY_MAGIC_AT);
    p[DISCOVERY_VERSION_AT] = DISCOVERY_VERSION;
    p[DISCOVERY_TYPE_AT] = DISCOVERY_TYPE_REQUEST;
    qToLittleEndian<quint16>(1, p + DISCOVERY_SEQUENCE_AT); // always 1
    return out;
}

std::optional<quint32> parse_ipv4_strict(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &field : fields) {
        // The three-digit cap keeps an octet at 999 at most, so the 255 check below runs before
        // any overflow.
        if (field.isEmpty() || field.size() > 3)
            return std::nullopt;
        uint octet = 0;
        for (const QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            octet = octet * 10 + uint(c.unicode() - '0');
        }
        if (octet > 255)
            return std::nullopt;
        address = (address << 8) | octet;
    }
    return address;
}

namespace {
// Length of the valid UTF-8 sequence starting at s (at most n bytes), or the length of
// the maximal invalid prefix as a negative number: the bytes to drop before resuming.
int utf8_sequence(const quint8 *s, int n)
{
    const quint8 lead = s[0];
    if (lead < 0x80)
        return 1;
    int need;
    quint8 lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        // Continuation bytes 0x80..0xBF, the overlong leads 0xC0/0xC1 and leads above 0xF4 start
        // no sequence, so only that one byte is dropped.
        return -1;
    }
    for (int i = 1; i < need; ++i) {
        // A sequence cut off by the end of the field drops the lead and the bytes already checked.
        if (i >= n)
            return -i;
        const quint8 c = s[i];
        // Only the second byte has the narrowed range: 0xE0 needs 0xA0 or more so that no overlong
        // form gets through. E2 82 AC gives 3, while E2 28 gives -1 and scanning resumes at 0x28.
        const bool ok = (i == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok)
            return -i;
    }
    return need;
}
} // namespace

QString decode_reply_text(const char *data, int size)
{
    const quint8 *bytes = reinterpret_cast<const quint8 *>(data);
    QByteArray valid;
    valid.reserve(size);
    for (int i = 0; i < size;) {
        const int len = utf8_sequence(bytes + i, size - i);
        if (len > 0)
            valid.append(data + i, len);
        // len is never 0 (at least 1, or at most -1), so every pass advances i.
        i += len > 0 ? len : -len;
    }
    int begin = 0;
    int end = valid.size();
    // Only NULs at the ends go: "AB\0\0" gives "AB", but "\0A\0B" gives "A\0B" with the inner NUL
    // kept.
    while (begin < end && valid.at(begin) == '\0')
        ++begin;
    while (end > begin && valid.at(end - 1) == '\0')
        --end;
    return QString::fromUtf8(valid.constData() + begin, end - begin);
}

// A count of 0 gives an empty string.
QString ip_to_str(const quint8 *octets, int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += QLatin1Char('.');
        out += QString::number(octets[i]);
    }
    return out;
}

QString mac_to_str(const quint8 *octets, int count)
{
    static const char HEX[] = "0123456789ABCDEF";
    QString out;
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i)
            out += QLatin1Char(':');
        // The high nibble comes first, so 0x1A becomes "1A".
        out += QLatin1Char(HEX[octets[i] >> 4]);
        out += QLatin1Char(HEX[octets[i] & 0x0F]);
    }
    return out;
}

std::optional<DeviceInfo> parse_discovery_response(const QByteArray &data, const QString &sender_ip)
{
    // With at least 74 bytes, every fixed offset read below, up to the firmware bytes at 70..73,
    // lies inside the datagram. The version and sequence bytes are not checked.
    if (data.size() < DISCOVERY_REPLY_MIN_SIZE)
        return std::nullopt;
    const char *raw = data.constData();
    const uchar *p = reinterpret_cast<const uchar *>(raw);
    if (qFromLittleEndian<quint32>(p + DISCOVERY_MAGIC_AT) != DISCOVERY_MAGIC
        || p[DISCOVERY_TYPE_AT] != DISCOVERY_TYPE_REPLY)
        return std::nullopt;

    DeviceInfo info;
    info.product_name = decode_reply_text(raw + DISCOVERY_PRODUCT_NAME_AT, DISCOVERY_TEXT_SIZE);
    info.product_model = decode_reply_text(raw + DISCOVERY_PRODUCT_MODEL_AT, DISCOVERY_TEXT_SIZE);
    info.serial_number = decode_reply_text(raw + DISCOVERY_SERIAL_AT, DISCOVERY_TEXT_SIZE);
    info.ip = ip_to_str(p + DISCOVERY_IP_AT, 4);
    info.mac = mac_to_str(p + DISCOVERY_MAC_AT, 6);
    info.tcp_port = qFromLittleEndian<quint16>(p + DISCOVERY_TCP_PORT_AT);
    const uchar *fw = p + DISCOVERY_FIRMWARE_AT;
    info.firmware = QString::number(fw[0]) + QLatin1Char('.') + QString::number(fw[1])
        + QLatin1Char('.') + QString::number(fw[2]) + QLatin1Char('.') + QString::number(fw[3]);
    // A reply shorter than 106 bytes leaves part_number at its default.
    if (data.size() >= DISCOVERY_REPLY_PART_NUMBER_SIZE)
        info.part_number
            = decode_reply_text(raw + DISCOVERY_PART_NUMBER_AT, DISCOVERY_PART_NUMBER_SIZE);
    info.source_ip = sender_ip;
    return info;
}
