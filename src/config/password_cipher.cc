// Password cipher: key schedule, byte transform, the five self-inverse
// permutation stages and the hexadecimal text form.
#include "config/password_cipher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/crypto.h"

namespace orvel {
namespace {

// These are the starting values of the two key byte sums in KeySchedule.
constexpr uint32_t kSumSeed1 = 0x5A17C3E9u;
constexpr uint32_t kSumSeed2 = 0x1F2E3D4Cu;
// These replace a mix value that comes out as zero.
constexpr uint32_t kMixFallback1 = 0x6B8B4567u;
constexpr uint32_t kMixFallback2 = 0x327B23C6u;
// The decoder accepts blocks of 8 to 1024 bytes, which is 16 to 2048 hex digits.
constexpr size_t kMinBlock = 8;
constexpr size_t kMaxDecodeBlock = 1024;

// Clears the work buffer before it is released.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t n) : bytes_(n, 0) {}
  // This zeroes the plain text and every intermediate stage on any return from the encoder or
  // decoder, the early false returns included.
  ~WorkBuffer() { platform::SecureZero(bytes_.data(), bytes_.size()); }
  // Copying is deleted, so the bytes live only in this one vector until it is zeroed, and the
  // vector never grows after construction.
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }

 private:
  std::vector<uint8_t> bytes_;
};

// This takes byte k % 8 of the state, low byte first, so positions k and k + 8 share a state byte.
uint8_t StateByte(uint64_t state, size_t k) { return static_cast<uint8_t>(state >> (8 * (k % 8))); }

struct Schedule {
  uint64_t state = 0;
  uint32_t mix1 = 0;
  uint32_t mix2 = 0;
};

// The schedule folds key1, then the block length, then key2 into one 64-bit state and two 32-bit
// mixes. Because block_len enters, encoder and decoder get the same schedule only for the same
// length, and the decoder's length is half the text length.
Schedule KeySchedule(std::string_view key1, std::string_view key2, size_t block_len) {
  Schedule s;
  uint32_t sum1 = kSumSeed1;  // key bytes at odd positions
  uint32_t sum2 = kSumSeed2;  // key bytes at even positions
  for (size_t i = 0; i < key1.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(key1[i]);
    s.state ^= static_cast<uint64_t>(b) << (8 * (i % 8));
    if (i % 2 == 1) {
      sum1 += b;
    } else {
      sum2 += b;
    }
    // After every eight key bytes the state is inverted and rotated, so key bytes past the eighth
    // do not simply XOR onto the same state bytes.
    if ((i + 1) % 8 == 0) s.state = std::rotl(~s.state, 3);
  }
  s.state = std::rotl(~s.state, 5);
  s.mix1 = (sum1 ^ (sum2 << 11)) + static_cast<uint32_t>(s.state >> 32);
  s.mix2 = (sum2 ^ (sum1 >> 5)) + static_cast<uint32_t>(s.state);
  // This rotates by 1 to 21 bits: a 16-byte block rotates by 17 and a 24-byte block by 4.
  s.state = std::rotl(s.state, static_cast<unsigned>(block_len % 21) + 1);
  for (size_t i = 0; i < key2.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(key2[i]);
    s.state ^= static_cast<uint64_t>(b) << (8 * (i % 8));
    if (i % 3 == 0) {
      s.mix2 += b;
    } else {
      s.mix1 += b;
    }
    if ((i + 1) % 8 == 0) s.state = std::rotl(~s.state, 7);
  }
  s.state = std::rotl(~s.state, 5);
  // These two checks keep both mixes nonzero.
  if (s.mix1 == 0) s.mix1 = kMixFallback1;
  if (s.mix2 == 0) s.mix2 = kMixFallback2;
  return s;
}

// Its own inverse: NOT(byte) XOR state byte XOR key byte.
void ByteTransform(WorkBuffer& buf, const Schedule& s, std::string_view key1) {
  // Key bytes are read cyclically from a start chosen by mix1. The constant XORed into each byte
  // depends only on its position, so running the transform a second time restores the block. key1
  // must be non-empty for the modulo, and both callers check that.
  size_t kp = s.mix1 % key1.size();
  for (size_t k = 0; k < buf.size(); ++k) {
    uint8_t key_byte = static_cast<uint8_t>(key1[(kp + k) % key1.size()]);
    buf[k] = static_cast<uint8_t>(~buf[k] ^ StateByte(s.state, k) ^ key_byte);
  }
}

// Exchanges the runs [p, p+k) and [p+k, p+2k) for p = off, off+2k, ...;
// the pairs are disjoint, so doing it twice restores the block.
void SwapRuns(WorkBuffer& buf, size_t k, size_t off) {
  size_t n = buf.size();
  // The k > 0 test prevents an endless loop on a zero width, and a pair that would run past the
  // end is left alone.
  for (size_t p = off; k > 0 && p + 2 * k <= n; p += 2 * k) {
    std::swap_ranges(buf.data() + p, buf.data() + p + k, buf.data() + p + k);
  }
}

void Stage1(WorkBuffer& buf, const Schedule& s) {
  size_t n = buf.size();
  // With n >= 8, off + 2k never exceeds n. For example, n = 24 gives k = 8 and off = mix2 % 9 in
  // 0..8, and only one pair is exchanged because a second would end past 24.
  size_t k = std::max<size_t>(1, n / 3);
  size_t off = s.mix2 % (n - 2 * k + 1);
  SwapRuns(buf, k, off);
}

// A 16-entry substitution pair: two disjoint lists picked from all byte
// values in a state-driven order. Swapping partners is an involution.
void Stage2(WorkBuffer& buf, const Schedule& s) {
  std::array<uint8_t, 256> table;
  for (size_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  uint64_t x = s.state ^ 0x9E3779B97F4A7C15ull;
  // A zero state would stay zero under the shift steps below, so it is replaced.
  if (x == 0) x = 0x2545F4914F6CDD1Dull;
  for (size_t i = 0; i < 32; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // In this partial shuffle, table[i] swaps with an entry picked from [i, 255], so the first 32
    // entries are 32 distinct byte values.
    size_t j = i + static_cast<size_t>(x % (256 - i));
    std::swap(table[i], table[j]);
  }
  std::array<uint8_t, 256> map;
  for (size_t i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 16; ++i) {
    // The two halves are disjoint, so each value maps to its partner and back, the map applied
    // twice is the identity, and the other 224 values map to themselves.
    map[table[i]] = table[16 + i];
    map[table[16 + i]] = table[i];
  }
  for (size_t k = 0; k < buf.size(); ++k) buf[k] = map[buf[k]];
}

void Stage3(WorkBuffer& buf, const Schedule& s) {
  size_t half = buf.size() / 2;
  // The stride is 1 to 3 and the start is below the stride. Because i < half, i + half stays
  // inside the block, and each pair is touched once, so a second run undoes the first. For an odd
  // n the last byte never moves.
  size_t stride = 1 + StateByte(s.state, 2) % 3;
  size_t start = StateByte(s.state, 5) % stride;
  for (size_t i = start; i < half; i += stride) std::swap(buf[i], buf[i + half]);
}

void Stage4(WorkBuffer& buf, const Schedule& s) {
  size_t n = buf.size();
  // For example, n = 16 gives k = 4 and off in 0..4, and off = 4 swaps [4,8) with [8,12) only.
  size_t k = std::max<size_t>(1, n <= 32 ? n / 4 : n / 8);
  size_t off = (static_cast<uint32_t>(s.state >> 24) ^ s.mix2) % (k + 1);
  SwapRuns(buf, k, off);
}

void Stage5(WorkBuffer& buf, const Schedule& s) {
  size_t n = buf.size();
  // The distance is 2 to 15: n = 16 gives 3 and n = 144 gives 9. Pairs (p, p + d) taken in steps
  // of 2d never overlap, so the stage is its own inverse.
  size_t d = std::clamp<size_t>(n < 32 ? n / 5 : n / 15, 2, 15);
  for (size_t p = s.mix1 % d; p + d < n; p += 2 * d) std::swap(buf[p], buf[p + d]);
}

// This counter is shared by all threads, and fetch_add hands each encoding its own value.
std::atomic<uint64_t> g_encode_counter{0};

// What makes two encodings of one text differ: the tick count, and a counter
// that keeps two encodings within one millisecond apart too.
uint64_t FillerSeed() {
  uint64_t tick = static_cast<uint64_t>(platform::TickMs());
  return tick * 0x9E3779B97F4A7C15ull ^ (g_encode_counter.fetch_add(1) + 1) * 0xD1B54A32D192ED69ull;
}

void FillTail(WorkBuffer& buf, size_t n, uint64_t filler_seed) {
  size_t len = buf.size();
  // The seed mixes in the block length and n, and filling starts at n + 1, so the terminating zero
  // at position n survives. The filler itself may contain zeros, but the decoder stops at the
  // first zero, which is at n for a text without zero bytes.
  uint64_t seed = filler_seed ^ (static_cast<uint64_t>(len) << 8) ^ n;
  uint8_t prev = static_cast<uint8_t>(seed);
  for (size_t i = n + 1; i < len; ++i) {
    seed ^= seed >> 29;
    seed *= 0xBF58476D1CE4E5B9ull;
    seed ^= seed >> 32;
    prev = static_cast<uint8_t>((seed >> 24) ^ (prev * 7u) ^ (len + n + i));
    buf[i] = prev;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper- and lower-case digits are both read, and any other character fails without writing `out`.
// Callers pass at most 8 digits, so the value fits in 32 bits.
bool ReadHex(std::string_view digits, uint32_t* out) {
  uint32_t v = 0;
  for (char c : digits) {
    int h = HexValue(c);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

}  // namespace

bool EncodePassword(std::string_view plain, std::string* encoded, std::string_view key1,
                    std::string_view key2) {
  return EncodePasswordWithFillerSeed(plain, FillerSeed(), encoded, key1, key2);
}

bool EncodePasswordWithFillerSeed(std::string_view plain, uint64_t filler_seed,
                                  std::string* encoded, std::string_view key1,
                                  std::string_view key2) {
  encoded->clear();
  // On any refusal `encoded` is already cleared; a text of 128 bytes or more is refused, so the
  // largest block is 144 bytes.
  if (plain.empty() || plain.size() >= kCipherMaxPlainBytes || key1.empty() || key2.empty()) {
    return false;
  }
  size_t n = plain.size();
  // The length is a multiple of 8 with room for the text and its zero: n = 6 gives 16, n = 7 gives
  // 24 and n = 127 gives 144.
  size_t len = ((n + 1) / 8) * 8 + 16;
  WorkBuffer buf(len);
  std::copy(plain.begin(), plain.end(), buf.data());
  buf[n] = 0;
  FillTail(buf, n, filler_seed);

  Schedule s = KeySchedule(key1, key2, len);
  ByteTransform(buf, s, key1);
  Stage1(buf, s);
  Stage2(buf, s);
  Stage3(buf, s);
  Stage4(buf, s);
  Stage5(buf, s);

  encoded->reserve(len * 2);
  char text[9];
  // `len` is a multiple of 8, so whole groups of four bytes cover the block.
  for (size_t i = 0; i < len; i += 4) {
    // Bytes are packed low first, so the text shows each group reversed: bytes 01 02 03 04 become
    // "04030201".
    uint32_t group = static_cast<uint32_t>(buf[i]) | static_cast<uint32_t>(buf[i + 1]) << 8 |
                     static_cast<uint32_t>(buf[i + 2]) << 16 |
                     static_cast<uint32_t>(buf[i + 3]) << 24;
    std::snprintf(text, sizeof(text), "%08x", group);
    encoded->append(text, 8);
  }
  return true;
}

bool DecodePassword(std::string_view encoded, std::string* plain, std::string_view key1,
                    std::string_view key2) {
  plain->clear();
  // `plain` was cleared first, so every false return leaves it empty.
  if (encoded.size() % 2 != 0 || key1.empty() || key2.empty()) return false;
  size_t len = encoded.size() / 2;
  if (len < kMinBlock || len > kMaxDecodeBlock) return false;
  WorkBuffer buf(len);
  size_t i = 0;
  size_t pos = 0;
  // Whole groups undo the encoder's byte order. The loop after this one reads any remaining bytes
  // as single digit pairs, for even texts that are not whole groups.
  for (; i + 4 <= len; i += 4, pos += 8) {
    uint32_t group;
    if (!ReadHex(encoded.substr(pos, 8), &group)) return false;
    for (size_t b = 0; b < 4; ++b) buf[i + b] = static_cast<uint8_t>(group >> (8 * b));
  }
  for (; i < len; ++i, pos += 2) {
    uint32_t pair;
    if (!ReadHex(encoded.substr(pos, 2), &pair)) return false;
    buf[i] = static_cast<uint8_t>(pair);
  }

  // The same length gives the encoder's schedule. The stages run in reverse order and each is its
  // own inverse, so the ByteTransform comes last.
  Schedule s = KeySchedule(key1, key2, len);
  Stage5(buf, s);
  Stage4(buf, s);
  Stage3(buf, s);
  Stage2(buf, s);
  Stage1(buf, s);
  ByteTransform(buf, s, key1);

  // The plain text ends at the first zero, and a block with none is refused.
  const uint8_t* end = std::find(buf.data(), buf.data() + len, 0);
  if (end == buf.data() + len) return false;
  plain->assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(end - buf.data()));
  return true;
}

bool DecodeStoredPassword(std::string_view encoded, size_t max_plain, std::string_view key1,
                          std::string_view key2, std::string* plain) {
  // Texts below 8 bytes (16 digits) are refused by DecodePassword itself.
  std::string decoded;
  // Decoding goes into a local string, so `plain` changes only on success; an empty result or one
  // above max_plain is refused as well.
  if (!DecodePassword(encoded, &decoded, key1, key2) || decoded.empty() ||
      decoded.size() > max_plain) {
    return false;
  }
  *plain = std::move(decoded);
  return true;
}

}  // namespace orvel
