// orvelcfg service ...: install, start, stop, query and remove the server's
// service record.
#include "admin/service_cli.h"

#include "admin/service_control.h"
#include "admin/service_words.h"

#include <cstdio>

#include "config/path_rules.h"
#include "platform/file.h"
#include "platform/service.h"

namespace orvel::admin {
namespace {

using platform::ServiceControl;
using platform::ServiceState;
using platform::ServiceStatus;

constexpr int64_t kStartWaitMs = 25000;  // a little above the 20 s wait hint
constexpr int64_t kStopWaitMs = 30000;

// Usage errors print the text to stderr and exit 2, while --help prints it to stdout and exits 0.
int Usage() {
  std::fprintf(stderr, "%s", kServiceUsage);
  return 2;
}

// Why the service stopped (its exit code and the reason the server
// reported), or what a running server reported it cannot do.
void PrintReason(const ServiceStatus& status) {
  // A service that is not stopped only has its message shown, and only when it has one.
  if (status.state != ServiceState::kStopped) {
    if (!status.message.empty()) {
      std::fprintf(stderr, "orvelcfg: the service reports: %s\n", status.message.c_str());
    }
    return;
  }
  // A clean stop (code 0, no message) prints nothing; code 13 with message m prints "the service
  // stopped with code 13: m".
  if (status.exit_code == 0 && status.message.empty()) return;
  std::fprintf(stderr, "orvelcfg: the service stopped with code %d%s%s\n", status.exit_code,
               status.message.empty() ? "" : ": ", status.message.c_str());
}

int Fail(const char* what, int code) {
  // Every failed manager call maps to exit code 1 here, with the code turned into words.
  std::fprintf(stderr, "orvelcfg: %s failed: %s\n", what, ServiceErrorWords(code).c_str());
  return 1;
}

// The defaults are an on-demand start and no user; base is replaced before parsing with the
// default for the tool's folder.
struct Options {
  bool auto_start = false;
  std::string base;
  std::string user;
  std::string tool_dir;
};

int Install(ServiceControl& manager, const Options& options) {
  const std::string& base = options.base;
  // A relative or empty base is a usage error (exit 2) and is checked before the folder's
  // existence (exit 1); neither case reaches the manager.
  if (base.empty() || base[0] != '/') {
    std::fprintf(stderr, "orvelcfg: --base needs an absolute folder\n");
    return 2;
  }
  if (!platform::IsDirectory(base)) {
    std::fprintf(stderr, "orvelcfg: base folder %s does not exist\n", base.c_str());
    return 1;
  }
  int rc = InstallService(manager, options.tool_dir, base, options.auto_start, options.user);
  // An existing record gets its own message rather than going through Fail; both paths exit 1.
  if (rc == platform::kErrorServiceExists) {
    std::fprintf(stderr, "orvelcfg: the service is already installed\n");
    return 1;
  }
  if (rc != 0) return Fail("install", rc);
  std::string shown = base;
  // The printed base gets a trailing slash, as the stored record does.
  EnsureTrailingSlash(&shown);
  std::printf("installed %s (base %s)\n", kServiceName, shown.c_str());
  return 0;
}

int Status(ServiceControl& manager, const Options&) {
  ServiceStatus status;
  int rc = manager.Query(kServiceName, &status);
  if (rc == platform::kErrorServiceDoesNotExist) {
    std::printf("not installed\n");
    return kStatusExitUnknown;
  }
  // Any other query failure also exits with the unknown code, after its words are printed.
  if (rc != 0) {
    Fail("status", rc);
    return kStatusExitUnknown;
  }
  std::printf("%s\n", platform::ServiceStateName(status.state));
  PrintReason(status);
  // Only kRunning counts as running; start-pending and stop-pending states report as stopped.
  return status.state == ServiceState::kRunning ? kStatusExitRunning : kStatusExitStopped;
}

int Start(ServiceControl& manager, const Options&) {
  int rc = manager.Start(kServiceName);
  if (rc == platform::kErrorServiceAlreadyRunning) {
    std::fprintf(stderr, "orvelcfg: the service is already running\n");
    return 1;
  }
  if (rc != 0) return Fail("start", rc);
  ServiceStatus status;
  // The wait's own return value is not used; the state it leaves in status after up to
  // kStartWaitMs decides the exit code.
  manager.WaitForState(kServiceName, ServiceState::kRunning, kStartWaitMs, &status);
  std::printf("%s\n", platform::ServiceStateName(status.state));
  PrintReason(status);
  return status.state == ServiceState::kRunning ? 0 : 1;
}

int Stop(ServiceControl& manager, const Options&) {
  int rc = manager.Stop(kServiceName);
  // Stopping a service that is not active counts as success and prints the same word as a real
  // stop.
  if (rc == platform::kErrorServiceNotActive) {
    std::printf("stopped\n");
    return 0;
  }
  if (rc != 0) return Fail("stop", rc);
  ServiceStatus status;
  manager.WaitForState(kServiceName, ServiceState::kStopped, kStopWaitMs, &status);
  std::printf("%s\n", platform::ServiceStateName(status.state));
  // Unlike start, stop does not print why the service ended.
  return status.state == ServiceState::kStopped ? 0 : 1;
}

int Uninstall(ServiceControl& manager, const Options&) {
  // UninstallService stops a running service first and waits up to kStopWaitMs for it.
  int rc = UninstallService(manager, kStopWaitMs);
  if (rc == platform::kErrorServiceDoesNotExist) {
    std::printf("not installed\n");
    // Not installed counts as success, so uninstall can be repeated.
    return 0;
  }
  if (rc != 0) return Fail("uninstall", rc);
  std::printf("uninstalled %s\n", kServiceName);
  return 0;
}

struct Verb {
  const char* word;
  int (*run)(ServiceControl& manager, const Options& options);
};

// Verbs are matched on the exact first word; a new verb needs a function with this signature and
// an entry here.
constexpr Verb kVerbs[] = {
    {"install", Install}, {"start", Start},         {"stop", Stop},
    {"status", Status},   {"uninstall", Uninstall},
};

}  // namespace

int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir) {
  auto manager = MakeServiceControl();
  // The manager lives only for this call; the second overload does all the work.
  return RunServiceCommand(args, tool_dir, *manager);
}

int RunServiceCommand(const std::vector<std::string>& args, const std::string& tool_dir,
                      ServiceControl& manager) {
  if (args.empty()) return Usage();
  // Help is recognised only as the first word, before any option is parsed.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::printf("%s", kServiceUsage);
    return 0;
  }
  Options options;
  options.base = platform::DefaultBaseDir(tool_dir);
  options.tool_dir = tool_dir;
  // Options follow the verb and are accepted for every verb. --base or --user with no value after
  // it, or any other word, ends in usage (exit 2) before the verb is looked up.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--auto") {
      options.auto_start = true;
    } else if (args[i] == "--base" && i + 1 < args.size()) {
      options.base = args[++i];
    } else if (args[i] == "--user" && i + 1 < args.size()) {
      options.user = args[++i];
    } else {
      return Usage();
    }
  }
  for (const Verb& verb : kVerbs) {
    if (args[0] == verb.word) return verb.run(manager, options);
  }
  return Usage();
}

}  // namespace orvel::admin
