// brelvix-ipconfig-cli: the core library without a window, for scripts and fixtures.

#include "cli/batch_command.h"
#include "cli/cli_common.h"
#include "cli/get_command.h"
#include "cli/interrupt_notifier.h"
#include "cli/listen_command.h"
#include "cli/plan_command.h"
#include "cli/record_command.h"
#include "cli/scan_command.h"
#include "cli/set_command.h"

#include <QCoreApplication>
#include <QMap>

#include <functional>

namespace {
// The exit code list from exit_code_help() is appended after this text when help is printed.
const char HELP[] = "Usage: brelvix-ipconfig-cli COMMAND [options]\n"
                    "Finds sensor units on the segment and changes their addresses, as the "
                    "window does, without one.\n"
                    "\n"
                    "Commands:\n"
                    "  scan     list the units heard (table, json, csv), or --watch changes\n"
                    "  set      give one unit (--ip or --mac) a new address, mask, gateway or "
                    "remote address\n"
                    "  batch    consecutive addresses for units powered on one at a time\n"
                    "  get      print one unit's whole network record (table, json)\n"
                    "  listen   whether one unit's data reaches this computer\n"
                    "  record   print the provisioning record (csv, json)\n"
                    "  plan     an address plan: check it against the segment, or apply "
                    "--dry-run\n"
                    "\n"
                    "Options:\n"
                    "  -h, --help   this text; COMMAND --help for a command's options\n"
                    "  --version    the program's version\n"
                    "\n"
                    "Data goes to standard output, messages and log lines to standard "
                    "error.\n\n";
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The window's names: default_record_location() is then the same file for both.
    QCoreApplication::setOrganizationName(QStringLiteral("brelvix"));
    QCoreApplication::setApplicationName(QStringLiteral("brelvix-ipconfig"));
    QCoreApplication::setApplicationVersion(QStringLiteral(IPCONFIG_VERSION));

    // args[0] is the program path, and value(1) is an empty string when no command was given,
    // which is reported below.
    QStringList args = app.arguments();
    const QString command = args.value(1);
    // Help and version are handled before the command table, so they need no command. They also
    // never install the Ctrl-C handler.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        write_out(QByteArray(HELP) + exit_code_help().toUtf8());
        return EXIT_DONE;
    }
    if (command == QLatin1String("--version")) {
        write_out(QByteArrayLiteral("brelvix-ipconfig-cli " IPCONFIG_VERSION "\n"));
        return EXIT_DONE;
    }
    using Command = std::function<int(const QStringList &, InterruptNotifier &)>;
    // Every command takes the same two arguments, so dispatch is one map lookup by the command
    // word.
    const QMap<QString, Command> commands = {
        { QStringLiteral("scan"), scan_command },
        { QStringLiteral("set"), set_command },
        { QStringLiteral("batch"), batch_command },
        { QStringLiteral("record"), record_command },
        { QStringLiteral("get"), get_command },
        { QStringLiteral("listen"), listen_command },
        { QStringLiteral("plan"), plan_command },
    };
    if (command.isEmpty())
        return usage_error(QString(), QStringLiteral("a command is needed"));
    if (!commands.contains(command))
        return usage_error(
            QString(), QStringLiteral("unknown command \"") + command + QLatin1Char('"'));
    // The program path stays first and the command's own arguments follow, the form each command's
    // parser reads. For example, "prog set --ip X" becomes "prog --ip X".
    args.removeAt(1);
    // The notifier is built only once a known command is going to run, and it lives until that
    // command returns. Its destructor then puts back the default Ctrl-C handling.
    InterruptNotifier interrupts;
    return commands.value(command)(args, interrupts);
}
