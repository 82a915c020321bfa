// Installing and removing the server's service record, shared by the
// command line (orvelcfg service ...) and the main window.
#ifndef ORVEL_ADMIN_SERVICE_CONTROL_H_
#define ORVEL_ADMIN_SERVICE_CONTROL_H_

#include <string>

#include "platform/service.h"

namespace orvel::admin {

inline constexpr char kServiceName[] = "Home_file_service";
inline constexpr char kServiceDisplayName[] = "Home file service";

// Installs the service: image `image_dir` + "orveld", base folder `base`
// (absolute), start type automatic or on demand; with an automatic start and
// systemd as init, a boot unit is written too (messages on stderr when
// that fails). Returns the service layer's code (0 success).
int InstallService(platform::ServiceControl& manager, const std::string& image_dir,
                   const std::string& base, bool auto_start);

// Stops the service when it is not stopped (waiting up to `stop_wait_ms`),
// removes the boot unit, and deletes the record. Returns the code of the
// delete (kErrorServiceDoesNotExist when not installed).
int UninstallService(platform::ServiceControl& manager, int64_t stop_wait_ms);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SERVICE_CONTROL_H_
