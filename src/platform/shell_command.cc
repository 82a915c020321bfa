#include "platform/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace orvel::platform {
namespace {

constexpr int kStepMs = 50;
constexpr int kTermGraceMs = 500;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True once the command has ended; it stays unreaped (a zombie keeps its
// process group's number from being given to anyone else).
bool Ended(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

}  // namespace

ShellRun RunShellCommand(const std::string& command, bool read_output, size_t max_output,
                         int64_t limit_ms, const std::atomic<bool>* stop) {
  ShellRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the limit reaches what the command started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::string shell = "/bin/sh", dash_c = "-c", line = command;
  char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  run.started = true;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  bool pipe_open = true;
  const int64_t begin = MonotonicMs();
  bool ended = false;
  while (!(ended = Ended(pid))) {
    if (MonotonicMs() - begin >= limit_ms || (stop != nullptr && stop->load())) break;
    if (pipe_open && read_output && run.output_bytes < max_output) {
      pollfd p{fds[0], POLLIN, 0};
      ::poll(&p, 1, kStepMs);
      char buffer[512];
      const size_t want = std::min(sizeof(buffer), max_output - run.output_bytes);
      const ssize_t n = ::read(fds[0], buffer, want);
      if (n > 0) run.output_bytes += static_cast<size_t>(n);
      if (n == 0) pipe_open = false;
    } else {
      ::usleep(kStepMs * 1000);
    }
  }
  // Unread output stays in the pipe; closing our end lets a writer fail
  // instead of waiting for room.
  ::close(fds[0]);
  if (!ended) {
    run.ended_by_limit = true;
    ::kill(-pid, SIGTERM);
    const int64_t term_at = MonotonicMs();
    while (!Ended(pid) && MonotonicMs() - term_at < kTermGraceMs) ::usleep(10000);
    // Everything left in its group, while the unreaped leader still holds
    // the group's number.
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.ended_by_limit && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace orvel::platform
