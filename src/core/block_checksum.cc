// The block checksum's rounds and fold.
#include "core/block_checksum.h"

#include <bit>
#include <cstring>

namespace orvel {
namespace {

constexpr uint64_t kLow32 = 0xffffffffULL;

uint64_t LoadLittle(const uint8_t* p, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  return w;
}

void Round(BlockChecksumState& s, uint64_t w, bool first) {
  s.a ^= w;
  const uint64_t b_high = (s.b >> 32) ^ (w & kLow32);
  const uint64_t b_low = (s.b & kLow32) ^ (w >> 32) ^ 0x8d23165cULL;
  s.b = (b_high << 32) | b_low;
  s.a ^= 0x7a58471eULL << 32;
  if (first) {
    s.a = std::rotl(s.a, 27);
    s.b = std::rotr(s.b, static_cast<int>((((s.b & kLow32) >> 24) & 15) + 7));
    s.c += s.b;
    s.c ^= 0xffffULL << 48;
  } else {
    s.b = std::rotr(s.b, 15);
    s.a = std::rotl(s.a, static_cast<int>(((s.a >> 56) & 15) + 17));
    s.c = std::rotl(s.c, static_cast<int>((s.c & 7) + 3)) + s.a;
    s.c = (s.c & ~0xffULL) | ((s.c + 1) & 0xff);
  }
}

}  // namespace

BlockChecksumState BlockChecksumMix(const uint8_t* data, size_t size) {
  BlockChecksumState s;
  auto word = [data](size_t at) {
    uint64_t w;
    std::memcpy(&w, data + at, 8);
    if constexpr (std::endian::native == std::endian::big) w = LoadLittle(data + at, 8);
    return w;
  };
  // The rounds alternate; taken in pairs, neither needs a branch.
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    Round(s, word(i), true);
    Round(s, word(i + 8), false);
  }
  bool first = true;
  if (i + 8 <= size) {
    Round(s, word(i), true);
    first = false;
    i += 8;
  }
  if (i < size) Round(s, LoadLittle(data + i, size - i), first);
  return s;
}

uint64_t BlockChecksum(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return kEmptyBlockChecksum;
  BlockChecksumState s = BlockChecksumMix(data, size);
  uint64_t c = ~std::rotl(s.c, 25);
  uint64_t reversed = 0;
  for (int k = 0; k < 4; ++k) reversed |= ((c >> (16 * k)) & 0xffff) << (16 * (3 - k));
  uint64_t a = ~(s.a ^ reversed);
  a ^= (s.b & kLow32) << 32;
  a ^= s.b >> 32;
  return a == 0 ? 1 : a;
}

}  // namespace orvel
