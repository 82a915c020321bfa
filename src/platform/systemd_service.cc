// The service layer over systemctl and the unit orveld.service.
#include "platform/systemd_service.h"

#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace orvel::platform {
namespace {

// The drop-in file's name; it sits in the folder orveld.service.d under the unit folder, which
// DropInPath and Install both build.
constexpr char kDropInName[] = "orvel-paths.conf";

// A path as one word of a unit setting: absolute, no characters that end or
// escape a word, '%' doubled (systemd's specifier sign), quoted when it
// holds a space.
bool UnitWord(const std::string& path, std::string* word) {
  // An empty or relative path is refused outright, so "relative/" never reaches a unit line.
  if (path.empty() || path[0] != '/') return false;
  std::string out;
  bool space = false;
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters include the line break, which would end the ReadWritePaths line and let
    // the rest of the path start a new setting; quotes and backslashes would open or escape a
    // word.
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    if (c == ' ') space = true;
    // The '%' is pushed twice, so "/srv/100%/" comes out as "/srv/100%%/".
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  *word = space ? "\"" + out + "\"" : out;
  return true;
}

// Splits `systemctl show` output into Key=Value pairs, cutting at the first '=' so a value may
// itself hold '='; lines without '=' are skipped and a repeated key keeps its last value.
std::map<std::string, std::string> ParseShow(const std::string& text) {
  std::map<std::string, std::string> kv;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Past the last line with no trailing newline this makes pos size+1, which ends the loop.
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

}  // namespace

bool SystemdUnitInstalled(const std::string& root) {
  std::string r = root;
  // Normalises the root so "" becomes "/" and "/tmp/x" becomes "/tmp/x/" before folder names are
  // appended.
  if (r.empty() || r.back() != '/') r.push_back('/');
  // The unit file alone is not enough: without run/systemd/system under the root the answer is
  // false even when the unit exists.
  if (!IsDirectory(r + "run/systemd/system")) return false;
  for (const char* dir : {"etc/systemd/system/", "lib/systemd/system/", "usr/lib/systemd/system/"}) {
    if (IsRegularFile(r + dir + kSystemdUnit)) return true;
  }
  return false;
}

std::string SystemdDropIn(const ServiceRecord& record) {
  std::string base;
  // An empty result is the refusal signal; Install turns it into kErrorCallNotImplemented.
  if (!UnitWord(record.base_dir, &base)) return std::string();
  std::string text =
      "# Written by orvelcfg service install: the base folder and the accounts'\n"
      "# backup folders, which the service may write.\n[Service]\n";
  if (!record.user.empty()) {
    for (char c : record.user) {
      // Only letters, digits, '_', '-' and '.' are allowed, so a user such as
      // "root\nExecStartPre=/bin/sh" yields empty text.
      if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
        return std::string();
      }
    }
    // An empty user leaves the User= and Group= lines out entirely.
    text += "User=" + record.user + "\nGroup=\n";
  }
  // The raw base_dir goes inside the quotes; UnitWord above has already refused any quote,
  // backslash or line break in it.
  text += "Environment=\"ORVEL_BASE_DIR=" + record.base_dir + "\"\n";
  // The base folder carries no '-' prefix, unlike the backup folders below.
  text += "ReadWritePaths=" + base;
  for (const std::string& dir : record.writable_dirs) {
    std::string word;
    if (!UnitWord(dir, &word)) return std::string();
    // '-': a backup folder that does not exist yet does not stop the unit.
    text += " -" + word;
  }
  text += "\n";
  return text;
}

SystemdServiceControl::SystemdServiceControl(CommandRunner runner, std::string unit_dir)
    : runner_(std::move(runner)), unit_dir_(std::move(unit_dir)) {
  // With no runner given, calls go to the real process functions, collecting output only when the
  // caller asks for it.
  if (!runner_) runner_ = [](const std::vector<std::string>& argv, std::string* out) {
    return out != nullptr ? RunProgramOutput(argv, out) : RunProgram(argv);
  };
}

std::string SystemdServiceControl::DropInPath() const {
  // With the default folder this is /etc/systemd/system/orveld.service.d/orvel-paths.conf.
  return unit_dir_ + "/" + kSystemdUnit + ".d/" + kDropInName;
}

int SystemdServiceControl::Systemctl(std::vector<std::string> args, std::string* out) const {
  // The args are taken by value, so prepending the program name leaves the caller's vector alone.
  args.insert(args.begin(), "systemctl");
  return runner_(args, out);
}

int SystemdServiceControl::Install(const ServiceRecord& record) {
  std::string text = SystemdDropIn(record);
  // Refused text stops the install before any file is written or systemctl is run.
  if (text.empty()) return kErrorCallNotImplemented;
  // The .d folder must exist before the atomic write can place the drop-in in it.
  if (!MakeDirectories(unit_dir_ + "/" + kSystemdUnit + ".d", 0755) ||
      !WriteFileAtomic(DropInPath(), text, 0644)) {
    return kErrorAccessDenied;
  }
  // The reload comes before enable so systemd has read the new drop-in; any failing step reports
  // kErrorAccessDenied.
  if (Systemctl({"daemon-reload"}) != 0) return kErrorAccessDenied;
  // Only an automatic start type enables the unit; any other start type runs just the reload.
  if (record.start_type == ServiceStartType::kAuto &&
      Systemctl({"enable", kSystemdUnit}) != 0) {
    return kErrorAccessDenied;
  }
  return 0;
}

// The name is unused and every step's result is ignored, so this always returns 0; the final
// reload makes systemd forget the removed drop-in.
int SystemdServiceControl::Uninstall(const std::string&) {
  Systemctl({"disable", kSystemdUnit});
  RemoveFile(DropInPath());
  Systemctl({"daemon-reload"});
  return 0;
}

// Status is reset first, so an error return leaves a default status rather than stale fields.
int SystemdServiceControl::Query(const std::string&, ServiceStatus* status) const {
  *status = ServiceStatus();
  std::string out;
  // One show call reads all four properties; a nonzero exit means systemctl itself could not be
  // used.
  if (Systemctl({"show", "--property=LoadState,ActiveState,MainPID,StatusText", kSystemdUnit},
                &out) != 0) {
    return kErrorFailedServiceControllerConnect;
  }
  auto kv = ParseShow(out);
  // Missing keys read as empty through operator[]: a missing ActiveState falls to stopped and a
  // missing MainPID gives atoi("") = 0.
  if (kv["LoadState"] == "not-found") return kErrorServiceDoesNotExist;
  const std::string& active = kv["ActiveState"];
  if (active == "active" || active == "reloading") {
    status->state = ServiceState::kRunning;
    // Only a running unit reports that it accepts a stop.
    status->controls_accepted = kServiceAcceptStop;
  } else if (active == "activating") {
    status->state = ServiceState::kStartPending;
  } else if (active == "deactivating") {
    status->state = ServiceState::kStopPending;
  } else {
    // Any other word, including an empty one, counts as stopped.
    status->state = ServiceState::kStopped;  // inactive, failed
  }
  status->pid = std::atoi(kv["MainPID"].c_str());
  // The server's own status text: why a start failed, or what a running
  // server cannot do; its plain state words are no message.
  const std::string& text = kv["StatusText"];
  if (text != "running" && text != "starting" && text != "stopping" && text != "stopped") {
    status->message = text;
  }
  return 0;
}

int SystemdServiceControl::Start(const std::string& name) {
  ServiceStatus now;
  if (int rc = Query(name, &now); rc != 0) return rc;
  // Start and stop pending also count as running here, so only a stopped unit gets a start.
  if (now.state != ServiceState::kStopped) return kErrorServiceAlreadyRunning;
  // The unit is Type=notify: systemctl returns once the server reported
  // running, or failed. A failure is read back by the caller's query.
  Systemctl({"start", kSystemdUnit});
  // The start command's exit code is not looked at; success here only means the command was
  // issued.
  return 0;
}

int SystemdServiceControl::Stop(const std::string& name) {
  ServiceStatus now;
  if (int rc = Query(name, &now); rc != 0) return rc;
  // Any state other than stopped may be stopped, including start pending.
  if (now.state == ServiceState::kStopped) return kErrorServiceNotActive;
  // A nonzero exit from systemctl stop becomes kErrorServiceCannotAcceptControl.
  return Systemctl({"stop", kSystemdUnit}) == 0 ? 0 : kErrorServiceCannotAcceptControl;
}

int SystemdServiceControl::WaitForState(const std::string& name, ServiceState wanted,
                                        int64_t timeout_ms, ServiceStatus* status) const {
  return PollForState(name, wanted, timeout_ms, 100, status);
}

}  // namespace orvel::platform
