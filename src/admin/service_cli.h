// The administrator tool's command-line face for the service:
//   orvelcfg service install|start|stop|status|uninstall [--auto] [--base DIR]
// It drives the same service layer as the dialogs do.
#ifndef ORVEL_ADMIN_SERVICE_CLI_H_
#define ORVEL_ADMIN_SERVICE_CLI_H_

#include <string>
#include <vector>

#include "platform/service.h"

namespace orvel::admin {


// Runs one service command; `args` are the words after "service". Writes
// human-readable lines to stdout/stderr and returns the process exit code.
int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir);
// The same against a given service manager (tests hand in a fake).
int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir,
                      platform::ServiceControl& manager);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SERVICE_CLI_H_
