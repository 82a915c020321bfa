// Running an administrator's command line through /bin/sh -c with its
// output on a pipe: the output is read with a bound, and the command (with
// everything it started in its process group) is ended after a time limit.
#ifndef ORVEL_PLATFORM_SHELL_COMMAND_H_
#define ORVEL_PLATFORM_SHELL_COMMAND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel::platform {

struct ShellRun {
  bool started = false;
  bool ended_by_limit = false;  // still running at the limit (or at stop): killed
  size_t output_bytes = 0;      // read and thrown away
  int exit_code = -1;           // when it exited by itself
};

// Runs `command` (a shell command line) with standard input and error on
// /dev/null and standard output on a pipe. While `read_output`, reads and
// discards at most `max_output` bytes of it. Waits until the command ends,
// at most `limit_ms` (or until `*stop`, checked every 50 ms), then sends
// SIGTERM and, 500 ms later, SIGKILL to its process group, and reaps it.
ShellRun RunShellCommand(const std::string& command, bool read_output, size_t max_output,
                         int64_t limit_ms, const std::atomic<bool>* stop);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SHELL_COMMAND_H_
