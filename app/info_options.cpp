/*
 * Answers --help (or -h) and --version by scanning the bare arguments in order and printing to
 * standard output before any toolkit object exists; the caller returns the exit code it gives. The
 * first match decides, so "--version --help" prints only the version. Any other argument is
 * skipped and left for Qt.
 */
#include "app/info_options.h"

#include "discovery/discovery_datagram.h"
#include "protocol/frame.h"

#include <cstdio>
#include <cstring>

namespace {
// A printf format: the three %u take the discovery send port, the discovery listen port and the
// TCP command port, in that order, as unsigned values.
const char HELP_TEXT[]
    = "Usage: brelvix-ipconfig [OPTION]\n"
      "Finds the LiDAR sensor units on the local Ethernet segment (UDP discovery), shows\n"
      "them live and gives them new IPv4 addresses: one unit picked from the table, or a\n"
      "batch of units powered on one at a time. Opens one window; needs a desktop session.\n"
      "\n"
      "  --record PATH|URL  keep the provisioning record (which unit got which address)\n"
      "                     in this SQLite file, or in a PostgreSQL database given as\n"
      "                     postgresql://user@host:port/dbname (the password from\n"
      "                     PGPASSWORD or ~/.pgpass); default: record.sqlite in the\n"
      "                     user's data folder\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n"
      "\n"
      "Other arguments are Qt's own, for example -platform offscreen or -style NAME.\n"
      "Discovery sends to UDP port %u of the units and listens on UDP port %u; the\n"
      "command protocol uses TCP port %u.\n";
} // namespace

std::optional<int> answer_info_option(int argc, char *argv[])
{
    // Starts at 1 to skip the program's own name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(HELP_TEXT, unsigned(DISCOVERY_SEND_PORT), unsigned(DISCOVERY_PORT),
                unsigned(TCP_DEFAULT_PORT));
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("brelvix-ipconfig %s\n", IPCONFIG_VERSION);
            return 0;
        }
    }
    // Nothing to answer, so the caller goes on to start the window.
    return std::nullopt;
}
