// The service manager on Linux: records and status files in the services
// folder, detached launch by double fork, SIGTERM as the stop control.
#include "platform/service.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

// The caller's environment, copied into the launched server's with the service variables set over
// it.
extern char** environ;

namespace orvel::platform {
namespace {

// Files in each service's folder: record holds the installed settings, launch holds the pid and
// start time of the last launch, and state/status holds what the server last reported.
constexpr char kRecordFile[] = "record";
constexpr char kStateDir[] = "state";  // owned by the service's user
constexpr char kStatusFile[] = "state/status";
constexpr char kLaunchFile[] = "launch";
// Set for the launched server: RunServiceDispatcher needs the name and folder to find its status
// file, and ServiceBaseDir reads the base.
constexpr char kEnvName[] = "ORVEL_SERVICE_NAME";
constexpr char kEnvDir[] = "ORVEL_SERVICE_DIR";
constexpr char kEnvBase[] = "ORVEL_BASE_DIR";

using KeyValues = std::map<std::string, std::string>;

// Lines without '=' or with an empty key are skipped. A later duplicate key overwrites an earlier
// one, and the value is everything after the first '=', so it may hold more '='.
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
  // Read up to 64 KiB (1 << 16); on failure *kv stays as it was.
  if (!ReadFile(path, &text, 1 << 16)) return false;
  *kv = ParseKeyValues(text);
  return true;
}

int64_t ToInt(const KeyValues& kv, const char* key, int64_t dflt = 0) {
  auto it = kv.find(key);
  if (it == kv.end() || it->second.empty()) return dflt;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  // Anything after the number makes the value fall back: "12x" gives dflt, "12" gives 12.
  return (end && *end == '\0') ? v : dflt;
}

std::string Get(const KeyValues& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

// Values are single lines; a line break inside would forge other keys.
bool IsOneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

bool ValidName(const std::string& name) {
  // Names become folder names under the services folder, so only letters, digits, '_', '-' and '.'
  // are allowed, up to 80 bytes, never "." or "..", and a name cannot leave that folder.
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
  // Searched from the right because the command name in parentheses may itself contain ')' or
  // spaces.
  size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
  char state = text[paren + 2];
  // Zombie and dead states count as gone, so a server that has exited but is not yet reaped is not
  // taken as running.
  if (state == 'Z' || state == 'X') return 0;
  // Fields after the name: state is field 3; start time is field 22.
  size_t pos = paren + 2;
  // Each step skips past one space; 19 steps move pos from the start of field 3 to the start of
  // field 22.
  for (int field = 3; field < 22; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  // A field that is not a number also gives 0, which callers take as gone.
  return std::strtoull(text.c_str() + pos, nullptr, 10);
}

// A message as one line of printable text, at most 300 bytes.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= 300) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '\r' || u == '\n') {
      // A run of line breaks collapses to one space, and no space is put at the start.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string StatusText(const ServiceStatus& s) {
  // Written in the key=value form that ParseKeyValues reads back in Query; the message passes
  // through OneLine so it cannot add keys.
  return "state=" + std::to_string(static_cast<int>(s.state)) +
         "\ncontrols=" + std::to_string(s.controls_accepted) +
         "\nexit_code=" + std::to_string(s.exit_code) +
         "\ncheckpoint=" + std::to_string(s.checkpoint) +
         "\nwait_hint=" + std::to_string(s.wait_hint_ms) + "\npid=" + std::to_string(s.pid) +
         "\nmessage=" + OneLine(s.message) + "\n";
}

// Who the launched server becomes: looked up before the fork (the lookups
// are not safe between fork and exec).
struct Credentials {
  // False when no switch is needed; uid, gid and groups then stay unused.
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Resolves `user` for a launch by the current process: root switches to it,
// the user itself needs no switch, anyone else may not start it.
int ResolveCredentials(const std::string& user, Credentials* creds) {
  *creds = Credentials();
  // No user: the server runs as whoever launches it.
  if (user.empty()) return 0;
  // 16 KiB of room for the passwd strings; an entry too large for it makes getpwnam_r fail, which
  // is reported as a missing service.
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return kErrorServiceDoesNotExist;
  }
  // Already running as the user: no switch is needed, even when that user is not root.
  if (::geteuid() == pw.pw_uid) return 0;
  if (::geteuid() != 0) return kErrorAccessDenied;
  creds->switch_user = true;
  creds->uid = pw.pw_uid;
  creds->gid = pw.pw_gid;
  // When 64 are too few, getgrouplist sets count to the real number, so the second call gets a
  // vector of that size; if that call fails too, no supplementary groups are set.
  int count = 64;
  creds->groups.resize(count);
  if (::getgrouplist(user.c_str(), pw.pw_gid, creds->groups.data(), &count) < 0) {
    creds->groups.resize(count);
    if (::getgrouplist(user.c_str(), pw.pw_gid, creds->groups.data(), &count) < 0) count = 0;
  }
  creds->groups.resize(count);
  return 0;
}

// In the launched child: becomes the service's user keeping only
// CAP_NET_BIND_SERVICE (ambient, so it survives the exec), and forbids any
// later gain of privileges. Only system calls: it runs between fork and exec.
bool DropToUser(const Credentials& c) {
  // KEEPCAPS keeps the permitted capabilities across the setuid away from root, so
  // CAP_NET_BIND_SERVICE can still be set after it.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
  // Groups first, then gid, then uid: once the uid is no longer root, the other two could no
  // longer be changed.
  if (::setgroups(c.groups.size(), c.groups.data()) != 0) return false;
  if (::setgid(c.gid) != 0 || ::setuid(c.uid) != 0) return false;
  // Checks that both ids really changed, so a partial switch fails the launch rather than running
  // on as root.
  if (::getuid() != c.uid || ::geteuid() != c.uid) return false;
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  // Only the first of the two 32-bit words is filled, which holds CAP_NET_BIND_SERVICE; every
  // other capability is cleared.
  data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_BIND_SERVICE;
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  // A capability can be raised to ambient only while it is both permitted and inheritable, which
  // the capset above made it.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0) return false;
  ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  // After this, a set-user-id program run by the server cannot raise its privileges again.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Launches `image` detached from the caller (new session, reparented to
// init, standard streams on /dev/null). Returns the pid, or -errno.
int LaunchDetached(const std::string& image, const std::vector<std::string>& env_extra,
                   const Credentials& creds) {
  std::vector<std::string> env_strings;
  // Each inherited variable whose name matches an entry of env_extra (compared up to and including
  // '=') is dropped, and the extra entries are appended, so the service variables take their new
  // values.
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
  // The image path is both the program run and its only argument.
  char* argv[] = {image_copy.data(), nullptr};

  int fds[2];
  // The pipe carries the grandchild's pid and then any errno from the user switch or execve.
  // Close-on-exec shuts the write end on a successful exec, so the parent then reads end of file.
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
    // Second fork: the middle child exits at once, so the grandchild is reparented, and as it is
    // not a session leader it cannot gain a controlling terminal.
    pid_t grandchild = ::fork();
    // If the second fork failed, nobody writes a pid; the parent then sees a short read rather
    // than this exit code.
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
    // The signal mask survives exec; it is cleared so the server does not inherit signals the
    // caller had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failed user switch or chdir is sent through the pipe as an errno (EPERM when errno is 0),
    // and no exec is tried.
    if (creds.switch_user && (!DropToUser(creds) || ::chdir("/") != 0)) {
      int err = errno != 0 ? errno : EPERM;
      (void)!::write(fds[1], &err, sizeof(err));
      _exit(127);
    }
    ::execve(argv[0], argv, envp.data());
    int err = errno;
    (void)!::write(fds[1], &err, sizeof(err));
    _exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  // Waits only for the middle child, which exits right after its fork; the grandchild is never
  // waited for here.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int pid = 0;
  int exec_error = 0;
  // Blocks until the grandchild writes its pid or every write end closes. The second read then
  // gets an errno, or end of file when execve succeeded and close-on-exec shut the pipe.
  ssize_t n = ::read(fds[0], &pid, sizeof(pid));
  if (n == sizeof(pid)) {
    if (::read(fds[0], &exec_error, sizeof(exec_error)) != sizeof(exec_error)) exec_error = 0;
  }
  ::close(fds[0]);
  // No pid came: the second fork failed, or the middle child ended before it.
  if (n != sizeof(pid)) return -ECHILD;
  if (exec_error != 0) return -exec_error;
  return pid;
}

// One datagram to a Unix socket path ('@': the abstract namespace).
void SendDatagramToUnixPath(const char* path, const std::string& text) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  // The path must fit sun_path with room to spare; the address length counts only len bytes, so no
  // terminating zero is sent.
  if (len == 0 || len >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, path, len);
  // A leading '@' becomes a zero byte, the form of an abstract socket address.
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t addr_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
  (void)!::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const struct sockaddr*>(&addr), addr_len);
  ::close(fd);
}

// Under systemd (the unit is Type=notify) the states go to the manager's
// notification socket as well: READY=1 once running, STOPPING=1, and the
// reason of a failed start as the unit's status text.
void NotifySystemd(const ServiceStatus& s) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  // Only a value starting with '/' or '@' is taken; anything else sends nothing.
  if (socket_path == nullptr || (socket_path[0] != '/' && socket_path[0] != '@')) return;
  std::string text;
  switch (s.state) {
    case ServiceState::kRunning:
      text = "READY=1\nSTATUS=" + (s.message.empty() ? std::string("running") : OneLine(s.message));
      break;
    case ServiceState::kStopPending: text = "STOPPING=1\nSTATUS=stopping"; break;
    case ServiceState::kStartPending: text = "STATUS=starting"; break;
    case ServiceState::kStopped:
      text = "STATUS=" + (s.message.empty() ? std::string("stopped") : OneLine(s.message));
      break;
  }
  // Best effort: a failed send is ignored, and the caller still writes the status file.
  SendDatagramToUnixPath(socket_path, text);
}

// Server-side state of a dispatched service.
struct DispatchState {
  // mu guards every field; the control thread reads handler under it.
  std::mutex mu;
  std::string name;
  std::string status_path;
  ServiceControlHandler handler;
  // Set by RunServiceDispatcher; until then registering a handler and reporting status both fail.
  bool dispatched = false;
};

DispatchState& Dispatch() {
  // Made once and never freed, so the detached control thread can still reach it while static
  // destructors run at exit.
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
  // Only a value outside the four enumerators gets here.
  return "unknown";
}

std::string DefaultServicesDir() {
  const char* env = std::getenv(kEnvDir);
  // Order: the folder a launching manager passed, then a system folder for root, then
  // XDG_STATE_HOME when absolute, then .local/state under HOME (or /tmp).
  if (env != nullptr && *env != '\0') return env;
  if (::geteuid() == 0) return "/var/lib/orvel/services";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/orvel/services";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.local/state/orvel/services";
}

// Trailing slashes are trimmed, keeping a lone '/', so "a/b/" as the folder gives "a/b/name".
ServiceManager::ServiceManager(std::string services_dir) : dir_(std::move(services_dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string ServiceManager::ServiceDir(const std::string& name) const {
  return dir_ + "/" + name;
}

int ServiceManager::Install(const ServiceRecord& r) {
  // Every value goes into a one-line key=value record, so a line break anywhere is refused; the
  // image must be an absolute path.
  if (!ValidName(r.name) || !IsOneLine(r.display_name) || !IsOneLine(r.description) ||
      !IsOneLine(r.image_path) || !IsOneLine(r.base_dir) || !IsOneLine(r.user) ||
      r.image_path.empty() ||
      r.image_path[0] != '/') {
    return kErrorCallNotImplemented;
  }
  std::string sdir = ServiceDir(r.name);
  // An existing record means already installed; a folder without a record is used again.
  if (IsRegularFile(sdir + "/" + kRecordFile)) return kErrorServiceExists;
  Credentials creds;
  // The user is resolved before anything is written, so an unknown user, or a caller who may not
  // start as that user, leaves no folder behind.
  if (int rc = ResolveCredentials(r.user, &creds); rc != 0) return rc;
  if (!MakeDirectories(sdir, 0755)) return errno == EACCES ? kErrorAccessDenied : errno;
  std::string text = "name=" + r.name + "\ndisplay_name=" + r.display_name +
                     "\ndescription=" + r.description + "\nimage_path=" + r.image_path +
                     "\nstart_type=" + std::to_string(static_cast<int>(r.start_type)) +
                     "\nbase_dir=" + r.base_dir + "\nuser=" + r.user + "\n";
  if (!WriteFileAtomic(sdir + "/" + kRecordFile, text, 0644)) return kErrorAccessDenied;
  if (int rc = PrepareStateDir(r); rc != 0) return rc;
  ServiceStatus stopped;
  // A failure here is not checked: Query treats a missing status file like one that does not match
  // the launch.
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
  // Only 2 reads as automatic; any other value, or a missing one (3 by default), reads as on
  // demand.
  r->start_type = ToInt(kv, "start_type", 3) == 2 ? ServiceStartType::kAuto
                                                  : ServiceStartType::kDemand;
  r->base_dir = Get(kv, "base_dir");
  r->user = Get(kv, "user");
  return 0;
}

int ServiceManager::PrepareStateDir(const ServiceRecord& r) const {
  // The record and the launch file stay the manager's; the server's user
  // writes only state/.
  std::string state = ServiceDir(r.name) + "/" + kStateDir;
  if (!MakeDirectories(state, 0755)) return errno == EACCES ? kErrorAccessDenied : errno;
  Credentials creds;
  if (int rc = ResolveCredentials(r.user, &creds); rc != 0) return rc;
  // Only when switching users is the state folder handed to the service's user, so that the server
  // can write its status there.
  if (creds.switch_user && ::chown(state.c_str(), creds.uid, creds.gid) != 0) {
    return kErrorAccessDenied;
  }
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
  // The launch file names the last process started; its start time tells that process from an
  // unrelated one that got the same pid later.
  if (ReadKeyValues(sdir + "/" + kLaunchFile, &launch)) {
    launched_pid = static_cast<int>(ToInt(launch, "pid"));
    launched_start = static_cast<uint64_t>(ToInt(launch, "start_time"));
  }
  // Alive needs the same pid with the same nonzero start time; a zombie or a reused pid reads back
  // 0 or another time.
  bool alive = launched_pid > 0 && ProcessStartTime(launched_pid) == launched_start &&
               launched_start != 0;
  KeyValues st;
  ReadKeyValues(sdir + "/" + kStatusFile, &st);
  int reported_pid = static_cast<int>(ToInt(st, "pid"));
  // The status file counts only when the launched process wrote it; a status left by an earlier
  // launch carries another pid and is ignored.
  if (reported_pid == launched_pid && launched_pid > 0) {
    status->state = static_cast<ServiceState>(ToInt(st, "state", 1));
    status->controls_accepted = static_cast<int>(ToInt(st, "controls"));
    status->exit_code = static_cast<int>(ToInt(st, "exit_code"));
    status->checkpoint = static_cast<int>(ToInt(st, "checkpoint"));
    status->wait_hint_ms = static_cast<int>(ToInt(st, "wait_hint"));
    status->message = OneLine(Get(st, "message"));
    status->pid = reported_pid;
    // A state outside the enum's range, from a damaged file, reads as stopped.
    if (status->state < ServiceState::kStopped || status->state > ServiceState::kRunning) {
      status->state = ServiceState::kStopped;
    }
  } else if (alive) {
    // Launched, but the service has not reported yet.
    status->state = ServiceState::kStartPending;
    status->pid = launched_pid;
  }
  // A dead process overrides what it last reported: a status saying running with pid 4242 reads as
  // stopped once that pid's start time no longer matches.
  if (!alive) {
    status->state = ServiceState::kStopped;
    status->controls_accepted = 0;
    status->pid = 0;
    // The message (why a start failed) stays: it belongs to the last launch.
  }
  return 0;
}

int ServiceManager::Start(const std::string& name) {
  ServiceRecord record;
  if (int rc = ReadRecord(name, &record); rc != 0) return rc;
  ServiceStatus now;
  // Any state but stopped, start pending included, refuses a second launch.
  Query(name, &now);
  if (now.state != ServiceState::kStopped) return kErrorServiceAlreadyRunning;
  // Checked with the caller's own ids, before any user switch.
  if (::access(record.image_path.c_str(), X_OK) != 0) return kErrorFileNotFound;
  Credentials creds;
  if (int rc = ResolveCredentials(record.user, &creds); rc != 0) return rc;
  // Records from before the state folder get it here.
  if (int rc = PrepareStateDir(record); rc != 0) return rc;
  std::vector<std::string> env = {std::string(kEnvName) + "=" + name,
                                  std::string(kEnvDir) + "=" + dir_};
  if (!record.base_dir.empty()) env.push_back(std::string(kEnvBase) + "=" + record.base_dir);
  int pid = LaunchDetached(record.image_path, env, creds);
  // LaunchDetached gives -errno; it is negated back into a positive error code.
  if (pid < 0) return -pid;
  // The start time tells a reused pid from our process. It is read right
  // after the launch; a process that already ended is simply stopped.
  uint64_t start = ProcessStartTime(pid);
  // If the process has already exited, start is 0 and Query never counts it alive, so the service
  // reads as stopped.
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
  // Stop goes only to a running server that announced it accepts stop; a start-pending one is
  // refused.
  if (!(now.controls_accepted & kServiceAcceptStop) || now.state != ServiceState::kRunning) {
    return kErrorServiceCannotAcceptControl;
  }
  // The server receives this SIGTERM through the control thread RunServiceDispatcher started,
  // which calls its handler.
  if (::kill(now.pid, SIGTERM) != 0) return errno == EPERM ? kErrorAccessDenied : errno;
  return 0;
}

int ServiceControl::PollForState(const std::string& name, ServiceState wanted,
                                 int64_t timeout_ms, int64_t poll_ms,
                                 ServiceStatus* status) const {
  // Returns 0 both on reaching the wanted state and on time-out, so the caller compares
  // status->state to tell them apart; stopped also ends the wait, since a stopped server will not
  // reach another state by itself.
  int64_t deadline = TickMs() + timeout_ms;
  for (;;) {
    if (int rc = Query(name, status); rc != 0) return rc;
    if (status->state == wanted || status->state == ServiceState::kStopped) return 0;
    if (TickMs() >= deadline) return 0;
    SleepMs(poll_ms);
  }
}

int ServiceManager::WaitForState(const std::string& name, ServiceState wanted,
                                 int64_t timeout_ms, ServiceStatus* status) const {
  // Steps of 50 ms: a 2000 ms timeout makes about 40 queries.
  return PollForState(name, wanted, timeout_ms, 50, status);
}

int ServiceManager::Uninstall(const std::string& name) {
  ServiceStatus now;
  // Query here only checks that the service exists; the state it reads is not used.
  if (int rc = Query(name, &now); rc != 0) return rc;
  // Files go before their folders, since rmdir removes only empty ones; anything else left inside
  // keeps the folder in place.
  std::string sdir = ServiceDir(name);
  ::unlink((sdir + "/" + kLaunchFile).c_str());
  ::unlink((sdir + "/" + kStatusFile).c_str());
  ::unlink((sdir + "/" + kRecordFile).c_str());
  ::rmdir((sdir + "/" + kStateDir).c_str());
  ::rmdir(sdir.c_str());
  return 0;
}

int RunServiceDispatcher(const std::string& name, ServiceMain service_main) {
  const char* env_name = std::getenv(kEnvName);
  const char* env_dir = std::getenv(kEnvDir);
  // Accepted only in a process launched for this very name, recognized by the variables
  // LaunchDetached set.
  if (env_name == nullptr || env_dir == nullptr || name != env_name) {
    return kErrorFailedServiceControllerConnect;
  }
  DispatchState& d = Dispatch();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.name = name;
    // The same path that the manager reads in Query: <services folder>/<name>/state/status.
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
  // Blocked before the control thread starts, so that thread and every later one inherit the mask
  // and the signals arrive only through sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StartDetachedThread([set]() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // SIGHUP is taken and ignored; SIGTERM and SIGINT both become a stop control.
      if (sig == SIGHUP) continue;
      ServiceControlHandler handler;
      {
        // The handler is copied under the lock and called outside it, so a handler that reports
        // status or registers again does not deadlock on mu.
        std::lock_guard<std::mutex> lock(Dispatch().mu);
        handler = Dispatch().handler;
      }
      if (handler) handler(kServiceControlStop);
    }
  }, 256 * 1024);
  // service_main runs on the calling thread, and the dispatcher returns 0 once it returns.
  service_main();
  return 0;
}

bool RegisterServiceControlHandler(const std::string& name, ServiceControlHandler handler) {
  DispatchState& d = Dispatch();
  std::lock_guard<std::mutex> lock(d.mu);
  // Only the name given to RunServiceDispatcher is accepted, and only after it has run.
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
  // The pid written is always this process's own, so that Query can match it against the launch
  // file.
  s.pid = static_cast<int>(::getpid());
  NotifySystemd(s);
  // systemd is told first; only the file write decides the result.
  return WriteFileAtomic(path, StatusText(s), 0644);
}

std::string DefaultBaseDir(const std::string& image_dir) {
  // The launched service's ORVEL_BASE_DIR comes first, then a base fixed at build time, then the
  // image's folder, each made to end in '/'.
  std::string base = ServiceBaseDir();
  if (!base.empty()) return base;
#ifdef ORVEL_INSTALL_BASE
  base = ORVEL_INSTALL_BASE;
#endif
  if (base.empty()) base = image_dir;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  return base;
}

std::string ServiceBaseDir() {
  const char* base = std::getenv(kEnvBase);
  // Only an absolute path is taken: "/srv/orvel" becomes "/srv/orvel/".
  if (base == nullptr || *base != '/') return std::string();
  std::string s(base);
  if (s.back() != '/') s.push_back('/');
  return s;
}

// errno of the calling thread.
int LastPlatformError() { return errno; }

void SetLastPlatformError(int code) { errno = code; }

}  // namespace orvel::platform
