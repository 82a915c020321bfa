// The service layer over systemd: the unit orveld.service (shipped by the
// package) driven through systemctl. Install writes the unit's drop-in (the
// base folder and the folders the service may write) and enables the unit
// for an automatic start; start, stop and status go through systemctl, and
// the state follows the unit's ActiveState (what `systemctl is-active`
// prints). Used where systemd is init and the unit is installed.
#ifndef ORVEL_PLATFORM_SYSTEMD_SERVICE_H_
#define ORVEL_PLATFORM_SYSTEMD_SERVICE_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/service.h"

namespace orvel::platform {

inline constexpr char kSystemdUnit[] = "orveld.service";

// Runs a program and collects its standard output; returns its exit code
// (tests hand in a fake systemctl).
using CommandRunner = std::function<int(const std::vector<std::string>& argv, std::string* out)>;

// True when systemd is init and knows the unit orveld.service in one of the
// unit folders under `root` ("/" on a real machine).
bool SystemdUnitInstalled(const std::string& root = "/");

// The drop-in text for `record`: the base folder and writable folders, and
// the user when the record names one. Empty when a path cannot be written
// into a unit (a line break, a quote or a backslash in it, or not absolute).
std::string SystemdDropIn(const ServiceRecord& record);

class SystemdServiceControl : public ServiceControl {
 public:
  // `unit_dir`: where the drop-in folder goes (/etc/systemd/system).
  explicit SystemdServiceControl(CommandRunner runner = nullptr,
                                 std::string unit_dir = "/etc/systemd/system");

  int Install(const ServiceRecord& record) override;
  int Uninstall(const std::string& name) override;
  int Start(const std::string& name) override;
  int Stop(const std::string& name) override;
  int Query(const std::string& name, ServiceStatus* status) const override;
  int WaitForState(const std::string& name, ServiceState wanted, int64_t timeout_ms,
                   ServiceStatus* status) const override;
  const std::string& dir() const override { return unit_dir_; }

  std::string DropInPath() const;

 private:
  int Systemctl(std::vector<std::string> args, std::string* out = nullptr) const;
  CommandRunner runner_;
  std::string unit_dir_;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SYSTEMD_SERVICE_H_
