// WL_Random128: the server's fast, non-cryptographic 64-bit generator for
// spreading values (transfer keys mixed with other inputs, sampling).
// Secrets come from SecureRandomBytes (secure_random.h), never from here.
#ifndef ORVEL_CORE_RANDOM128_H_
#define ORVEL_CORE_RANDOM128_H_

#include <atomic>
#include <cstdint>

namespace orvel {

// A xorshift128+ state seeded from the MD5 of the process id, the tick
// count and an instance number. Callable from any thread without a lock:
// racing callers may see the same value now and then, never a torn state
// that breaks the generator.
class WL_Random128 {
 public:
  WL_Random128();
  virtual ~WL_Random128() = default;
  WL_Random128(const WL_Random128&) = delete;
  WL_Random128& operator=(const WL_Random128&) = delete;

  // Advances the state (mixing in `x` when it is not 0) and returns 64 bits;
  // never 0 (a zero result is replaced by the tick count).
  uint64_t Next(uint64_t x = 0);
  // A value derived from the state and from `a` and `b` without advancing it.
  uint64_t Get(uint64_t a, uint64_t b) const;

 private:
  std::atomic<uint64_t> s0_{0};
  std::atomic<uint64_t> s1_{0};
};

}  // namespace orvel

#endif  // ORVEL_CORE_RANDOM128_H_
