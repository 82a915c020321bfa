// What the administrator tool needs from the desktop session: environment
// variables, whether it runs as root, finding a program on PATH, starting a
// program without waiting for it (xdg-open, pkexec, companion programs) and
// renaming a file.
#ifndef ORVEL_PLATFORM_DESKTOP_H_
#define ORVEL_PLATFORM_DESKTOP_H_

#include <string>
#include <vector>

namespace orvel::platform {

// The variable's value, empty when unset.
std::string GetEnv(const char* name);
bool RunningAsRoot();
// The full path of `name` found on PATH (or `name` itself when it holds a
// "/" and is executable); empty when not found.
std::string FindProgram(const std::string& name);
// Starts argv[0] (searched on PATH) detached in its own session, standard
// streams on /dev/null, and returns at once; nobody waits for it. False when
// it could not be started.
bool LaunchDetached(const std::vector<std::string>& argv);
// rename(2); false on failure.
bool RenameFile(const std::string& from, const std::string& to);

// Starts programs for the tool; tests put a recording fake in its place.
class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  virtual bool Launch(const std::vector<std::string>& argv) = 0;
};

// LaunchDetached.
class DetachedLauncher : public ProgramLauncher {
 public:
  bool Launch(const std::vector<std::string>& argv) override { return LaunchDetached(argv); }
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_DESKTOP_H_
