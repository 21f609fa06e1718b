#pragma once

// Runs tshark with the dissector under test on a capture file and reads its JSON output
// into packets and their Brelvix PDUs, every field of a PDU's tree (nested ones included)
// as the text tshark shows for it.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

const QString DISSECTOR_SCRIPT = QStringLiteral(BRELVIX_DISSECTOR_SCRIPT);
const QString DISC_PROTOCOL = QStringLiteral("brelvix_disc");
const QString CMD_PROTOCOL = QStringLiteral("brelvix_cmd");
// Only catches a hang: tshark reads these small captures in about a second.
constexpr int TSHARK_BOUND_MS = 60000;

struct DissectedPdu
{
    QString protocol; // DISC_PROTOCOL or CMD_PROTOCOL
    QList<QPair<QString, QString>> fields; // in tree order
    QStringList experts; // abbreviations of the expert infos raised in this PDU
    QStringList expert_messages;
    bool malformed = false; // Wireshark's own "Malformed Packet" mark

    QString value(const QString &name) const
    {
        for (const auto &f : fields) {
            if (f.first == name)
                return f.second;
        }
        return QStringLiteral("<absent>");
    }
    int count(const QString &name) const
    {
        int n = 0;
        for (const auto &f : fields)
            n += f.first == name ? 1 : 0;
        return n;
    }
};

struct DissectedPacket
{
    int number = 0;
    double time_epoch = 0;
    QString ip_src, ip_dst;
    int src_port = 0, dst_port = 0;
    QString tcp_stream; // empty for UDP
    QList<DissectedPdu> pdus; // Brelvix PDUs only, in order
    QStringList lua_errors;
};

inline void collect_fields(const QJsonValue &value, const QString &key, DissectedPdu *pdu)
{
    if (value.isArray()) { // a field that occurs more than once
        for (const QJsonValue &v : value.toArray())
            collect_fields(v, key, pdu);
        return;
    }
    if (!value.isObject()) {
        pdu->fields << qMakePair(key, value.toString());
        if (key == QLatin1String("_ws.malformed"))
            pdu->malformed = true;
        return;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (key == QLatin1String("_ws.expert")) {
            if (it.key() == QLatin1String("_ws.expert.message"))
                pdu->expert_messages << it.value().toString();
            else if (!it.key().startsWith(QLatin1String("_ws.expert")))
                pdu->experts << it.key();
        }
        collect_fields(it.value(), it.key(), pdu);
    }
}

inline QList<DissectedPdu> pdus_of(const QJsonValue &layer, const QString &protocol)
{
    QList<DissectedPdu> out;
    const QJsonArray all = layer.isArray() ? layer.toArray() : QJsonArray { layer };
    for (const QJsonValue &v : all) {
        DissectedPdu pdu;
        pdu.protocol = protocol;
        collect_fields(v, protocol, &pdu);
        out << pdu;
    }
    return out;
}

inline QString first_field(const QJsonObject &layers, const QString &layer, const QString &name)
{
    return layers.value(layer).toObject().value(name).toString();
}

struct TsharkRun
{
    QString error; // empty when tshark ran and its output was read
    QString shadowed_by; // another copy of the script that Wireshark loaded instead
    QList<DissectedPacket> packets;

    const DissectedPacket *packet(int number) const
    {
        for (const DissectedPacket &p : packets) {
            if (p.number == number)
                return &p;
        }
        return nullptr;
    }
};

inline QString tshark_program()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// Runs tshark on `capture` with the script under test; `options` are more tshark
// arguments (-o preferences). HOME points at an empty folder, so nobody's personal
// preferences or plugins change what the dissector is given.
inline TsharkRun run_tshark(const QString &capture, const QStringList &options = {})
{
    TsharkRun run;
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    p.setProcessEnvironment(env);
    QStringList args = { QStringLiteral("-r"), capture, QStringLiteral("-X"),
        QStringLiteral("lua_script:") + DISSECTOR_SCRIPT, QStringLiteral("-T"),
        QStringLiteral("json"), QStringLiteral("--no-duplicate-keys"), QStringLiteral("-J"),
        QStringLiteral("frame ip udp tcp brelvix_disc brelvix_cmd") };
    p.start(tshark_program(), args + options);
    if (!p.waitForFinished(TSHARK_BOUND_MS)) {
        p.kill();
        p.waitForFinished();
        run.error = QStringLiteral("tshark did not finish");
        return run;
    }
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QByteArray out = p.readAllStandardOutput();
    const int skipped = err.indexOf(QLatin1String("skipped, already loaded from "));
    if (skipped >= 0) {
        const int from = skipped + int(qstrlen("skipped, already loaded from "));
        run.shadowed_by = err.mid(from, err.indexOf(QLatin1Char('\n'), from) - from);
    }
    // A script that fails to load is only a message on stderr ("Lua: Error during loading").
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || err.contains(QLatin1String("Lua"))) {
        run.error = QStringLiteral("tshark exit %1: %2").arg(p.exitCode()).arg(err);
        return run;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &parse_error);
    if (!doc.isArray()) {
        run.error = QStringLiteral("tshark's JSON unreadable: ") + parse_error.errorString();
        return run;
    }
    for (const QJsonValue &entry : doc.array()) {
        const QJsonObject layers
            = entry.toObject().value("_source").toObject().value("layers").toObject();
        DissectedPacket packet;
        packet.number = first_field(layers, "frame", "frame.number").toInt();
        packet.time_epoch = first_field(layers, "frame", "frame.time_epoch").toDouble();
        packet.ip_src = first_field(layers, "ip", "ip.src");
        packet.ip_dst = first_field(layers, "ip", "ip.dst");
        const QString transport = layers.contains("tcp") ? "tcp" : "udp";
        packet.src_port = first_field(layers, transport, transport + ".srcport").toInt();
        packet.dst_port = first_field(layers, transport, transport + ".dstport").toInt();
        if (transport == QLatin1String("tcp"))
            packet.tcp_stream = first_field(layers, "tcp", "tcp.stream");
        for (auto it = layers.begin(); it != layers.end(); ++it) {
            if (it.key().startsWith(QLatin1String("Lua Error")))
                packet.lua_errors << it.key();
        }
        // Discovery and commands never share a packet, so the order within each is enough.
        for (const QString &protocol : { DISC_PROTOCOL, CMD_PROTOCOL }) {
            if (layers.contains(protocol))
                packet.pdus += pdus_of(layers.value(protocol), protocol);
        }
        run.packets << packet;
    }
    return run;
}

// Why the dissector under test cannot be the one tshark runs, or empty: another copy in
// Wireshark's plugin folder loads first, and only an identical one tests the same thing.
inline QString shadowing_problem(const TsharkRun &run)
{
    if (run.shadowed_by.isEmpty())
        return QString();
    QFile ours(DISSECTOR_SCRIPT), theirs(run.shadowed_by);
    if (ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly)
        && ours.readAll() == theirs.readAll())
        return QString();
    return QStringLiteral("Wireshark loads another brelvix.lua first (%1), which differs from "
                          "the one under test; remove it to test this one")
        .arg(run.shadowed_by);
}
