// The service manager on Linux: records and status files in the services
// folder, detached launch by double fork, SIGTERM as the stop control.
#include "platform/service.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

extern char** environ;

namespace orvel::platform {
namespace {

constexpr char kRecordFile[] = "record";
constexpr char kStatusFile[] = "status";
constexpr char kLaunchFile[] = "launch";
constexpr char kEnvName[] = "ORVEL_SERVICE_NAME";
constexpr char kEnvDir[] = "ORVEL_SERVICE_DIR";
constexpr char kEnvBase[] = "ORVEL_BASE_DIR";

using KeyValues = std::map<std::string, std::string>;

KeyValues ParseKeyValues(const std::string& text) {
  KeyValues kv;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

bool ReadKeyValues(const std::string& path, KeyValues* kv) {
  std::string text;
  if (!ReadFile(path, &text, 1 << 16)) return false;
  *kv = ParseKeyValues(text);
  return true;
}

int64_t ToInt(const KeyValues& kv, const char* key, int64_t dflt = 0) {
  auto it = kv.find(key);
  if (it == kv.end() || it->second.empty()) return dflt;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  return (end && *end == '\0') ? v : dflt;
}

std::string Get(const KeyValues& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

// Values are single lines; a line break inside would forge other keys.
bool IsOneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 80) return false;
  for (char c : name) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return name != "." && name != "..";
}

// Start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat); 0 when the process is gone or a zombie.
uint64_t ProcessStartTime(int pid) {
  if (pid <= 0) return 0;
  std::string text;
  // procfs reports the file as regular (of size 0), so ReadFile reads it to its end.
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", &text, 4096)) return 0;
  size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
  char state = text[paren + 2];
  if (state == 'Z' || state == 'X') return 0;
  // Fields after the name: state is field 3; start time is field 22.
  size_t pos = paren + 2;
  for (int field = 3; field < 22; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return std::strtoull(text.c_str() + pos, nullptr, 10);
}

std::string StatusText(const ServiceStatus& s) {
  return "state=" + std::to_string(static_cast<int>(s.state)) +
         "\ncontrols=" + std::to_string(s.controls_accepted) +
         "\nexit_code=" + std::to_string(s.exit_code) +
         "\ncheckpoint=" + std::to_string(s.checkpoint) +
         "\nwait_hint=" + std::to_string(s.wait_hint_ms) + "\npid=" + std::to_string(s.pid) +
         "\n";
}

// Launches `image` detached from the caller (new session, reparented to
// init, standard streams on /dev/null). Returns the pid, or -errno.
int LaunchDetached(const std::string& image, const std::vector<std::string>& env_extra) {
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    bool replaced = false;
    for (const auto& extra : env_extra) {
      if (kv.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(kv);
  }
  for (const auto& extra : env_extra) env_strings.push_back(extra);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string image_copy = image;
  char* argv[] = {image_copy.data(), nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return -err;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int self = static_cast<int>(::getpid());
    (void)!::write(fds[1], &self, sizeof(self));
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (devnull > 2) ::close(devnull);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp.data());
    int err = errno;
    (void)!::write(fds[1], &err, sizeof(err));
    _exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int pid = 0;
  int exec_error = 0;
  ssize_t n = ::read(fds[0], &pid, sizeof(pid));
  if (n == sizeof(pid)) {
    if (::read(fds[0], &exec_error, sizeof(exec_error)) != sizeof(exec_error)) exec_error = 0;
  }
  ::close(fds[0]);
  if (n != sizeof(pid)) return -ECHILD;
  if (exec_error != 0) return -exec_error;
  return pid;
}

// Server-side state of a dispatched service.
struct DispatchState {
  std::mutex mu;
  std::string name;
  std::string status_path;
  ServiceControlHandler handler;
  bool dispatched = false;
};

DispatchState& Dispatch() {
  static DispatchState* state = new DispatchState();
  return *state;
}

}  // namespace

const char* ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped: return "stopped";
    case ServiceState::kStartPending: return "start pending";
    case ServiceState::kStopPending: return "stop pending";
    case ServiceState::kRunning: return "running";
  }
  return "unknown";
}

std::string DefaultServicesDir() {
  const char* env = std::getenv(kEnvDir);
  if (env != nullptr && *env != '\0') return env;
  if (::geteuid() == 0) return "/var/lib/orvel/services";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/orvel/services";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.local/state/orvel/services";
}

ServiceManager::ServiceManager(std::string services_dir) : dir_(std::move(services_dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string ServiceManager::ServiceDir(const std::string& name) const {
  return dir_ + "/" + name;
}

int ServiceManager::Install(const ServiceRecord& r) {
  if (!ValidName(r.name) || !IsOneLine(r.display_name) || !IsOneLine(r.description) ||
      !IsOneLine(r.image_path) || !IsOneLine(r.base_dir) || r.image_path.empty() ||
      r.image_path[0] != '/') {
    return kErrorCallNotImplemented;
  }
  std::string sdir = ServiceDir(r.name);
  if (IsRegularFile(sdir + "/" + kRecordFile)) return kErrorServiceExists;
  if (!MakeDirectories(sdir, 0755)) return errno == EACCES ? kErrorAccessDenied : errno;
  std::string text = "name=" + r.name + "\ndisplay_name=" + r.display_name +
                     "\ndescription=" + r.description + "\nimage_path=" + r.image_path +
                     "\nstart_type=" + std::to_string(static_cast<int>(r.start_type)) +
                     "\nbase_dir=" + r.base_dir + "\n";
  if (!WriteFileAtomic(sdir + "/" + kRecordFile, text, 0644)) return kErrorAccessDenied;
  ServiceStatus stopped;
  WriteFileAtomic(sdir + "/" + kStatusFile, StatusText(stopped), 0644);
  return 0;
}

int ServiceManager::ReadRecord(const std::string& name, ServiceRecord* r) const {
  if (!ValidName(name)) return kErrorServiceDoesNotExist;
  KeyValues kv;
  if (!ReadKeyValues(ServiceDir(name) + "/" + kRecordFile, &kv)) return kErrorServiceDoesNotExist;
  r->name = Get(kv, "name");
  r->display_name = Get(kv, "display_name");
  r->description = Get(kv, "description");
  r->image_path = Get(kv, "image_path");
  r->start_type = ToInt(kv, "start_type", 3) == 2 ? ServiceStartType::kAuto
                                                  : ServiceStartType::kDemand;
  r->base_dir = Get(kv, "base_dir");
  return 0;
}

int ServiceManager::Query(const std::string& name, ServiceStatus* status) const {
  *status = ServiceStatus();
  ServiceRecord record;
  if (int rc = ReadRecord(name, &record); rc != 0) return rc;
  std::string sdir = ServiceDir(name);
  KeyValues launch;
  int launched_pid = 0;
  uint64_t launched_start = 0;
  if (ReadKeyValues(sdir + "/" + kLaunchFile, &launch)) {
    launched_pid = static_cast<int>(ToInt(launch, "pid"));
    launched_start = static_cast<uint64_t>(ToInt(launch, "start_time"));
  }
  bool alive = launched_pid > 0 && ProcessStartTime(launched_pid) == launched_start &&
               launched_start != 0;
  KeyValues st;
  ReadKeyValues(sdir + "/" + kStatusFile, &st);
  int reported_pid = static_cast<int>(ToInt(st, "pid"));
  if (reported_pid == launched_pid && launched_pid > 0) {
    status->state = static_cast<ServiceState>(ToInt(st, "state", 1));
    status->controls_accepted = static_cast<int>(ToInt(st, "controls"));
    status->exit_code = static_cast<int>(ToInt(st, "exit_code"));
    status->checkpoint = static_cast<int>(ToInt(st, "checkpoint"));
    status->wait_hint_ms = static_cast<int>(ToInt(st, "wait_hint"));
    status->pid = reported_pid;
    if (status->state < ServiceState::kStopped || status->state > ServiceState::kRunning) {
      status->state = ServiceState::kStopped;
    }
  } else if (alive) {
    // Launched, but the service has not reported yet.
    status->state = ServiceState::kStartPending;
    status->pid = launched_pid;
  }
  if (!alive) {
    status->state = ServiceState::kStopped;
    status->controls_accepted = 0;
    status->pid = 0;
  }
  return 0;
}

int ServiceManager::Start(const std::string& name) {
  ServiceRecord record;
  if (int rc = ReadRecord(name, &record); rc != 0) return rc;
  ServiceStatus now;
  Query(name, &now);
  if (now.state != ServiceState::kStopped) return kErrorServiceAlreadyRunning;
  if (::access(record.image_path.c_str(), X_OK) != 0) return kErrorFileNotFound;
  std::vector<std::string> env = {std::string(kEnvName) + "=" + name,
                                  std::string(kEnvDir) + "=" + dir_};
  if (!record.base_dir.empty()) env.push_back(std::string(kEnvBase) + "=" + record.base_dir);
  int pid = LaunchDetached(record.image_path, env);
  if (pid < 0) return -pid;
  // The start time tells a reused pid from our process. It is read right
  // after the launch; a process that already ended is simply stopped.
  uint64_t start = ProcessStartTime(pid);
  std::string text =
      "pid=" + std::to_string(pid) + "\nstart_time=" + std::to_string(start) + "\n";
  if (!WriteFileAtomic(ServiceDir(name) + "/" + kLaunchFile, text, 0644)) {
    return kErrorAccessDenied;
  }
  return 0;
}

int ServiceManager::Stop(const std::string& name) {
  ServiceStatus now;
  if (int rc = Query(name, &now); rc != 0) return rc;
  if (now.state == ServiceState::kStopped) return kErrorServiceNotActive;
  if (!(now.controls_accepted & kServiceAcceptStop) || now.state != ServiceState::kRunning) {
    return kErrorServiceCannotAcceptControl;
  }
  if (::kill(now.pid, SIGTERM) != 0) return errno == EPERM ? kErrorAccessDenied : errno;
  return 0;
}

int ServiceManager::WaitForState(const std::string& name, ServiceState wanted,
                                 int64_t timeout_ms, ServiceStatus* status) const {
  int64_t deadline = TickMs() + timeout_ms;
  for (;;) {
    if (int rc = Query(name, status); rc != 0) return rc;
    if (status->state == wanted || status->state == ServiceState::kStopped) return 0;
    if (TickMs() >= deadline) return 0;
    SleepMs(50);
  }
}

int ServiceManager::Uninstall(const std::string& name) {
  ServiceStatus now;
  if (int rc = Query(name, &now); rc != 0) return rc;
  std::string sdir = ServiceDir(name);
  ::unlink((sdir + "/" + kLaunchFile).c_str());
  ::unlink((sdir + "/" + kStatusFile).c_str());
  ::unlink((sdir + "/" + kRecordFile).c_str());
  ::rmdir(sdir.c_str());
  return 0;
}

int RunServiceDispatcher(const std::string& name, ServiceMain service_main) {
  const char* env_name = std::getenv(kEnvName);
  const char* env_dir = std::getenv(kEnvDir);
  if (env_name == nullptr || env_dir == nullptr || name != env_name) {
    return kErrorFailedServiceControllerConnect;
  }
  DispatchState& d = Dispatch();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.name = name;
    d.status_path = std::string(env_dir) + "/" + name + "/" + kStatusFile;
    d.dispatched = true;
  }
  // The stop control arrives as SIGTERM. Every thread blocks it (threads
  // inherit the mask) and one control thread takes it with sigwait, so the
  // handler runs on an ordinary thread.
  IgnoreBrokenPipeSignal();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StartDetachedThread([set]() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGHUP) continue;
      ServiceControlHandler handler;
      {
        std::lock_guard<std::mutex> lock(Dispatch().mu);
        handler = Dispatch().handler;
      }
      if (handler) handler(kServiceControlStop);
    }
  }, 256 * 1024);
  service_main();
  return 0;
}

bool RegisterServiceControlHandler(const std::string& name, ServiceControlHandler handler) {
  DispatchState& d = Dispatch();
  std::lock_guard<std::mutex> lock(d.mu);
  if (!d.dispatched || d.name != name) return false;
  d.handler = std::move(handler);
  return true;
}

bool ReportServiceStatus(const ServiceStatus& status) {
  DispatchState& d = Dispatch();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.dispatched) return false;
    path = d.status_path;
  }
  ServiceStatus s = status;
  s.pid = static_cast<int>(::getpid());
  return WriteFileAtomic(path, StatusText(s), 0644);
}

std::string ServiceBaseDir() {
  const char* base = std::getenv(kEnvBase);
  if (base == nullptr || *base != '/') return std::string();
  std::string s(base);
  if (s.back() != '/') s.push_back('/');
  return s;
}

int LastPlatformError() { return errno; }

void SetLastPlatformError(int code) { errno = code; }

}  // namespace orvel::platform
