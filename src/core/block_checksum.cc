// The block checksum's rounds and fold.
#include "core/block_checksum.h"

#include <bit>
#include <cstring>

namespace orvel {
namespace {

constexpr uint64_t kLow32 = 0xffffffffULL;
constexpr uint64_t kAMask = 0x7a58471eULL << 32;
constexpr uint64_t kBMask = 0x8d23165cULL;

uint64_t LoadLittle(const uint8_t* p, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  return w;
}

uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = LoadLittle(p, 8);
  return w;
}

// The three words live in registers through a whole block, and the steps
// that only mix in the data word are taken together: B's upper half XOR the
// word's lower half and B's lower half XOR the word's upper half is B XOR
// the word with its halves swapped. The dependency chains stay as short as
// the rounds allow.
inline void FirstRound(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t w) {
  a = std::rotl(a ^ w ^ kAMask, 27);
  b ^= std::rotl(w, 32) ^ kBMask;
  b = std::rotr(b, static_cast<int>(((b >> 24) & 15) + 7));
  c = (c + b) ^ (0xffffULL << 48);
}

inline void SecondRound(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t w) {
  b = std::rotr(b ^ std::rotl(w, 32) ^ kBMask, 15);
  a ^= w ^ kAMask;
  a = std::rotl(a, static_cast<int>(((a >> 56) & 15) + 17));
  c = std::rotl(c, static_cast<int>((c & 7) + 3)) + a;
  c = (c & ~0xffULL) | ((c + 1) & 0xff);
}

}  // namespace

BlockChecksumState BlockChecksumMix(const uint8_t* data, size_t size) {
  BlockChecksumState s;
  uint64_t a = s.a, b = s.b, c = s.c;
  // The rounds alternate; taken in pairs, neither needs a branch.
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    FirstRound(a, b, c, Word(data + i));
    SecondRound(a, b, c, Word(data + i + 8));
  }
  bool first = true;
  if (i + 8 <= size) {
    FirstRound(a, b, c, Word(data + i));
    first = false;
    i += 8;
  }
  if (i < size) {
    const uint64_t w = LoadLittle(data + i, size - i);
    if (first) {
      FirstRound(a, b, c, w);
    } else {
      SecondRound(a, b, c, w);
    }
  }
  s.a = a;
  s.b = b;
  s.c = c;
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
