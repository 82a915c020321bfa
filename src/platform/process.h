// Running other programs: a command with arguments (no shell), waiting for
// its exit code.
#ifndef ORVEL_PLATFORM_PROCESS_H_
#define ORVEL_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

namespace orvel::platform {

// Runs argv[0] (searched on PATH) with `argv`, standard streams on
// /dev/null, and waits for it. Returns its exit code, or -1 when it could
// not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv);

// The same, with its standard output collected into `out` (at most 64 KiB).
int RunProgramOutput(const std::vector<std::string>& argv, std::string* out);

// True when systemd manages this machine.
bool SystemdIsInit();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_PROCESS_H_
