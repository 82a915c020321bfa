// Environment, PATH lookup and detached starts for the administrator tool.
#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvel::platform {

// Returns an empty string both for an unset variable and for one set to the empty string, so
// callers cannot tell the two apart.
std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// A name holding a "/" is checked as given (relative to the working directory when it does not
// start with "/"); any other name is tried in each PATH folder in order, and the first executable
// match wins.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) {
    return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  std::string path = GetEnv("PATH");
  // An empty or unset PATH falls back to this fixed list of system folders.
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  size_t pos = 0;
  // Using "<=" gives a trailing colon one final empty piece. Empty pieces (as in "a::b") are
  // skipped rather than meaning the working directory. The loop ends once pos passes the end, at
  // size() + 1.
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(pos, colon - pos);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    pos = colon + 1;
  }
  return std::string();
}

bool LaunchDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // execvp wants writable char pointers, so they point into this copy, which lives until exec.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // The grandchild runs the program; the child ends at once so that nobody
  // has to reap the program. A pipe tells whether exec worked.
  int fds[2];
  // O_CLOEXEC closes the write end on a successful exec, so the parent reads end-of-file; a failed
  // exec writes one byte instead.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    // The child exits right after the second fork, with status 1 when that fork failed, so the
    // parent learns of it through waitpid.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    // Reached only when execvp returned, that is, when the program could not be started.
    char failed = 1;
    ssize_t ignored = ::write(fds[1], &failed, 1);
    (void)ignored;
    ::_exit(127);
  }
  ::close(fds[1]);
  // The write end was closed just above; otherwise the read below would never see end-of-file.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char failed = 0;
  ssize_t n;
  // Blocks until the grandchild has exec'd or written its byte, because it holds the last write
  // end.
  do {
    n = ::read(fds[0], &failed, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  // Success needs the child to exit with 0 and no byte read; for a missing program n is 1, so the
  // result is false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace orvel::platform
