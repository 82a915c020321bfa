// The raw monotonic clock and a poll() that survives signals, shared by the
// platform's socket and clock code. Internal to the platform layer: it
// includes system headers, so only src/platform/*.cc files may include it.
#ifndef ORVEL_PLATFORM_POLL_RETRY_H_
#define ORVEL_PLATFORM_POLL_RETRY_H_

#include <poll.h>

#include <cstdint>

namespace orvel::platform {

// Milliseconds of CLOCK_MONOTONIC, without the test skew that Clock::TickMs
// adds: poll deadlines must follow the time the kernel waits by.
int64_t MonotonicMs();

// poll() with EINTR retried against the time left of `timeout_ms` (negative:
// no limit). Returns what poll() returns: the count of entries with events,
// 0 on timeout, -1 on failure with errno set.
int PollRetrying(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_POLL_RETRY_H_
