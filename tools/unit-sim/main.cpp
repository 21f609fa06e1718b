// unit-sim: simulated sensor units on this host, for the tool's demo and manual tests.

#include "tools/unit-sim/sim_interface.h"
#include "tools/unit-sim/sim_local_address.h"
#include "tools/unit-sim/sim_options.h"
#include "tools/unit-sim/sim_segment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Exit status for bad arguments and refused setup checks, as the help text states; failures at run
// time return 1.
constexpr int EXIT_USAGE = 2;

// A signal handler may only write to a descriptor: the byte wakes the event loop, which
// quits (the self-pipe pattern; Qt has no portable signal notifier of its own).
int signal_pipe[2] = { -1, -1 };

void on_signal(int)
{
    const char byte = 1;
    // The result is dropped because a signal handler has no way to report a failed write.
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
}

bool install_signal_handlers()
{
    // SOCK_CLOEXEC keeps both ends from being inherited by programs this process starts, such as
    // the ip commands run by SimInterface.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by SIGINT or SIGTERM resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

int usage_error(const QString &message)
{
    QTextStream(stderr) << "unit-sim: " << message << "\n";
    return EXIT_USAGE;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Drops the program path so that parsing sees only options; the path is read again below for
    // the program's name.
    args.removeFirst();

    SimOptions options;
    QString error;
    if (!parse_sim_options(args, &options, &error))
        return usage_error(error);
    // Named as started: installed, the program is brelvix-unit-sim.
    const QString program = QFileInfo(app.arguments().first()).fileName();
    if (options.help) {
        QTextStream(stdout) << sim_help_text().replace(QLatin1String("unit-sim"), program);
        return 0;
    }
    if (options.version) {
        QTextStream(stdout) << program << " " << IPCONFIG_VERSION << "\n";
        return 0;
    }
    // Every address is checked before any socket binds; the message names the 0-based unit index,
    // the same index that --fault takes.
    for (int i = 0; i < options.units.size(); ++i) {
        if (!sim_is_local_ipv4(QHostAddress(options.units[i].ip))) {
            return usage_error(QStringLiteral("unit %1: %2 is not an address of this host; run "
                                              "inside a private network namespace "
                                              "(tests/netns/run-in-netns) or use 127.x.y.z")
                                   .arg(i)
                                   .arg(options.units[i].ip));
        }
    }

    // --interface makes SimInterface run ip addr commands, so it is refused outside a namespace
    // made by ip netns add even when every unit address passed.
    if (!options.interface_name.isEmpty() && !sim_in_named_network_namespace()) {
        return usage_error(QStringLiteral("--interface changes addresses and answers other "
                                          "hosts; it runs only inside a namespace made by "
                                          "\"ip netns add\" (ip netns exec NAME unit-sim ...)"));
    }

    SimSegment segment;
    segment.set_interface(options.interface_name);
    segment.set_stream(options.stream);
    segment.set_keep_journal(false); // the file is the record; memory would only grow
    segment.set_reboot_ms(options.reboot_ms);
    if (!options.journal_path.isEmpty() && !segment.set_journal_path(options.journal_path, &error))
        return usage_error(error);
    for (const SimUnitConfig &unit : options.units)
        segment.add_unit(unit);

    if (!install_signal_handlers()) {
        QTextStream(stderr) << "unit-sim: cannot install the signal handlers\n";
        return 1;
    }
    // Created only after install_signal_handlers has filled signal_pipe; the slot reads the byte
    // off the pipe, then quit makes app.exec below return.
    QSocketNotifier notifier(signal_pipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signal_pipe[1], &byte, 1);
        app.quit();
    });

    if (!segment.start(&error)) {
        QTextStream(stderr) << "unit-sim: " << error << "\n";
        return 1;
    }
    QTextStream(stderr) << "unit-sim: " << options.units.size() << " unit(s) up, first at "
                        << options.units.first().ip << "; SIGINT or SIGTERM stops\n";

    const int rc = app.exec();
    // The segment is stopped first; only then are its two counters printed on stdout.
    segment.stop();
    QTextStream(stdout) << "datagrams received: " << segment.datagrams_received()
                        << ", replies sent: " << segment.replies_sent() << "\n";
    return rc;
}
