// Installing and removing the service record, with the boot unit.
#include "admin/service_control.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/accounts.h"
#include "config/path_rules.h"
#include "config/settings.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/systemd_service.h"

namespace orvel::admin {
namespace {

constexpr char kUnitPath[] = "/etc/systemd/system/orvel-home-file-service.service";

// With systemd as init, an automatic start at boot is a unit that runs our
// own start and stop; without it the start type is only recorded.
void WriteBootUnit(const std::string& tool_dir, const std::string& services_dir) {
  // Nothing is written unless systemd is init and SystemdUnitInstalled reports false.
  if (!platform::SystemdIsInit() || platform::SystemdUnitInstalled()) return;
  // The unit sets ORVEL_SERVICE_DIR to the manager's folder, so the boot-time orvelcfg reads the
  // same records, and with the variable non-empty MakeServiceControl picks ServiceManager.
  // tool_dir must end with a slash, since the program name is appended directly.
  std::string unit =
      "[Unit]\nDescription=Home file service (Orvel)\nAfter=network-online.target\n"
      "Wants=network-online.target\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\n"
      "Environment=ORVEL_SERVICE_DIR=" + services_dir + "\n"
      "ExecStart=" + tool_dir + "orvelcfg service start\n"
      "ExecStop=" + tool_dir + "orvelcfg service stop\n\n[Install]\nWantedBy=multi-user.target\n";
  // A failed write only warns; the caller's install result stays 0.
  if (!platform::WriteFileAtomic(kUnitPath, unit, 0644)) {
    std::fprintf(stderr, "orvelcfg: could not write %s; the service starts by hand\n", kUnitPath);
    return;
  }
  // The reload's result is not checked; only a failed enable is reported.
  platform::RunProgram({"systemctl", "daemon-reload"});
  if (platform::RunProgram({"systemctl", "enable", "orvel-home-file-service.service"}) != 0) {
    std::fprintf(stderr, "orvelcfg: systemctl enable failed; the service starts by hand\n");
  }
}

void RemoveBootUnit() {
  if (!platform::SystemdIsInit() || !platform::IsRegularFile(kUnitPath)) return;
  // The unit is disabled before its file is removed, then systemd is reloaded; none of these
  // results are checked.
  platform::RunProgram({"systemctl", "disable", "orvel-home-file-service.service"});
  platform::RemoveFile(kUnitPath);
  platform::RunProgram({"systemctl", "daemon-reload"});
}

}  // namespace

std::unique_ptr<platform::ServiceControl> MakeServiceControl() {
  const char* own = std::getenv("ORVEL_SERVICE_DIR");
  // An empty variable counts as unset. The systemd control is used only then and when the unit is
  // reported installed; otherwise the services-folder manager is used.
  if ((own == nullptr || *own == '\0') && platform::SystemdUnitInstalled()) {
    return std::make_unique<platform::SystemdServiceControl>();
  }
  return std::make_unique<platform::ServiceManager>();
}

std::string ServerImagePath(const std::string& tool_dir) {
  std::string beside = tool_dir + "orveld";
  // This needs execute permission for the caller, not mere existence.
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  // Installed: the tool in .../bin, the server in .../sbin.
  std::string dir = tool_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Example: /usr/bin/ loses its trailing slashes to become /usr/bin, its last component is /bin,
  // so /usr/sbin/orveld is tried.
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && dir.compare(slash, std::string::npos, "/bin") == 0) {
    std::string sbin = dir.substr(0, slash) + "/sbin/orveld";
    if (::access(sbin.c_str(), X_OK) == 0) return sbin;
  }
  // With no executable found, the name beside the tool is returned, and a later start reports it
  // missing.
  return beside;
}

std::string ServiceUserFor(const std::string& base) {
  // Only a root tool derives a user; any other caller gets an empty user.
  if (::geteuid() != 0) return std::string();
  std::string config = base;
  EnsureTrailingSlash(&config);
  config += "config";
  struct stat st;
  // A missing config, a config that is not a folder, or one owned by root gives an empty user, as
  // does a uid with no passwd entry.
  if (::stat(config.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) {
    return std::string();
  }
  struct passwd* pw = ::getpwuid(st.st_uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::string();
}

std::vector<std::string> BackupFolders(const std::string& base) {
  std::string dir = base;
  EnsureTrailingSlash(&dir);
  Settings settings;
  // Settings are loaded first because loading the accounts takes them as input.
  LoadSettings(dir + std::string(kSettingsFile), dir, &settings);
  AccountTable accounts;
  LoadAccounts(dir + std::string(kAccountFile), settings, &accounts);
  std::vector<std::string> out;
  for (const Account& a : accounts.entries) {
    // Only absolute backup folders count; duplicates are dropped and first-seen order is kept.
    if (a.backup_dir.empty() || a.backup_dir[0] != '/') continue;
    bool seen = false;
    for (const std::string& o : out) seen |= o == a.backup_dir;
    if (!seen) out.push_back(a.backup_dir);
  }
  return out;
}

int InstallService(platform::ServiceControl& manager, const std::string& image_dir,
                   const std::string& base, bool auto_start, const std::string& user) {
  platform::ServiceRecord record;
  record.name = kServiceName;
  record.display_name = kServiceDisplayName;
  record.description = "Orvel home file server: FTP and HTTP share links";
  record.image_path = ServerImagePath(image_dir);
  record.start_type = auto_start ? platform::ServiceStartType::kAuto
                                 : platform::ServiceStartType::kDemand;
  record.base_dir = base;
  EnsureTrailingSlash(&record.base_dir);
  // An explicit user wins; otherwise the user is derived from the owner of base/config.
  record.user = user.empty() ? ServiceUserFor(record.base_dir) : user;
  record.writable_dirs = BackupFolders(record.base_dir);
  int rc = manager.Install(record);
  // The boot unit is written only after a successful install with auto start.
  if (rc == 0 && auto_start) WriteBootUnit(image_dir, manager.dir());
  return rc;
}

int UninstallService(platform::ServiceControl& manager, int64_t stop_wait_ms) {
  platform::ServiceStatus status;
  int rc = manager.Query(kServiceName, &status);
  // Only a missing record stops here; other query errors fall through to the stop check.
  if (rc == platform::kErrorServiceDoesNotExist) return rc;
  if (status.state != platform::ServiceState::kStopped) {
    // The results of Stop and the wait are not checked; removal proceeds after up to stop_wait_ms.
    manager.Stop(kServiceName);
    manager.WaitForState(kServiceName, platform::ServiceState::kStopped, stop_wait_ms, &status);
  }
  // The boot unit is removed before the record, and the return value is the manager's Uninstall
  // result.
  RemoveBootUnit();
  return manager.Uninstall(kServiceName);
}

}  // namespace orvel::admin
