// Installing and removing the service record, with the boot unit.
#include "admin/service_control.h"

#include <cstdio>

#include "config/path_rules.h"
#include "platform/file.h"
#include "platform/process.h"

namespace orvel::admin {
namespace {

constexpr char kUnitPath[] = "/etc/systemd/system/orvel-home-file-service.service";

// With systemd as init, an automatic start at boot is a unit that runs our
// own start and stop; without it the start type is only recorded.
void WriteBootUnit(const std::string& tool_dir, const std::string& services_dir) {
  if (!platform::SystemdIsInit()) return;
  std::string unit =
      "[Unit]\nDescription=Home file service (Orvel)\nAfter=network-online.target\n"
      "Wants=network-online.target\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\n"
      "Environment=ORVEL_SERVICE_DIR=" + services_dir + "\n"
      "ExecStart=" + tool_dir + "orvelcfg service start\n"
      "ExecStop=" + tool_dir + "orvelcfg service stop\n\n[Install]\nWantedBy=multi-user.target\n";
  if (!platform::WriteFileAtomic(kUnitPath, unit, 0644)) {
    std::fprintf(stderr, "orvelcfg: could not write %s; the service starts by hand\n", kUnitPath);
    return;
  }
  platform::RunProgram({"systemctl", "daemon-reload"});
  if (platform::RunProgram({"systemctl", "enable", "orvel-home-file-service.service"}) != 0) {
    std::fprintf(stderr, "orvelcfg: systemctl enable failed; the service starts by hand\n");
  }
}

void RemoveBootUnit() {
  if (!platform::SystemdIsInit() || !platform::IsRegularFile(kUnitPath)) return;
  platform::RunProgram({"systemctl", "disable", "orvel-home-file-service.service"});
  platform::RemoveFile(kUnitPath);
  platform::RunProgram({"systemctl", "daemon-reload"});
}

}  // namespace

int InstallService(platform::ServiceControl& manager, const std::string& image_dir,
                   const std::string& base, bool auto_start) {
  platform::ServiceRecord record;
  record.name = kServiceName;
  record.display_name = kServiceDisplayName;
  record.description = "Orvel home file server: FTP and HTTP share links";
  record.image_path = image_dir + "orveld";
  record.start_type = auto_start ? platform::ServiceStartType::kAuto
                                 : platform::ServiceStartType::kDemand;
  record.base_dir = base;
  EnsureTrailingSlash(&record.base_dir);
  int rc = manager.Install(record);
  if (rc == 0 && auto_start) WriteBootUnit(image_dir, manager.dir());
  return rc;
}

int UninstallService(platform::ServiceControl& manager, int64_t stop_wait_ms) {
  platform::ServiceStatus status;
  int rc = manager.Query(kServiceName, &status);
  if (rc == platform::kErrorServiceDoesNotExist) return rc;
  if (status.state != platform::ServiceState::kStopped) {
    manager.Stop(kServiceName);
    manager.WaitForState(kServiceName, platform::ServiceState::kStopped, stop_wait_ms, &status);
  }
  RemoveBootUnit();
  return manager.Uninstall(kServiceName);
}

}  // namespace orvel::admin
