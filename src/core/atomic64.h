// WL_Atomic64: a signed 64-bit counter changed and read as single atomic
// operations; carries the transfer byte totals shown in status texts.
#ifndef ORVEL_CORE_ATOMIC64_H_
#define ORVEL_CORE_ATOMIC64_H_

#include <atomic>
#include <cstdint>

namespace orvel {

// Thread-safe: any thread may add and read at any time.
class WL_Atomic64 {
 public:
  WL_Atomic64() = default;
  virtual ~WL_Atomic64() = default;
  WL_Atomic64(const WL_Atomic64&) = delete;
  WL_Atomic64& operator=(const WL_Atomic64&) = delete;

  // Adds `delta` and returns the value before the addition.
  int64_t Add(int64_t delta) { return value_.fetch_add(delta, std::memory_order_relaxed); }
  int64_t Read() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

}  // namespace orvel

#endif  // ORVEL_CORE_ATOMIC64_H_
