// Clock: the millisecond tick count, the time of day and local time. Unit
// tests replace the clock with a FakeClock. Black-box tests move a running
// server's clock through the skew seam below, so time limits of hundreds of
// seconds are tested without waiting.
//
// Skew seam: ORVEL_CLOCK_SKEW_FILE names a file holding a whole number of
// seconds (decimal, may be negative) that the real clock adds to both TickMs
// and Now. The variable is read once, when the program starts. Unset (every
// installed system), the real clock reads the system clocks and nothing else.
// Set, the file is read again at most every 100 ms of the monotonic clock; a
// missing or empty file leaves the last value (0 at first) in force, so a
// test replaces the file whole (write beside it, rename over it).
#ifndef ORVEL_PLATFORM_CLOCK_H_
#define ORVEL_PLATFORM_CLOCK_H_

#include <atomic>
#include <cstdint>

namespace orvel::platform {

struct LocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock.
  virtual int64_t TickMs() = 0;
  // Seconds since 1970.
  virtual int64_t Now() = 0;
};

// The clock in force (the real one unless a test installed another).
Clock* GetClock();
// Installs `clock` (not owned); nullptr restores the real clock.
void SetClock(Clock* clock);

inline int64_t TickMs() { return GetClock()->TickMs(); }
inline int64_t Now() { return GetClock()->Now(); }

// Local time of `seconds`; false when it cannot be had.
bool ToLocalTime(int64_t seconds, LocalTime* out);

// A clock that moves only when told. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t now = 1700000000, int64_t tick = 1000000)
      : wall_ms_(now * 1000), tick_(tick) {}
  int64_t TickMs() override { return tick_.load(); }
  int64_t Now() override { return wall_ms_.load() / 1000; }
  void AdvanceMs(int64_t ms) {
    tick_ += ms;
    wall_ms_ += ms;
  }
  void AdvanceSeconds(int64_t s) { AdvanceMs(s * 1000); }

 private:
  std::atomic<int64_t> wall_ms_;
  std::atomic<int64_t> tick_;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_CLOCK_H_
