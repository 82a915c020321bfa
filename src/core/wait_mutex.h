// WL_WaitMutex: the counting wake-up object that parks the pollers, the
// search daemon, the backup thread and parked session threads until another
// thread releases it, with a closing state that lets the stop free them all.
#ifndef ORVEL_CORE_WAIT_MUTEX_H_
#define ORVEL_CORE_WAIT_MUTEX_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvel {

// Thread-safe: any thread may release or close; one thread at a time (the
// owner) is expected to wait, though several waiters are handled correctly.
// Releases do not accumulate: several releases before a wait wake it once.
class WL_WaitMutex {
 public:
  static constexpr int kDefaultMaximum = 72;
  // Pass as the time of Wait() to wait without limit.
  static constexpr int64_t kForever = -1;

  WL_WaitMutex() = default;
  virtual ~WL_WaitMutex() = default;
  WL_WaitMutex(const WL_WaitMutex&) = delete;
  WL_WaitMutex& operator=(const WL_WaitMutex&) = delete;

  // Makes the object usable with count 0 and the given maximum (72 when
  // below 1), and clears the closing state.
  bool Init(int maximum = kDefaultMaximum);

  // True at once when closing. Before Init: yields and returns false.
  // Otherwise waits up to `ms` milliseconds (kForever: no limit) and returns
  // true when it was released (or closed) meanwhile; false on time-out.
  bool Wait(int64_t ms);

  // Wakes one waiter, or the next Wait(), once. Nothing when closing.
  void Release();

  // Sets the closing state and wakes every waiter; later waits return at once.
  void Close();

  bool closing() const { return closing_.load(std::memory_order_acquire) != 0; }
  int maximum() const;

 private:
  std::atomic<uint8_t> closing_{0};
  std::atomic<uint8_t> ready_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;                  // guarded by mutex_
  int maximum_ = kDefaultMaximum;  // guarded by mutex_
};

}  // namespace orvel

#endif  // ORVEL_CORE_WAIT_MUTEX_H_
