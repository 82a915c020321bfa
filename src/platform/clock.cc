// The real clock: CLOCK_MONOTONIC ticks, time(), localtime_r, plus the skew
// file that lets black-box tests move a running server's clock forward.
#include "platform/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace orvel::platform {
namespace {

// Seconds read from ORVEL_CLOCK_SKEW_FILE, re-read at most every 100 ms.
int64_t Skew(int64_t raw_tick) {
  static const char* path = std::getenv("ORVEL_CLOCK_SKEW_FILE");
  if (path == nullptr || *path == '\0') return 0;
  static std::atomic<int64_t> cached{0};
  static std::atomic<int64_t> read_at{-1000000};
  if (raw_tick - read_at.load() >= 100) {
    read_at = raw_tick;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[32] = {};
      ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
      ::close(fd);
      if (n > 0) cached = std::strtoll(buf, nullptr, 10);
    }
  }
  return cached.load();
}

int64_t RawTick() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class RealClock : public Clock {
 public:
  int64_t TickMs() override {
    int64_t t = RawTick();
    return t + Skew(t) * 1000;
  }
  int64_t Now() override { return static_cast<int64_t>(::time(nullptr)) + Skew(RawTick()); }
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
