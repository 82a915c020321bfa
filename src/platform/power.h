// The machine's power state: switching it off, restarting it, putting it
// to sleep, and holding it awake while the server is busy.
//
// The system's own control (systemctl, a systemd-inhibit sleep lock) is
// built only into programs made without the tests (ORVEL_POWER_REAL, the
// release preset), and even there it is never used when the environment
// carries a test mark (ORVEL_POWER_RECORD or ORVEL_CLOCK_SKEW_FILE, which
// the test harness sets for every server it starts). Everywhere else the
// requests are recorded: in memory, and as lines appended to the file
// ORVEL_POWER_RECORD names.
#ifndef ORVEL_PLATFORM_POWER_H_
#define ORVEL_PLATFORM_POWER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel::platform {

enum class PowerAction { kPowerOff, kReboot, kSuspend, kHibernate };

// "poweroff", "reboot", "suspend", "hibernate" (systemctl's verbs).
const char* PowerActionWord(PowerAction action);

// Thread safety: every member may be called from any thread.
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Asks the system for `action`; `force` ignores other programs' locks
  // (suspend and hibernate only). True when the request was accepted.
  virtual bool Act(PowerAction action, bool force) = 0;
  // Asks the system to keep the computer running until ReleaseAwake; a
  // second call while held does nothing. False when it cannot be had.
  virtual bool HoldAwake() = 0;
  virtual void ReleaseAwake() = 0;
  // What this control is, for the start log: "system" or "recorded".
  virtual const char* kind() const = 0;
};

// Records requests as lines ("poweroff", "reboot", "suspend force",
// "awake", "awake released", ...), appended to `file` when it is not empty.
class RecordingPowerControl : public PowerControl {
 public:
  explicit RecordingPowerControl(std::string file = std::string()) : file_(std::move(file)) {}
  bool Act(PowerAction action, bool force) override;
  bool HoldAwake() override;
  void ReleaseAwake() override;
  const char* kind() const override { return "recorded"; }
  std::vector<std::string> lines() const;

 private:
  void Record(const std::string& line);

  const std::string file_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  bool awake_ = false;
};

// True when the environment carries a mark of the tests.
bool UnderTest();

// The power control of this process: the system's when this program was
// built with it and no test mark is present, else a recording one.
std::unique_ptr<PowerControl> MakePowerControl();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_POWER_H_
