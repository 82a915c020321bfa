// KeptAliveSet: the ready set and its roster of watchers and bench.
#include "http/kept_alive_set.h"

namespace orvel::http {

KeptAliveSet::KeptAliveSet(int watchers) : watchers_(watchers < 1 ? 1 : watchers) {}

void KeptAliveSet::Join(const std::atomic<uint8_t>& stopping) {
  // Mostly a watcher is wanted: no lock for that.
  int watching = watching_.load(std::memory_order_relaxed);
  while (watching < watchers_) {
    if (watching_.compare_exchange_weak(watching, watching + 1, std::memory_order_relaxed)) return;
  }
  // The bench and the calls are looked at under the lock, so a thread going
  // to the bench is seen by KeepWatched.
  std::unique_lock lock(mutex_);
  if (watching_.load(std::memory_order_relaxed) < watchers_ || stopping.load() != 0) {
    watching_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ++benched_;
  bench_.wait(lock, [&] { return calls_ > 0 || stopping.load() != 0; });
  if (calls_ > 0) --calls_;
  --benched_;
  watching_.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// Enough to save most waits under load; few enough that the line is served
// long before any of its clients notices.
constexpr int kReportsPerWait = 8;
}  // namespace

int KeptAliveSet::WaitReady(int timeout_ms) {
  if (line_size_.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lock(line_mutex_);
    if (line_head_ < line_.size()) {
      const int index = line_[line_head_++];
      if (line_head_ == line_.size()) {
        line_.clear();
        line_head_ = 0;
      }
      line_size_.store(static_cast<int>(line_.size() - line_head_), std::memory_order_relaxed);
      return index;
    }
  }
  uint64_t keys[kReportsPerWait];
  const int n = ready_.Wait(timeout_ms, keys, kReportsPerWait);
  if (n <= 0) return -1;
  if (n > 1) {
    std::lock_guard lock(line_mutex_);
    for (int i = 1; i < n; ++i) line_.push_back(static_cast<int>(keys[i]));
    line_size_.store(static_cast<int>(line_.size() - line_head_), std::memory_order_relaxed);
  }
  return static_cast<int>(keys[0]);
}

void KeptAliveSet::Leave() { watching_.fetch_sub(1, std::memory_order_relaxed); }

void KeptAliveSet::KeepWatched() {
  // Reports this thread took with the one it serves are not reported again:
  // a watcher asleep on the set gets up for them.
  if (line_size_.load(std::memory_order_relaxed) > 0) ready_.Nudge();
  if (watching_.load(std::memory_order_relaxed) > 0) return;
  std::lock_guard lock(mutex_);
  if (watching_.load(std::memory_order_relaxed) == 0 && calls_ == 0 && benched_ > 0) {
    ++calls_;
    bench_.notify_one();
  }
}

void KeptAliveSet::ReleaseAll() {
  std::lock_guard lock(mutex_);
  bench_.notify_all();
}

}  // namespace orvel::http
