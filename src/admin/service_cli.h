// The administrator tool's command-line face for the service:
//   orvelcfg service install|start|stop|status|uninstall [--auto] [--base DIR]
// It drives the same service layer as the dialogs do.
#ifndef ORVEL_ADMIN_SERVICE_CLI_H_
#define ORVEL_ADMIN_SERVICE_CLI_H_

#include <string>
#include <vector>

#include "platform/service.h"

namespace orvel::admin {

// The service verbs and the variables that choose the folders, as `--help`
// prints them.
inline constexpr char kServiceUsage[] =
    "usage: orvelcfg service install|start|stop|status|uninstall [--auto] [--base DIR]\n"
    "                        [--user NAME]\n"
    "  install    record the service (--auto: start it at system start;\n"
    "             --base: the folder holding config/, default the tool's folder;\n"
    "             --user: the user the server runs as, default the owner of config/)\n"
    "  start, stop, uninstall\n"
    "  status     prints the state; exit 0 running, 3 stopped, 4 not installed\n"
    "environment:\n"
    "  ORVEL_SERVICE_DIR  the services folder (default /var/lib/orvel/services\n"
    "                     for root, else ~/.local/state/orvel/services)\n"
    "  ORVEL_BASE_DIR     the base folder (holding config/) the window edits;\n"
    "                     start hands the server its own from the record\n";

// Runs one service command; `args` are the words after "service". Writes
// human-readable lines to stdout/stderr and returns the process exit code.
int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir);
// The same against a given service manager (tests hand in a fake).
int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir,
                      platform::ServiceControl& manager);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SERVICE_CLI_H_
