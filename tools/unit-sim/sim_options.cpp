/*
 * Turns the command line into SimOptions: parse_sim_options walks the arguments once, recording
 * flags and raw values, then builds the unit list either from a JSON config file or as a series
 * from a base address, and last applies each --fault to that list. Faults come last because their
 * unit indices are checked against the final number of units. On any error *options is left
 * untouched and *error holds one line; sim_help_text documents the same options and fills in the
 * same limits.
 */
#include "tools/unit-sim/sim_options.h"

#include "tools/unit-sim/sim_unit.h"
#include "tools/unit-sim/sim_units_file.h"

namespace {
constexpr int MAX_UNITS = 10000;
// 600000 ms is 10 minutes; it bounds both --reboot-ms and --boot-time, the latter as 600 s.
constexpr int MAX_REBOOT_MS = 600000;
constexpr char DEFAULT_BASE_IP[] = "10.10.10.11";

// Accepts only a whole number inside lo..hi inclusive; *out is written only on success, so a
// failed parse leaves the caller's default in place.
bool parse_int(const QString &text, int lo, int hi, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}
} // namespace

QString sim_help_text()
{
    // The three-argument arg fills %2, %3 and %4 in a single pass, so text put in from the field
    // list or fault names is never scanned again for placeholders.
    return QStringLiteral(
        "Usage: unit-sim [OPTIONS]\n"
        "Simulated sensor units for the IP config tool: each answers discovery requests\n"
        "(UDP port 5000, replies to port 8082 of the sender) and the command protocol\n"
        "(TCP, its command port) from its own address.\n"
        "\n"
        "  --units N          N units with consecutive addresses, MACs 02:00:00:00:00:01...\n"
        "                     and serials SN0001...; default 1 (1..%1)\n"
        "  --base-ip A.B.C.D  address of the first unit; default %2\n"
        "  --same-ip          all units at the base address, like factory-fresh units\n"
        "                     (commands on that address go to the first unit that is up)\n"
        "  --config FILE      units from a JSON array of objects, instead of --units,\n"
        "                     --base-ip and --same-ip. Fields (all optional):\n"
        "                     %3\n"
        "  --fault UNIT:KIND  give unit UNIT (0-based index) a fault; repeatable. KIND:\n"
        "                     %4\n"
        "  --boot-time S      seconds of silence after a RESET before the unit is back\n"
        "                     (it boots); default %5\n"
        "  --reboot-ms MS     the same in milliseconds\n"
        "  --journal FILE     write every frame, request, reset and address change as\n"
        "                     JSON lines to FILE\n"
        "  --interface NAME   the units own network interface NAME, as on a segment of\n"
        "                     real hosts: they answer requests from other hosts on their\n"
        "                     subnet, and a unit restarting at a new address moves the\n"
        "                     interface address with it (runs \"ip addr\"). Only inside a\n"
        "                     namespace made by \"ip netns add\" (run with ip netns exec)\n"
        "  --stream           units that are up send a 32-byte datagram every 10 ms from\n"
        "                     their address and UDP port to their remote address and\n"
        "                     remote UDP port\n"
        "  --help             show this text\n"
        "  --version          show the version\n"
        "\n"
        "Every unit address must be an address of this host (loopback, or inside a\n"
        "private network namespace such as tests/netns/run-in-netns). SIGINT or SIGTERM\n"
        "stops the simulator, which then prints its counters on one line.\n"
        "Bad arguments: one line on stderr, exit status 2.\n")
        .arg(MAX_UNITS)
        .arg(QString::fromLatin1(DEFAULT_BASE_IP), sim_unit_json_fields(),
            sim_fault_names().join(QLatin1String(", ")))
        .arg(SIM_DEFAULT_BOOT_MS / 1000.0);
}

bool parse_sim_options(const QStringList &args, SimOptions *options, QString *error)
{
    SimOptions out;
    int count = 1;
    QString base_ip = QString::fromLatin1(DEFAULT_BASE_IP);
    bool same_ip = false;
    bool series_given = false;
    QString config_path;
    QStringList faults;

    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool has_value = false;
        // Splits the form --name=value: "--units=5" gives name "--units" and value "5". Only
        // arguments starting with "--" that have a name before the '=' are split.
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            has_value = true;
        }
        // Prefers the value after '='; otherwise it takes the next argument and advances i, so the
        // loop does not read that value again as an option.
        auto take_value = [&]() {
            if (has_value)
                return true;
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            out.help = true;
        } else if (name == QLatin1String("--version")) {
            out.version = true;
        } else if (name == QLatin1String("--units")) {
            if (!take_value())
                return false;
            if (!parse_int(value, 1, MAX_UNITS, &count)) {
                *error = QStringLiteral("--units must be a number 1..%1, not \"%2\"")
                             .arg(MAX_UNITS)
                             .arg(value);
                return false;
            }
            // Remembered so that a later --config can be refused; the defaults alone do not count
            // as a series.
            series_given = true;
        } else if (name == QLatin1String("--base-ip")) {
            if (!take_value())
                return false;
            if (!parse_ipv4_strict(value)) {
                *error = QStringLiteral("--base-ip must be an IPv4 address a.b.c.d, not \"%1\"")
                             .arg(value);
                return false;
            }
            base_ip = value;
            series_given = true;
        } else if (name == QLatin1String("--same-ip")) {
            same_ip = true;
            series_given = true;
        } else if (name == QLatin1String("--config")) {
            if (!take_value())
                return false;
            config_path = value;
        } else if (name == QLatin1String("--fault")) {
            if (!take_value())
                return false;
            faults << value;
        } else if (name == QLatin1String("--reboot-ms")) {
            if (!take_value())
                return false;
            // --reboot-ms and --boot-time both write reboot_ms, so whichever comes later on the
            // command line wins.
            if (!parse_int(value, 0, MAX_REBOOT_MS, &out.reboot_ms)) {
                *error = QStringLiteral("--reboot-ms must be a number 0..%1, not \"%2\"")
                             .arg(MAX_REBOOT_MS)
                             .arg(value);
                return false;
            }
        } else if (name == QLatin1String("--boot-time")) {
            if (!take_value())
                return false;
            bool number = false;
            const double seconds = value.toDouble(&number);
            if (!number || seconds < 0 || seconds * 1000 > MAX_REBOOT_MS) {
                *error = QStringLiteral("--boot-time must be a number of seconds 0..%1, not \"%2\"")
                             .arg(MAX_REBOOT_MS / 1000)
                             .arg(value);
                return false;
            }
            // Adding 0.5 before the conversion truncates rounds to the nearest millisecond: 2.0007
            // s gives 2000.7 + 0.5 = 2001.2, so 2001 ms rather than 2000.
            out.reboot_ms = int(seconds * 1000 + 0.5);
        } else if (name == QLatin1String("--journal")) {
            if (!take_value())
                return false;
            if (value.isEmpty()) {
                *error = QStringLiteral("--journal needs a file name");
                return false;
            }
            out.journal_path = value;
        } else if (name == QLatin1String("--stream")) {
            out.stream = true;
        } else if (name == QLatin1String("--interface")) {
            if (!take_value())
                return false;
            if (value.isEmpty()) {
                *error = QStringLiteral("--interface needs an interface name");
                return false;
            }
            out.interface_name = value;
        } else {
            *error = QStringLiteral("unknown argument \"%1\" (see --help)").arg(args[i]);
            return false;
        }
    }
    // Help and version return right after the loop: the config file is not loaded, and the config
    // conflict and faults are not checked, though errors found inside the loop still fail.
    if (out.help || out.version) {
        *options = out;
        return true;
    }

    if (!config_path.isEmpty()) {
        if (series_given) {
            *error = QStringLiteral(
                "--config cannot be combined with --units, --base-ip or --same-ip");
            return false;
        }
        if (!load_sim_units(config_path, &out.units, error))
            return false;
    } else {
        // base_ip is either the default or a value already accepted by the --base-ip check, so
        // this parse cannot come back empty.
        const quint32 base = *parse_ipv4_strict(base_ip);
        if (!same_ip && (base & 0xFF) + static_cast<quint32>(count) - 1 > 254) {
            *error
                = QStringLiteral("%1 units from %2 run past %3.254")
                      .arg(count)
                      .arg(base_ip, sim_ipv4_text(base >> 8 << 8).section(QLatin1Char('.'), 0, 2));
            return false;
        }
        for (int n = 0; n < count; ++n) {
            SimUnitConfig u = make_sim_unit(n, base_ip);
            // Each unit is still built from its own index n, so only the address fields listed
            // here are copied from unit 0.
            if (same_ip) {
                const SimUnitConfig first = make_sim_unit(0, base_ip);
                u.ip = first.ip;
                u.broadcast = first.broadcast;
                u.gateway = first.gateway;
                u.remote_ip = first.remote_ip;
            }
            out.units << u;
        }
    }

    for (const QString &f : faults) {
        // "3:KIND" splits at the colon into unit "3" and a kind name. Without a colon, colon is -1
        // and the whole text is looked up as a kind, but the colon < 0 test refuses it anyway.
        const int colon = f.indexOf(QLatin1Char(':'));
        int unit = -1;
        const auto kind = sim_fault_from_name(f.mid(colon + 1));
        // The unit range is 0 to the number of units less one, so an index past the last unit
        // fails here rather than at the insert below.
        if (colon < 0 || !parse_int(f.left(colon), 0, out.units.size() - 1, &unit) || !kind) {
            *error = QStringLiteral("--fault must be UNIT:KIND with UNIT 0..%1 and KIND one of %2, "
                                    "not \"%3\"")
                         .arg(out.units.size() - 1)
                         .arg(sim_fault_names().join(QLatin1String(", ")), f);
            return false;
        }
        out.units[unit].faults.insert(*kind);
    }
    *options = out;
    return true;
}
