// Fault points for tests: the file, socket and clock calls of this folder ask
// here whether to fail, so tests can make a disk fill up, a write come up
// short, a read or an open fail, an accept, send or receive break, or the
// time of day jump, in the middle of real work.
//
// Unarmed (always, in a program built without ORVEL_FAULT_INJECTION), every
// check is one relaxed atomic load. Unit tests arm rules directly; orveld
// arms the rules of the variable ORVEL_FAULTS once at its start, and only
// when built with the option (the tests' presets), so a shipped server has
// no such door.
//
// A rule is `point[@match]:countdown:value[:times]`, rules joined by ",":
//   point      file_open, file_read, file_write, file_short_write, file_sync,
//              accept, send, recv, wall_clock
//   match      for the file points a piece of the file's path; for the
//              socket points the socket's local or peer port; empty:
//              every call
//   countdown  the first matching call that fails (1: the first one)
//   value      the errno to fail with (a number or a name: ENOSPC, EIO,
//              EMFILE, ECONNRESET, ...)
//   times      how many matching calls fail from there (default 1; 0: all)
// For wall_clock (no match) countdown and times are seconds of the monotonic
// clock since arming, and value the seconds (may be negative) the time of
// day moves while the rule holds: `wall_clock:2:-86400:5` sets the clock a
// day back two seconds after the start and forward again five seconds later.
// A `file_short_write` writes half of what it was given and reports that
// count; the next write on the same file then fails with the rule's errno,
// as a disk that fills up in the middle of a write does.
//
// Thread safety: the checks may run on any thread; arming and disarming
// happen while no checked call runs (at a program's start, in a test body).
#ifndef ORVEL_PLATFORM_FAULT_INJECTION_H_
#define ORVEL_PLATFORM_FAULT_INJECTION_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

enum class FaultPoint {
  kFileOpen,
  kFileRead,
  kFileWrite,
  kFileShortWrite,
  kFileSync,
  kAccept,
  kSend,
  kRecv,
  kWallClock,
};

struct FaultRule {
  FaultPoint point = FaultPoint::kFileWrite;
  std::string match;
  int64_t countdown = 1;
  int64_t value = 0;
  int64_t times = 1;
};

// True when the program was built with the fault points.
bool FaultInjectionBuiltIn();

// Parses rules in the form above; false (and `out` untouched) on any error.
bool ParseFaultRules(std::string_view text, std::vector<FaultRule>* out);

// Installs `rules` in place of any armed ones; an empty list disarms.
// Without the built-in fault points this does nothing and returns false.
bool ArmFaults(const std::vector<FaultRule>& rules);
void DisarmFaults();
// Arms the rules of ORVEL_FAULTS, when set and the fault points are built
// in; false when the text does not parse (nothing is armed then).
bool ArmFaultsFromEnvironment();

namespace fault_detail {
extern std::atomic<bool> g_armed;
int Due(FaultPoint point, int fd);
int DuePath(FaultPoint point, const char* path);
int DueAt(FaultPoint point, int dir, const char* name);
ssize_t Write(int fd, const void* data, size_t len);
int64_t WallShift();
}  // namespace fault_detail

inline bool FaultsArmed() { return fault_detail::g_armed.load(std::memory_order_relaxed); }

// The errno of a fault due now at `point` for the open file or socket `fd`
// (its subject: the file's path or the socket's ports); 0 when none.
inline int DueFault(FaultPoint point, int fd) {
  return FaultsArmed() ? fault_detail::Due(point, fd) : 0;
}
// The same for a file about to be opened by path, or by `name` in the
// folder open at `dir`.
inline int DueFaultPath(FaultPoint point, const char* path) {
  return FaultsArmed() ? fault_detail::DuePath(point, path) : 0;
}
inline int DueFaultAt(FaultPoint point, int dir, const char* name) {
  return FaultsArmed() ? fault_detail::DueAt(point, dir, name) : 0;
}

// write(2) through the write fault points (file_write, file_short_write):
// what write returns, errno set on failure.
ssize_t WriteChecked(int fd, const void* data, size_t len);

// Seconds the time of day is moved by the wall_clock rules holding now.
inline int64_t WallClockShift() { return FaultsArmed() ? fault_detail::WallShift() : 0; }

// Arms rules for the life of the object (tests).
class ScopedFaults {
 public:
  explicit ScopedFaults(const std::vector<FaultRule>& rules) { ArmFaults(rules); }
  explicit ScopedFaults(std::string_view text);
  ~ScopedFaults() { DisarmFaults(); }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FAULT_INJECTION_H_
