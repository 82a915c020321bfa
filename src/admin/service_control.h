// Installing and removing the server's service record, shared by the
// command line (orvelcfg service ...) and the main window, and the choice of
// the service layer.
#ifndef ORVEL_ADMIN_SERVICE_CONTROL_H_
#define ORVEL_ADMIN_SERVICE_CONTROL_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/service.h"

namespace orvel::admin {

inline constexpr char kServiceName[] = "Home_file_service";
inline constexpr char kServiceDisplayName[] = "Home file service";

// The service layer of this machine: systemd's unit orveld.service where
// systemd is init and the unit is installed (the Debian package), unless
// ORVEL_SERVICE_DIR names a services folder of our own; else our own
// service manager over the services folder.
std::unique_ptr<platform::ServiceControl> MakeServiceControl();

// The server's image for the tool in `tool_dir`: orveld beside it (a
// build), else in the sibling sbin/ of a bin/ folder (installed:
// /usr/bin/orvelcfg, /usr/sbin/orveld).
std::string ServerImagePath(const std::string& tool_dir);

// The user the server runs as for base folder `base` when none is named:
// the owner of its config/ folder, or empty (no switch) when root owns it,
// it is missing or the tool does not run as root.
std::string ServiceUserFor(const std::string& base);

// The accounts' backup folders in `base`'s config/myaccount.ini: the
// folders besides the base folder that the server writes.
std::vector<std::string> BackupFolders(const std::string& base);

// Installs the service: image ServerImagePath(`image_dir`), base folder `base`
// (absolute), start type automatic or on demand, running as `user` (empty:
// ServiceUserFor(base)); with an automatic start and systemd as init but
// our own service manager, a boot unit is written too (messages on stderr
// when that fails). Returns the service layer's code (0 success).
int InstallService(platform::ServiceControl& manager, const std::string& image_dir,
                   const std::string& base, bool auto_start, const std::string& user = "");

// Stops the service when it is not stopped (waiting up to `stop_wait_ms`),
// removes the boot unit, and deletes the record. Returns the code of the
// delete (kErrorServiceDoesNotExist when not installed).
int UninstallService(platform::ServiceControl& manager, int64_t stop_wait_ms);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SERVICE_CONTROL_H_
