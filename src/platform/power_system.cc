// The system's power control: systemctl for the actions (or the program
// ORVEL_POWER_COMMAND names, given the same verb), and a systemd-inhibit
// sleep lock for keep-awake. The lock is held by a child "systemd-inhibit
// ... cat" whose input is a pipe of ours: when we let go (or the server
// ends in any way) the pipe closes, cat ends and the lock goes with it.
#include "platform/power_system.h"

#ifndef ORVEL_POWER_REAL
#define ORVEL_POWER_REAL 0
#endif

#if ORVEL_POWER_REAL

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace orvel::platform {
namespace {

class SystemPowerControl : public PowerControl {
 public:
  ~SystemPowerControl() override { ReleaseAwake(); }

  bool Act(PowerAction action, bool force) override {
    // Checked again here: nothing marked as a test ever reaches the system.
    if (UnderTest()) return false;
    const char* other = std::getenv("ORVEL_POWER_COMMAND");
    std::vector<std::string> argv;
    if (other != nullptr && *other != '\0') {
      argv = {other, PowerActionWord(action)};
    } else {
      argv = {"systemctl"};
      const bool sleeps = action == PowerAction::kSuspend || action == PowerAction::kHibernate;
      if (force && sleeps) argv.push_back("--check-inhibitors=no");
      argv.push_back(PowerActionWord(action));
    }
    return RunProgram(argv) == 0;
  }

  bool HoldAwake() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (pid_ > 0) return true;
    if (UnderTest() || !SystemdIsInit()) return false;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"systemd-inhibit", "--what=sleep:idle", "--who=Orvel",
                                     "--why=Orvel file server is in use", "--mode=block", "cat"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    if (rc != 0) {
      ::close(pipe_fds[1]);
      return false;
    }
    pid_ = pid;
    hold_fd_ = pipe_fds[1];
    return true;
  }

  void ReleaseAwake() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (pid_ <= 0) return;
    ::close(hold_fd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    hold_fd_ = -1;
  }

  const char* kind() const override { return "system"; }

 private:
  std::mutex lock_;
  pid_t pid_ = -1;
  int hold_fd_ = -1;
};

}  // namespace

std::unique_ptr<PowerControl> MakeSystemPowerControl() {
  if (UnderTest()) return nullptr;
  return std::make_unique<SystemPowerControl>();
}

}  // namespace orvel::platform

#else  // built with the tests: the system's power control does not exist here

namespace orvel::platform {

std::unique_ptr<PowerControl> MakeSystemPowerControl() { return nullptr; }

}  // namespace orvel::platform

#endif
