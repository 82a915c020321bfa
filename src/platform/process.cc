// Running programs with posix_spawn.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orvel::platform {
namespace {

// Spawns argv with standard input and error on /dev/null and standard output
// into `out` (null: /dev/null), and waits for it.
int Spawn(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  // posix_spawnp takes non-const char* arguments, so the strings are copied to give them writable
  // storage.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  // Both pipe ends are close-on-exec; in the child, dup2 puts the write end on fd 1, and the new
  // descriptor does not carry that flag.
  if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading: while the parent holds it, the read below
  // would never see end of file.
  if (out != nullptr) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (out != nullptr) ::close(pipe_fds[0]);
    return -1;
  }
  if (out != nullptr) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Reading goes on past 64 KiB and only drops data, so the child never blocks on a full pipe;
      // the kept text can reach 65535 + 4096 bytes.
      if (out->size() < 65536) out->append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv) { return Spawn(argv, nullptr); }

int RunProgramOutput(const std::vector<std::string>& argv, std::string* out) {
  out->clear();
  return Spawn(argv, out);
}

bool SystemdIsInit() {
  struct stat st;
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvel::platform
