/*
 * Turns a JSON array of unit objects into SimUnitConfig values. Each object starts from
 * make_sim_unit for its index. A valid "ip" then brings along the addresses make_sim_unit derives
 * for it. After that, each key is looked up in a fixed table that pairs a name with a setter,
 * which checks and stores the value, and with a phrase for the error. The first unknown key or
 * refused value stops the load with one error line, and load_sim_units adds the file's path to
 * that line.
 */
#include "tools/unit-sim/sim_units_file.h"

#include "tools/unit-sim/sim_unit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {
// Addresses of a unit given only "ip" follow it: its /24 decides broadcast, gateway, remote.
constexpr char DEFAULT_BASE_IP[] = "10.10.10.11";

using Setter = std::function<bool(SimUnitConfig &, const QJsonValue &)>;

// The limit counts UTF-8 bytes, not characters, so nine characters of two bytes each (18 bytes)
// fail a 16-byte limit.
Setter text_field(QString SimUnitConfig::*field, int max_bytes)
{
    return [field, max_bytes](SimUnitConfig &u, const QJsonValue &v) {
        if (!v.isString() || v.toString().toUtf8().size() > max_bytes)
            return false;
        u.*field = v.toString();
        return true;
    };
}

// Accepts only text that parse_ipv4_strict takes, and stores the text as given rather than the
// parsed number.
Setter address_field(QString SimUnitConfig::*field)
{
    return [field](SimUnitConfig &u, const QJsonValue &v) {
        if (!v.isString() || !parse_ipv4_strict(v.toString()))
            return false;
        u.*field = v.toString();
        return true;
    };
}

template<typename T> Setter number_field(T SimUnitConfig::*field)
{
    return [field](SimUnitConfig &u, const QJsonValue &v) {
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > std::numeric_limits<T>::max()
            || d != static_cast<qint64>(d))
            return false;
        u.*field = static_cast<T>(d);
        return true;
    };
}

// Each part must be exactly two hex digits, so "a:bb:cc:dd:ee:ff" fails even though "a" parses.
// u.mac is replaced only when all six parts pass.
bool set_mac(SimUnitConfig &u, const QJsonValue &v)
{
    const QStringList parts = v.toString().split(QLatin1Char(':'));
    if (!v.isString() || parts.size() != 6)
        return false;
    QByteArray mac;
    for (const QString &p : parts) {
        bool ok = false;
        const uint b = p.toUInt(&ok, 16);
        if (!ok || p.size() != 2 || b > 255)
            return false;
        mac += static_cast<char>(b);
    }
    u.mac = mac;
    return true;
}

// Bytes are stored as they pass, so a bad later part leaves earlier ones changed in u. The caller
// then drops u.
bool set_firmware(SimUnitConfig &u, const QJsonValue &v)
{
    const QStringList parts = v.toString().split(QLatin1Char('.'));
    if (!v.isString() || parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint b = parts[i].toUInt(&ok);
        if (!ok || b > 255)
            return false;
        u.firmware[static_cast<size_t>(i)] = static_cast<quint8>(b);
    }
    return true;
}

// A name given twice counts once. The first name that sim_fault_from_name does not know refuses
// the whole field.
bool set_faults(SimUnitConfig &u, const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    for (const QJsonValue &name : v.toArray()) {
        const auto fault = sim_fault_from_name(name.toString());
        if (!fault)
            return false;
        u.faults.insert(*fault);
    }
    return true;
}

struct Field
{
    const char *name;
    Setter set;
    const char *expects;
};

// Built once on first use. Its order is the order in which sim_unit_json_fields lists the names.
const std::vector<Field> &fields()
{
    static const std::vector<Field> all = {
        { "mac", set_mac, "six hex pairs joined by ':'" },
        { "product_name", text_field(&SimUnitConfig::product_name, 16),
            "text of at most 16 bytes" },
        { "product_model", text_field(&SimUnitConfig::product_model, 16),
            "text of at most 16 bytes" },
        { "serial_number", text_field(&SimUnitConfig::serial_number, 16),
            "text of at most 16 bytes" },
        { "part_number", text_field(&SimUnitConfig::part_number, 32), "text of at most 32 bytes" },
        { "firmware", set_firmware, "four numbers 0..255 joined by '.'" },
        { "ip", address_field(&SimUnitConfig::ip), "an IPv4 address a.b.c.d" },
        { "tcp_port", number_field(&SimUnitConfig::tcp_port), "an integer 0..65535" },
        { "mask", address_field(&SimUnitConfig::mask), "an IPv4 address a.b.c.d" },
        { "broadcast", address_field(&SimUnitConfig::broadcast), "an IPv4 address a.b.c.d" },
        { "gateway", address_field(&SimUnitConfig::gateway), "an IPv4 address a.b.c.d" },
        { "remote_ip", address_field(&SimUnitConfig::remote_ip), "an IPv4 address a.b.c.d" },
        { "udp_port", number_field(&SimUnitConfig::udp_port), "an integer 0..65535" },
        { "remote_udp_port", number_field(&SimUnitConfig::remote_udp_port), "an integer 0..65535" },
        { "discovery_port", number_field(&SimUnitConfig::discovery_port), "an integer 0..65535" },
        { "broadcast_port", number_field(&SimUnitConfig::broadcast_port), "an integer 0..65535" },
        { "config_source", number_field(&SimUnitConfig::config_source), "an integer 0..255" },
        { "use_flash_config", number_field(&SimUnitConfig::use_flash_config), "an integer 0..255" },
        { "faults", set_faults, "an array of fault names" },
    };
    return all;
}
} // namespace

QString sim_unit_json_fields()
{
    QStringList names;
    for (const Field &f : fields())
        names << QString::fromLatin1(f.name);
    return names.join(QLatin1String(", "));
}

// *units is assigned only after every unit succeeds, so on failure it keeps its old contents. An
// empty array is an error, not an empty list.
bool sim_units_from_json(const QByteArray &json, QList<SimUnitConfig> *units, QString *error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse_error);
    if (doc.isNull()) {
        *error = QStringLiteral("not valid JSON: %1 at offset %2")
                     .arg(parse_error.errorString())
                     .arg(parse_error.offset);
        return false;
    }
    if (!doc.isArray() || doc.array().isEmpty()) {
        *error = QStringLiteral("expected a non-empty array of unit objects");
        return false;
    }
    QList<SimUnitConfig> out;
    const QJsonArray array = doc.array();
    for (int i = 0; i < array.size(); ++i) {
        if (!array[i].isObject()) {
            *error = QStringLiteral("unit %1: not an object").arg(i);
            return false;
        }
        const QJsonObject obj = array[i].toObject();
        SimUnitConfig u = make_sim_unit(i, QString::fromLatin1(DEFAULT_BASE_IP));
        // The addresses taken here come from make_sim_unit for that ip. The key loop runs
        // afterwards, so an explicit broadcast, gateway or remote_ip still overrides them. An
        // invalid "ip" is skipped here and reported by the loop.
        if (obj.contains(QLatin1String("ip"))) {
            const QString ip = obj.value(QLatin1String("ip")).toString();
            if (parse_ipv4_strict(ip)) {
                const SimUnitConfig at = make_sim_unit(0, ip);
                u.ip = at.ip;
                u.broadcast = at.broadcast;
                u.gateway = at.gateway;
                u.remote_ip = at.remote_ip;
            }
        }
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            const Field *field = nullptr;
            for (const Field &f : fields()) {
                if (it.key() == QLatin1String(f.name))
                    field = &f;
            }
            if (!field) {
                *error = QStringLiteral("unit %1: unknown field \"%2\" (known: %3)")
                             .arg(i)
                             .arg(it.key(), sim_unit_json_fields());
                return false;
            }
            if (!field->set(u, it.value())) {
                *error = QStringLiteral("unit %1: \"%2\" must be %3")
                             .arg(i)
                             .arg(it.key(), QString::fromLatin1(field->expects));
                return false;
            }
        }
        out << u;
    }
    *units = out;
    return true;
}

// Both failure paths start the error with the path, e.g. "units.json: unit 2: ...".
bool load_sim_units(const QString &path, QList<SimUnitConfig> *units, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!sim_units_from_json(file.readAll(), units, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}
