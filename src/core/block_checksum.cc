// The block checksum's rounds and fold, one block at a time and several
// independent blocks side by side.
#include "core/block_checksum.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVEL_CHECKSUM_AVX2 1
#endif

namespace orvel {
namespace {

constexpr uint64_t kLow32 = 0xffffffffULL;
constexpr uint64_t kAMask = 0x7a58471eULL << 32;
constexpr uint64_t kBMask = 0x8d23165cULL;
constexpr uint64_t kCMask = 0xffffULL << 48;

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
  c = (c + b) ^ kCMask;
}

inline void SecondRound(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t w) {
  b = std::rotr(b ^ std::rotl(w, 32) ^ kBMask, 15);
  a ^= w ^ kAMask;
  a = std::rotl(a, static_cast<int>(((a >> 56) & 15) + 17));
  c = std::rotl(c, static_cast<int>((c & 7) + 3)) + a;
  c = (c & ~0xffULL) | ((c + 1) & 0xff);
}

// Feeds `size` bytes to a state that took a whole number of word pairs so
// far (the next word takes the first round).
BlockChecksumState MixFrom(BlockChecksumState s, const uint8_t* data, size_t size) {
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

uint64_t Fold(const BlockChecksumState& s) {
  uint64_t c = ~std::rotl(s.c, 25);
  uint64_t reversed = 0;
  for (int k = 0; k < 4; ++k) reversed |= ((c >> (16 * k)) & 0xffff) << (16 * (3 - k));
  uint64_t a = ~(s.a ^ reversed);
  a ^= (s.b & kLow32) << 32;
  a ^= s.b >> 32;
  return a == 0 ? 1 : a;
}

// Two blocks' chains interleaved over their first `pairs` word pairs: the
// processor runs the one while the other waits on a result.
void MixTwo(const uint8_t* const* data, size_t pairs, BlockChecksumState* out) {
  uint64_t a0 = out[0].a, b0 = out[0].b, c0 = out[0].c;
  uint64_t a1 = out[1].a, b1 = out[1].b, c1 = out[1].c;
  const uint8_t* p0 = data[0];
  const uint8_t* p1 = data[1];
  for (size_t i = 0; i < pairs * 16; i += 16) {
    FirstRound(a0, b0, c0, Word(p0 + i));
    FirstRound(a1, b1, c1, Word(p1 + i));
    SecondRound(a0, b0, c0, Word(p0 + i + 8));
    SecondRound(a1, b1, c1, Word(p1 + i + 8));
  }
  out[0] = {a0, b0, c0};
  out[1] = {a1, b1, c1};
}

#ifdef ORVEL_CHECKSUM_AVX2
// Four blocks' chains, one in each 64-bit lane of a 256-bit register, over
// their first `pairs` word pairs. The rounds are the scalar ones lane by
// lane: the rotations by a computed count are two shifts by per-lane counts.
__attribute__((target("avx2"))) inline __m256i RotlVar(__m256i x, __m256i n) {
  return _mm256_or_si256(_mm256_sllv_epi64(x, n),
                         _mm256_srlv_epi64(x, _mm256_sub_epi64(_mm256_set1_epi64x(64), n)));
}

__attribute__((target("avx2"))) inline __m256i RotrVar(__m256i x, __m256i n) {
  return _mm256_or_si256(_mm256_srlv_epi64(x, n),
                         _mm256_sllv_epi64(x, _mm256_sub_epi64(_mm256_set1_epi64x(64), n)));
}

template <int N>
__attribute__((target("avx2"))) inline __m256i Rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
}

__attribute__((target("avx2"))) void MixFour(const uint8_t* const* data, size_t pairs,
                                             BlockChecksumState* out) {
  __m256i a = _mm256_set_epi64x(static_cast<int64_t>(out[3].a), static_cast<int64_t>(out[2].a),
                                static_cast<int64_t>(out[1].a), static_cast<int64_t>(out[0].a));
  __m256i b = _mm256_set_epi64x(static_cast<int64_t>(out[3].b), static_cast<int64_t>(out[2].b),
                                static_cast<int64_t>(out[1].b), static_cast<int64_t>(out[0].b));
  __m256i c = _mm256_set_epi64x(static_cast<int64_t>(out[3].c), static_cast<int64_t>(out[2].c),
                                static_cast<int64_t>(out[1].c), static_cast<int64_t>(out[0].c));
  const __m256i a_mask = _mm256_set1_epi64x(static_cast<int64_t>(kAMask));
  const __m256i b_mask = _mm256_set1_epi64x(static_cast<int64_t>(kBMask));
  const __m256i c_mask = _mm256_set1_epi64x(static_cast<int64_t>(kCMask));
  const __m256i fifteen = _mm256_set1_epi64x(15);
  const __m256i seven = _mm256_set1_epi64x(7);
  const __m256i three = _mm256_set1_epi64x(3);
  const __m256i seventeen = _mm256_set1_epi64x(17);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i low_byte = _mm256_set1_epi64x(0xff);
  const uint8_t* p0 = data[0];
  const uint8_t* p1 = data[1];
  const uint8_t* p2 = data[2];
  const uint8_t* p3 = data[3];
  for (size_t i = 0; i < pairs * 16; i += 16) {
    // The pair of words of blocks 0 and 2 in one register, of 1 and 3 in
    // the other; unpacking gives each round's word of all four blocks.
    const __m256i x02 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i)), 1);
    const __m256i x13 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + i)), 1);
    const __m256i w1 = _mm256_unpacklo_epi64(x02, x13);
    const __m256i w2 = _mm256_unpackhi_epi64(x02, x13);

    // First round.
    a = Rotl<27>(_mm256_xor_si256(a, _mm256_xor_si256(w1, a_mask)));
    b = _mm256_xor_si256(b, _mm256_xor_si256(_mm256_shuffle_epi32(w1, 0xb1), b_mask));
    b = RotrVar(b, _mm256_add_epi64(_mm256_and_si256(_mm256_srli_epi64(b, 24), fifteen), seven));
    c = _mm256_xor_si256(_mm256_add_epi64(c, b), c_mask);

    // Second round.
    b = _mm256_xor_si256(b, _mm256_xor_si256(_mm256_shuffle_epi32(w2, 0xb1), b_mask));
    b = Rotl<64 - 15>(b);
    a = _mm256_xor_si256(a, _mm256_xor_si256(w2, a_mask));
    a = RotlVar(a,
                _mm256_add_epi64(_mm256_and_si256(_mm256_srli_epi64(a, 56), fifteen), seventeen));
    c = _mm256_add_epi64(RotlVar(c, _mm256_add_epi64(_mm256_and_si256(c, seven), three)), a);
    c = _mm256_or_si256(_mm256_andnot_si256(low_byte, c),
                        _mm256_and_si256(_mm256_add_epi64(c, one), low_byte));
  }
  alignas(32) uint64_t va[4], vb[4], vc[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(va), a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(vb), b);
  _mm256_store_si256(reinterpret_cast<__m256i*>(vc), c);
  for (int k = 0; k < 4; ++k) out[k] = {va[k], vb[k], vc[k]};
}

// The same four lanes where the processor rotates each 64-bit lane by its
// own count in one step (AVX-512 on 256-bit registers): three-way XORs and
// the low byte's merge are one step each as well, about half the steps of
// the loop above.
#define ORVEL_VL __attribute__((target("avx2,avx512f,avx512vl")))
ORVEL_VL void MixFourRotating(const uint8_t* const* data, size_t pairs, BlockChecksumState* out) {
  __m256i a = _mm256_set_epi64x(static_cast<int64_t>(out[3].a), static_cast<int64_t>(out[2].a),
                                static_cast<int64_t>(out[1].a), static_cast<int64_t>(out[0].a));
  __m256i b = _mm256_set_epi64x(static_cast<int64_t>(out[3].b), static_cast<int64_t>(out[2].b),
                                static_cast<int64_t>(out[1].b), static_cast<int64_t>(out[0].b));
  __m256i c = _mm256_set_epi64x(static_cast<int64_t>(out[3].c), static_cast<int64_t>(out[2].c),
                                static_cast<int64_t>(out[1].c), static_cast<int64_t>(out[0].c));
  const __m256i a_mask = _mm256_set1_epi64x(static_cast<int64_t>(kAMask));
  const __m256i b_mask = _mm256_set1_epi64x(static_cast<int64_t>(kBMask));
  const __m256i c_mask = _mm256_set1_epi64x(static_cast<int64_t>(kCMask));
  const __m256i fifteen = _mm256_set1_epi64x(15);
  const __m256i seven = _mm256_set1_epi64x(7);
  const __m256i three = _mm256_set1_epi64x(3);
  const __m256i seventeen = _mm256_set1_epi64x(17);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i low_byte = _mm256_set1_epi64x(0xff);
  const uint8_t* p0 = data[0];
  const uint8_t* p1 = data[1];
  const uint8_t* p2 = data[2];
  const uint8_t* p3 = data[3];
  // 0x96: x XOR y XOR z; 0xd8: where z (the mask) has ones y, else x.
  for (size_t i = 0; i < pairs * 16; i += 16) {
    const __m256i x02 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i)), 1);
    const __m256i x13 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + i)), 1);
    const __m256i w1 = _mm256_unpacklo_epi64(x02, x13);
    const __m256i w2 = _mm256_unpackhi_epi64(x02, x13);

    // First round.
    a = _mm256_rol_epi64(_mm256_ternarylogic_epi64(a, w1, a_mask, 0x96), 27);
    b = _mm256_ternarylogic_epi64(b, _mm256_shuffle_epi32(w1, 0xb1), b_mask, 0x96);
    b = _mm256_rorv_epi64(
        b, _mm256_add_epi64(_mm256_and_si256(_mm256_srli_epi64(b, 24), fifteen), seven));
    c = _mm256_xor_si256(_mm256_add_epi64(c, b), c_mask);

    // Second round.
    b = _mm256_ror_epi64(_mm256_ternarylogic_epi64(b, _mm256_shuffle_epi32(w2, 0xb1), b_mask, 0x96),
                         15);
    a = _mm256_ternarylogic_epi64(a, w2, a_mask, 0x96);
    a = _mm256_rolv_epi64(
        a, _mm256_add_epi64(_mm256_and_si256(_mm256_srli_epi64(a, 56), fifteen), seventeen));
    c = _mm256_add_epi64(_mm256_rolv_epi64(c, _mm256_add_epi64(_mm256_and_si256(c, seven), three)),
                         a);
    c = _mm256_ternarylogic_epi64(c, _mm256_add_epi64(c, one), low_byte, 0xd8);
  }
  alignas(32) uint64_t va[4], vb[4], vc[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(va), a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(vb), b);
  _mm256_store_si256(reinterpret_cast<__m256i*>(vc), c);
  for (int k = 0; k < 4; ++k) out[k] = {va[k], vb[k], vc[k]};
}
#undef ORVEL_VL
#endif

// The widest loop allowed (2 four lanes rotating in one step, 1 four lanes,
// 0 two chains); tests lower it.
std::atomic<int> widest{2};

// The widest loop the processor has and tests allow.
int Width() {
#ifdef ORVEL_CHECKSUM_AVX2
  static const int have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                              ? 2
                          : __builtin_cpu_supports("avx2") ? 1
                                                           : 0;
  return std::min(have, widest.load(std::memory_order_relaxed));
#else
  return 0;
#endif
}

}  // namespace

void BlockChecksumWidest(int level) { widest.store(level); }

BlockChecksumState BlockChecksumMix(const uint8_t* data, size_t size) {
  return MixFrom(BlockChecksumState{}, data, size);
}

uint64_t BlockChecksum(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return kEmptyBlockChecksum;
  return Fold(MixFrom(BlockChecksumState{}, data, size));
}

void BlockChecksumMany(const uint8_t* const* blocks, const size_t* sizes, uint64_t* sums,
                       size_t count) {
  size_t i = 0;
  while (i < count) {
    // Four lanes with two or three blocks still beat the two-chain loop.
    const int width = count - i >= 2 ? Width() : 0;
    const bool wide = width > 0;
    const size_t group = std::min<size_t>(count - i, wide ? 4 : 2);
    // The word pairs every block of the group has run side by side; each
    // block's rest goes on alone from its state.
    size_t common = sizes[i];
    for (size_t k = 0; k < group; ++k) {
      common = blocks[i + k] == nullptr ? 0 : std::min(common, sizes[i + k]);
    }
    const size_t pairs = group > 1 ? common / 16 : 0;
    BlockChecksumState states[4];
    if (pairs > 0) {
      const uint8_t* lanes[4] = {blocks[i], blocks[i], blocks[i], blocks[i]};
      for (size_t k = 0; k < group; ++k) lanes[k] = blocks[i + k];
#ifdef ORVEL_CHECKSUM_AVX2
      if (width == 2) {
        MixFourRotating(lanes, pairs, states);
      } else if (wide) {
        MixFour(lanes, pairs, states);
      } else {
        MixTwo(lanes, pairs, states);
      }
#else
      MixTwo(lanes, pairs, states);
#endif
    }
    const size_t done = pairs * 16;
    for (size_t k = 0; k < group; ++k) {
      const size_t size = sizes[i + k];
      if (blocks[i + k] == nullptr || size == 0) {
        sums[i + k] = kEmptyBlockChecksum;
        continue;
      }
      sums[i + k] = Fold(MixFrom(states[k], blocks[i + k] + done, size - done));
    }
    i += group;
  }
}

}  // namespace orvel
