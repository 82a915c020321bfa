// orvelcfg: the administrator tool. With no arguments it opens its window;
// `orvelcfg --screenshots DIR` writes pictures of every window and page;
// `orvelcfg service ...` and `orvelcfg password encode` are its command-line
// faces, which need no display and never start the window toolkit.
#include <cstdio>
#include <string>
#include <vector>

#include "admin/password_cli.h"
#include "admin/service_cli.h"
#include "platform/file.h"
#if ORVEL_GUI
#include "gui/gui_app.h"
#endif

namespace {

// Printed to stdout with exit 0 for --help or -h, and to stderr with exit 2 for any arguments that
// match nothing.
constexpr char kUsage[] =
    "usage: orvelcfg                 (the window)\n"
    "       orvelcfg --screenshots DIR\n"
    "       orvelcfg service install|start|stop|status|uninstall "
    "[--auto] [--base DIR] [--user NAME]\n"
    "       orvelcfg service --help\n"
    "       orvelcfg password encode [--base DIR] < password\n"
    "       orvelcfg --help\n"
    "--auto: with install, start at boot. --base: the base folder (holding config/).\n"
    "--user: with install, the user the server runs as (default: the owner of\n"
    "the base folder's config/). See orvelcfg(1).\n"
    "environment:\n"
    "  ORVEL_BASE_DIR     the base folder holding config/ (default the tool's folder)\n"
    "  ORVEL_SERVICE_DIR  the services folder (default /var/lib/orvel/services for\n"
    "                     root, else ~/.local/state/orvel/services)\n"
    "  LANG, LC_ALL       a value beginning with zh shows the window in Chinese\n";

}  // namespace

// "service" and "password" are checked first, before any window code, with the leading word
// removed and the executable's folder passed on, e.g. "orvelcfg service start --auto" hands
// {"start", "--auto"} to RunServiceCommand.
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
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
#if ORVEL_GUI
  // Only no arguments, or exactly "--screenshots DIR", start the toolkit, which gets the untouched
  // argc and argv; "--screenshots" without DIR falls through to the usage with exit 2.
  if (args.empty()) return orvel::gui::RunGui(argc, argv);
  if (args.size() == 2 && args[0] == "--screenshots") {
    return orvel::gui::RunScreenshots(argc, argv, args[1]);
  }
#else
  // Without the window the same two cases print this note first, then fall through to the usage
  // and exit 2.
  if (args.empty() || args[0] == "--screenshots") {
    std::fprintf(stderr, "orvelcfg: built without its window (ORVEL_GUI=OFF); "
                         "the service and password commands work\n");
  }
#endif
  std::fputs(kUsage, stderr);
  return 2;
}
