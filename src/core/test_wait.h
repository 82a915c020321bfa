// Waiting in tests for something another thread or process makes true:
// every wait has a deadline, so a fault shows as a failed test instead of
// a hang, and no test sleeps a fixed time in place of watching the state it
// waits for. For unit tests only.
#ifndef ORVEL_CORE_TEST_WAIT_H_
#define ORVEL_CORE_TEST_WAIT_H_

#include <chrono>
#include <cstdint>
#include <thread>

namespace orvel::testing {

// Long enough for a loaded machine running sanitizer builds; a wait that
// reaches it means the awaited state never came.
inline constexpr int64_t kWaitDeadlineMs = 30000;

// Asks `done` until it answers true (true) or `timeout_ms` passed (false,
// after one last ask), pausing `step_ms` between asks.
template <typename Done>
bool WaitUntil(Done&& done, int64_t timeout_ms = kWaitDeadlineMs, int64_t step_ms = 2) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

}  // namespace orvel::testing

#endif  // ORVEL_CORE_TEST_WAIT_H_
