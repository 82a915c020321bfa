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

int KeptAliveSet::WaitReady(int timeout_ms) {
  uint64_t key = 0;
  if (!ready_.Wait(timeout_ms, &key)) return -1;
  return static_cast<int>(key);
}

void KeptAliveSet::Leave() { watching_.fetch_sub(1, std::memory_order_relaxed); }

void KeptAliveSet::KeepWatched() {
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
