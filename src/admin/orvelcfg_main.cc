// orvelcfg: the administrator tool. Without a display it is driven from the
// command line; `orvelcfg service ...` controls the server's service.
#include <cstdio>
#include <string>
#include <vector>

#include "admin/password_cli.h"
#include "admin/service_cli.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "service") {
    args.erase(args.begin());
    return orvel::admin::RunServiceCommand(args, orvel::platform::ExecutableDir());
  }
  if (!args.empty() && args[0] == "password") {
    args.erase(args.begin());
    return orvel::admin::RunPasswordCommand(args, orvel::platform::ExecutableDir());
  }
  std::fprintf(stderr,
               "usage: orvelcfg service install|start|stop|status|uninstall "
               "[--auto] [--base DIR]\n"
               "       orvelcfg password encode [--base DIR] < password\n");
  return 2;
}
