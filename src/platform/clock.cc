// The real clock: CLOCK_MONOTONIC ticks, time(), localtime_r, plus the skew
// file that lets black-box tests move a running server's clock forward.
#include "platform/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/poll_retry.h"

namespace orvel::platform {
namespace {

// The skew seam. The variable is read once, while the program starts; a
// clock read before that (by another file's static initialiser) sees the
// pointer still zero and simply goes unskewed. Unset, the clock below pays a
// load and a compare and never touches a file.
const char* SkewFileFromEnvironment() {
  const char* p = std::getenv("ORVEL_CLOCK_SKEW_FILE");
  return (p == nullptr || *p == '\0') ? nullptr : p;
}
const char* const g_skew_file = SkewFileFromEnvironment();

std::atomic<int64_t> g_skew_seconds{0};
std::atomic<int64_t> g_skew_read_at{-1000000};

// Seconds read from the skew file `path`, re-read at most every 100 ms of
// the raw tick: tests that move the clock wait longer than that, and the
// clock is read far more often.
int64_t Skew(const char* path, int64_t raw_tick) {
  if (raw_tick - g_skew_read_at.load() >= 100) {
    g_skew_read_at = raw_tick;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[32] = {};
      ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
      ::close(fd);
      if (n > 0) g_skew_seconds = std::strtoll(buf, nullptr, 10);
    }
  }
  return g_skew_seconds.load();
}

class RealClock : public Clock {
 public:
  int64_t TickMs() override {
    int64_t t = MonotonicMs();
    return g_skew_file == nullptr ? t : t + Skew(g_skew_file, t) * 1000;
  }
  // Without a skew file this is time() alone: no monotonic clock read.
  int64_t Now() override {
    int64_t now = static_cast<int64_t>(::time(nullptr)) + WallClockShift();
    return g_skew_file == nullptr ? now : now + Skew(g_skew_file, MonotonicMs());
  }
};

RealClock g_real;
std::atomic<Clock*> g_clock{&g_real};

}  // namespace

Clock* GetClock() { return g_clock.load(std::memory_order_acquire); }

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_real, std::memory_order_release); }

bool ToLocalTime(int64_t seconds, LocalTime* out) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
  return true;
}

}  // namespace orvel::platform
