// The generator: an MD5 seed, xorshift128+ steps and a splitmix finaliser
// for inputs mixed in through Next(x) and Get(a, b).
#include "core/random128.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/bit_mix.h"
#include "core/digest.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel {
namespace {

std::atomic<uint32_t> g_instances{0};

}  // namespace

WL_Random128::WL_Random128() {
  // Two generators made in the same millisecond must still differ, so the
  // seed text also carries an instance number.
  char text[96];
  int n = std::snprintf(text, sizeof(text), "%d:%lld:%u", platform::ProcessId(),
                        static_cast<long long>(platform::TickMs()), g_instances.fetch_add(1));
  Md5Digest md = Md5(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
  uint64_t a, b;
  std::memcpy(&a, md.data(), 8);
  std::memcpy(&b, md.data() + 8, 8);
  if (a == 0 && b == 0) b = 0x2545F4914F6CDD1DULL;  // xorshift needs a non-zero state
  s0_.store(a, std::memory_order_relaxed);
  s1_.store(b, std::memory_order_relaxed);
}

uint64_t WL_Random128::Next(uint64_t x) {
  uint64_t s1 = s0_.load(std::memory_order_relaxed);
  const uint64_t s0 = s1_.load(std::memory_order_relaxed);
  if (x != 0) s1 ^= Mix64(x);
  s1 ^= s1 << 23;
  const uint64_t next1 = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
  const uint64_t result = next1 + s0;
  if ((s0 | next1) == 0) {
    s0_.store(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
    s1_.store(0x2545F4914F6CDD1DULL, std::memory_order_relaxed);
  } else {
    s0_.store(s0, std::memory_order_relaxed);
    s1_.store(next1, std::memory_order_relaxed);
  }
  if (result != 0) return result;
  const uint64_t tick = static_cast<uint64_t>(platform::TickMs());
  return tick != 0 ? tick : 1;
}

uint64_t WL_Random128::Get(uint64_t a, uint64_t b) const {
  const uint64_t s0 = s0_.load(std::memory_order_relaxed);
  const uint64_t s1 = s1_.load(std::memory_order_relaxed);
  return Mix64(s0 ^ std::rotl(s1, 29) ^ Mix64(a) ^ std::rotl(Mix64(b ^ 0xD6E8FEB86659FD93ULL), 17));
}

}  // namespace orvel
