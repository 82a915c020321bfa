// The 64-bit finalizer of SplitMix64: spreads every input bit over the whole
// result. Used to derive numbers that only need to look unrelated (nonces,
// status values), never for secrets.
#ifndef ORVEL_CORE_BIT_MIX_H_
#define ORVEL_CORE_BIT_MIX_H_

#include <cstdint>

namespace orvel {

inline uint64_t Mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace orvel

#endif  // ORVEL_CORE_BIT_MIX_H_
