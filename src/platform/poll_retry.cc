// The raw monotonic clock and poll() with EINTR retried.
#include "platform/poll_retry.h"

#include <time.h>

#include <cerrno>

namespace orvel::platform {

int64_t MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds become ms and the nanoseconds add whole ms: tv_sec 5 with tv_nsec 250999999 gives
  // 5250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PollRetrying(pollfd* fds, nfds_t count, int timeout_ms) {
  // The deadline is fixed once, so each retry after EINTR waits only the time left; a negative
  // timeout needs no deadline.
  int64_t deadline = timeout_ms < 0 ? 0 : MonotonicMs() + timeout_ms;
  int wait_ms = timeout_ms;
  for (;;) {
    int n = ::poll(fds, count, wait_ms);
    if (n >= 0 || errno != EINTR) return n;
    if (timeout_ms >= 0) {
      int64_t left = deadline - MonotonicMs();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

}  // namespace orvel::platform
