#pragma once

// Classic pcap files of Ethernet/IPv4 packets, written byte by byte for the dissector's
// crafted cases: UDP datagrams and TCP connections whose sequence numbers run on as in a
// real stream, so Wireshark's TCP reassembly treats them as one. IP, UDP and TCP checksums
// are left 0, which Wireshark does not check by default.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QtEndian>

class PcapWriter
{
public:
    // The packet number Wireshark gives the next packet added (it counts from 1).
    int next_number() const { return _count + 1; }

    // captured < packet size imitates a capture with a snap length: only that many bytes kept.
    int add(const QByteArray &packet, int captured = -1)
    {
        const int kept = captured < 0 ? packet.size() : captured;
        const quint32 seconds = BASE_TIME_S + static_cast<quint32>(_count);
        _records += le32(seconds) + le32(0) + le32(kept) + le32(packet.size());
        _records += packet.left(kept);
        return ++_count;
    }

    int udp(const QString &src, quint16 src_port, const QString &dst, quint16 dst_port,
        const QByteArray &data, int captured_payload = -1)
    {
        QByteArray l4 = be16(src_port) + be16(dst_port) + be16(8 + data.size()) + be16(0) + data;
        const QByteArray packet = ipv4(src, dst, UDP, l4);
        return add(
            packet, captured_payload < 0 ? -1 : packet.size() - data.size() + captured_payload);
    }

    bool save(const QString &path, QString *error) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = file.errorString();
            return false;
        }
        // Magic, version 2.4, no time zone, no accuracy, snap length, Ethernet.
        const QByteArray header
            = le32(0xA1B2C3D4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(1);
        if (file.write(header + _records) != header.size() + _records.size()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }

    static constexpr quint8 UDP = 17;
    static constexpr quint8 TCP = 6;
    static constexpr quint32 BASE_TIME_S = 1765000000; // December 2025, one packet a second

    static QByteArray ipv4(
        const QString &src, const QString &dst, quint8 protocol, const QByteArray &l4)
    {
        // Version 4, 20-byte header, TTL 64; then source and destination.
        const QByteArray ip = QByteArray::fromHex("4500") + be16(20 + l4.size())
            + QByteArray::fromHex("00000000") + QByteArray(1, '\x40')
            + QByteArray(1, char(protocol)) + be16(0) + be32(QHostAddress(src).toIPv4Address())
            + be32(QHostAddress(dst).toIPv4Address());
        // Ethernet: destination, source, type IPv4.
        return QByteArray::fromHex("020000000002020000000001"
                                   "0800")
            + ip + l4;
    }

    static QByteArray be16(quint32 v) { return bytes<quint16>(qToBigEndian<quint16>(quint16(v))); }
    static QByteArray be32(quint32 v) { return bytes<quint32>(qToBigEndian<quint32>(v)); }
    static QByteArray le16(quint32 v)
    {
        return bytes<quint16>(qToLittleEndian<quint16>(quint16(v)));
    }
    static QByteArray le32(quint32 v) { return bytes<quint32>(qToLittleEndian<quint32>(v)); }

private:
    template<typename T> static QByteArray bytes(T v)
    {
        return QByteArray(reinterpret_cast<const char *>(&v), sizeof v);
    }

    QByteArray _records;
    int _count = 0;
};

// One TCP connection between a client and a unit, from its handshake on.
class TcpFlow
{
public:
    TcpFlow(PcapWriter &out, const QString &client, quint16 client_port, const QString &unit,
        quint16 unit_port)
        : _out(out)
        , _client(client)
        , _unit(unit)
        , _client_port(client_port)
        , _unit_port(unit_port)
    {
        segment(true, QByteArray(), SYN);
        segment(false, QByteArray(), SYN | ACK);
        segment(true, QByteArray(), ACK);
    }

    // Each returns the packet's number.
    int to_unit(const QByteArray &data, int captured_payload = -1)
    {
        return segment(true, data, PSH | ACK, captured_payload);
    }
    int to_client(const QByteArray &data, int captured_payload = -1)
    {
        return segment(false, data, PSH | ACK, captured_payload);
    }
    int close_from_client() { return segment(true, QByteArray(), FIN | ACK); }

private:
    static constexpr quint8 FIN = 0x01, SYN = 0x02, PSH = 0x08, ACK = 0x10;

    int segment(bool from_client, const QByteArray &data, quint8 flags, int captured_payload = -1)
    {
        quint32 &seq = from_client ? _client_seq : _unit_seq;
        const quint32 ack = from_client ? _unit_seq : _client_seq;
        const QByteArray tcp = PcapWriter::be16(from_client ? _client_port : _unit_port)
            + PcapWriter::be16(from_client ? _unit_port : _client_port) + PcapWriter::be32(seq)
            + PcapWriter::be32((flags & ACK) ? ack : 0) + QByteArray(1, '\x50')
            + QByteArray(1, char(flags)) + PcapWriter::be16(65535) + PcapWriter::be16(0)
            + PcapWriter::be16(0);
        const QByteArray packet = PcapWriter::ipv4(from_client ? _client : _unit,
            from_client ? _unit : _client, PcapWriter::TCP, tcp + data);
        seq += static_cast<quint32>(data.size()) + ((flags & (SYN | FIN)) ? 1 : 0);
        return _out.add(
            packet, captured_payload < 0 ? -1 : packet.size() - data.size() + captured_payload);
    }

    PcapWriter &_out;
    const QString _client, _unit;
    const quint16 _client_port, _unit_port;
    quint32 _client_seq = 1000;
    quint32 _unit_seq = 50000;
};
