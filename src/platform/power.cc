// Choosing the power control, and the recording one.
#include "platform/power.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/power_system.h"

namespace orvel::platform {

const char* PowerActionWord(PowerAction action) {
  switch (action) {
    case PowerAction::kPowerOff: return "poweroff";
    case PowerAction::kReboot: return "reboot";
    case PowerAction::kSuspend: return "suspend";
    case PowerAction::kHibernate: return "hibernate";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an int.
  return "poweroff";
}

void RecordingPowerControl::Record(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.push_back(line);
  // The line is always kept in memory for lines(); the file is opened afresh for each line, so
  // nothing stays open between requests.
  if (file_.empty()) return;
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A file that cannot be opened loses only its copy of the line; the memory copy is already kept.
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write of a short line: lines of concurrent callers never mix.
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

bool RecordingPowerControl::Act(PowerAction action, bool force) {
  Record(std::string(PowerActionWord(action)) + (force ? " force" : ""));
  return true;
}

bool RecordingPowerControl::HoldAwake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (awake_) return true;
    awake_ = true;
  }
  // Recorded after the lock is released: Record takes the same mutex, which is not recursive.
  Record("awake");
  return true;
}

void RecordingPowerControl::ReleaseAwake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!awake_) return;
    awake_ = false;
  }
  Record("awake released");
}

std::vector<std::string> RecordingPowerControl::lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

bool UnderTest() {
  return std::getenv("ORVEL_POWER_RECORD") != nullptr ||
         std::getenv("ORVEL_CLOCK_SKEW_FILE") != nullptr;
}

std::unique_ptr<PowerControl> MakePowerControl() {
  // Under a test mark the system control is never asked for; where it is absent (null from test
  // builds) the recording one stands in.
  if (!UnderTest()) {
    if (std::unique_ptr<PowerControl> system = MakeSystemPowerControl()) return system;
  }
  const char* file = std::getenv("ORVEL_POWER_RECORD");
  // An unset variable gives an empty file name, so requests are kept in memory only.
  return std::make_unique<RecordingPowerControl>(file ? file : "");
}

}  // namespace orvel::platform
