// The counting wake-up object on a mutex and a condition variable. A release
// first takes back every count still pending and then gives exactly one, so
// a burst of releases costs its waiter a single pass.
#include "core/wait_mutex.h"

#include <chrono>

#include "platform/thread.h"

namespace orvel {

bool WL_WaitMutex::Init(int maximum) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    maximum_ = maximum < 1 ? kDefaultMaximum : maximum;
    count_ = 0;
  }
  closing_.store(0, std::memory_order_release);
  ready_.store(1, std::memory_order_release);
  return true;
}

bool WL_WaitMutex::Wait(int64_t ms) {
  if (closing()) return true;
  if (ready_.load(std::memory_order_acquire) == 0) {
    platform::YieldThread();
    return false;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  auto signalled = [this] { return count_ > 0 || closing(); };
  if (ms < 0) {
    cv_.wait(hold, signalled);
  } else if (!cv_.wait_for(hold, std::chrono::milliseconds(ms), signalled)) {
    return false;
  }
  if (count_ > 0) --count_;
  return true;
}

void WL_WaitMutex::Release() {
  if (closing() || ready_.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Whatever was pending is folded into this one count.
    count_ = 1;
  }
  cv_.notify_one();
}

void WL_WaitMutex::Close() {
  {
    // The flag is set under the mutex so that a waiter between its check
    // and its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> hold(mutex_);
    closing_.store(1, std::memory_order_release);
    count_ = maximum_;
  }
  cv_.notify_all();
}

int WL_WaitMutex::maximum() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return maximum_;
}

}  // namespace orvel
