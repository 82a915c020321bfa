// WL_Lock: the server's plain lock (recursive for the owning thread), and
// the scoped guards that take it. Every table, log and pool keeps one.
#ifndef ORVEL_CORE_LOCK_H_
#define ORVEL_CORE_LOCK_H_

#include <mutex>

namespace orvel {

// A recursive lock: the thread that holds it may enter again and must leave
// as often as it entered. Thread-safe; not copyable.
class WL_Lock {
 public:
  WL_Lock() = default;
  virtual ~WL_Lock() = default;
  WL_Lock(const WL_Lock&) = delete;
  WL_Lock& operator=(const WL_Lock&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  // Takes the lock only when it is free (or already ours); never waits.
  bool TryEnter() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a WL_Lock for the lifetime of the guard.
class WL_LockGuard {
 public:
  explicit WL_LockGuard(WL_Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~WL_LockGuard() { lock_.Leave(); }
  WL_LockGuard(const WL_LockGuard&) = delete;
  WL_LockGuard& operator=(const WL_LockGuard&) = delete;

 private:
  WL_Lock& lock_;
};

// Tries once to take a WL_Lock; owns it until destroyed when it got it.
class WL_TryLockGuard {
 public:
  explicit WL_TryLockGuard(WL_Lock& lock) : lock_(lock), locked_(lock.TryEnter()) {}
  ~WL_TryLockGuard() {
    if (locked_) lock_.Leave();
  }
  WL_TryLockGuard(const WL_TryLockGuard&) = delete;
  WL_TryLockGuard& operator=(const WL_TryLockGuard&) = delete;

  bool locked() const { return locked_; }

 private:
  WL_Lock& lock_;
  const bool locked_;
};

}  // namespace orvel

#endif  // ORVEL_CORE_LOCK_H_
