// Service control: our own small service manager standing in for the system's
// one. A service is a record in the services folder; starting it launches the
// image detached with the variables that name the record, and the service
// reports its states to a status file that queries read. Used by both the
// server (dispatcher, control handler, status reports) and the admin tool
// (install, start, stop, query, delete).
#ifndef ORVEL_PLATFORM_SERVICE_H_
#define ORVEL_PLATFORM_SERVICE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel::platform {

// The service states, numbered as the admin tool and the logs know them.
enum class ServiceState : int {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// Text of a state as `orvelcfg service status` prints it.
const char* ServiceStateName(ServiceState state);

inline constexpr int kServiceControlStop = 1;
inline constexpr int kServiceAcceptStop = 1;

// Error codes, numbered as the admin tool expects them.
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorServiceCannotAcceptControl = 1061;
inline constexpr int kErrorCallNotImplemented = 120;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorFileNotFound = 2;

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  int controls_accepted = 0;
  int exit_code = 0;
  int checkpoint = 0;
  int wait_hint_ms = 0;
  int pid = 0;
  // Why a start failed, in one line, as the server reported it; empty
  // otherwise. The tool shows it beside the state.
  std::string message;
};

enum class ServiceStartType : int { kAuto = 2, kDemand = 3 };

struct ServiceRecord {
  std::string name;
  std::string display_name;
  std::string description;
  std::string image_path;  // absolute path of the server executable
  ServiceStartType start_type = ServiceStartType::kDemand;
  std::string base_dir;  // handed to the server as ORVEL_BASE_DIR; ends in "/"
  // The user the server runs as when the service manager runs as root
  // (empty: the manager's own user). The launch switches to it and keeps
  // only the right to listen on ports below 1024.
  std::string user;
  // Folders besides the base folder that the server writes (the accounts'
  // backup folders): the systemd unit's drop-in lets the service write them.
  std::vector<std::string> writable_dirs;
};

// The services folder: ORVEL_SERVICE_DIR when set, else /var/lib/orvel/services
// for root, else $XDG_STATE_HOME/orvel/services (~/.local/state/...).
std::string DefaultServicesDir();

// The base folder when the service layer names none (ORVEL_BASE_DIR unset):
// the installed base of a packaged build (/var/lib/orvel/), else
// `image_dir`, the programs' own folder. Ends in "/".
std::string DefaultBaseDir(const std::string& image_dir);

// Controller side, as the administrator tool sees it: the seam that tests
// replace with a fake service manager. Each call returns 0 on success or one
// of the error codes above (or an errno-based code). Thread-compatible.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  virtual int Install(const ServiceRecord& record) = 0;
  virtual int Uninstall(const std::string& name) = 0;
  virtual int Start(const std::string& name) = 0;
  virtual int Stop(const std::string& name) = 0;
  // Fills `status`; a service whose process no longer lives is stopped.
  virtual int Query(const std::string& name, ServiceStatus* status) const = 0;
  // Waits up to `timeout_ms` until the state is `wanted` or stopped.
  virtual int WaitForState(const std::string& name, ServiceState wanted, int64_t timeout_ms,
                           ServiceStatus* status) const = 0;
  // The services folder (the boot unit names it).
  virtual const std::string& dir() const = 0;

 protected:
  // WaitForState by asking Query every `poll_ms`.
  int PollForState(const std::string& name, ServiceState wanted, int64_t timeout_ms,
                   int64_t poll_ms, ServiceStatus* status) const;
};

// The real service manager over the services folder.
class ServiceManager : public ServiceControl {
 public:
  explicit ServiceManager(std::string services_dir = DefaultServicesDir());

  int Install(const ServiceRecord& record) override;
  int Uninstall(const std::string& name) override;
  int ReadRecord(const std::string& name, ServiceRecord* record) const;
  int Start(const std::string& name) override;
  int Stop(const std::string& name) override;
  int Query(const std::string& name, ServiceStatus* status) const override;
  int WaitForState(const std::string& name, ServiceState wanted, int64_t timeout_ms,
                   ServiceStatus* status) const override;

  const std::string& dir() const override { return dir_; }

 private:
  std::string ServiceDir(const std::string& name) const;
  // Makes the service's state/ folder, owned by its user.
  int PrepareStateDir(const ServiceRecord& record) const;
  std::string dir_;
};

// Server side.
using ServiceMain = std::function<void()>;
using ServiceControlHandler = std::function<int(int control)>;

// Runs `service_main` when this process was started by the service manager
// for `name`; returns 0 when it returned. A process started any other way
// gets kErrorFailedServiceControllerConnect at once and nothing is done.
int RunServiceDispatcher(const std::string& name, ServiceMain service_main);

// Registers the handler that receives controls (a stop arrives as SIGTERM and
// is delivered to the handler on an ordinary thread). False outside a
// dispatched service.
bool RegisterServiceControlHandler(const std::string& name, ServiceControlHandler handler);

// Writes the service's status file atomically (the pid is filled in here).
// The status file lives in the service's state/ folder, the only part of the
// service folder the server's user may write.
bool ReportServiceStatus(const ServiceStatus& status);

// Base folder handed by the service manager (ORVEL_BASE_DIR), ending in "/",
// or empty.
std::string ServiceBaseDir();

// Last error of the calling thread as a platform error number.
int LastPlatformError();
// Sets what LastPlatformError() answers on this thread (a failure whose
// system error number was kept while other calls ran).
void SetLastPlatformError(int code);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SERVICE_H_
