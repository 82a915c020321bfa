#include "core/block_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

namespace orvel {
namespace {

TEST(BlockChecksum, OneWordLeavesTheKnownMixingWords) {
  const uint8_t word[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  BlockChecksumState s = BlockChecksumMix(word, sizeof(word));
  EXPECT_EQ(s.a, 0xd7601b8623c08935ULL);
  EXPECT_EQ(s.b, 0xa6092f4a3ae28f26ULL);
  EXPECT_EQ(s.c, 0x236c315b65c85b97ULL);
}

TEST(BlockChecksum, EmptyBlockAndPaddingOfAPartialWord) {
  EXPECT_EQ(BlockChecksum(nullptr, 0), kEmptyBlockChecksum);
  const uint8_t short_block[] = {'a', 'b', 'c'};
  const uint8_t padded[] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(BlockChecksum(short_block, 3), BlockChecksum(padded, 8));
  EXPECT_NE(BlockChecksum(short_block, 3), kEmptyBlockChecksum);
}

TEST(BlockChecksum, BothRoundsAndEveryWordCount) {
  // A change in any word, under either round, changes the result.
  std::vector<uint8_t> block(64, 7);
  const uint64_t base = BlockChecksum(block.data(), block.size());
  for (size_t i = 0; i < block.size(); i += 8) {
    std::vector<uint8_t> changed = block;
    changed[i] ^= 1;
    EXPECT_NE(BlockChecksum(changed.data(), changed.size()), base) << i;
  }
}

// The rounds word by word, as the rule states them, without the pairing,
// the merged steps and the registers of the fast loop.
uint64_t ReferenceChecksum(const uint8_t* data, size_t size) {
  if (size == 0) return kEmptyBlockChecksum;
  uint64_t a = 0x6a2e07c1886012a5ULL, b = 0x2d1933b6f13d4509ULL, c = 0x368a02112ae5cc71ULL;
  bool flag = true;
  for (size_t at = 0; at < size; at += 8) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8 && at + k < size; ++k)
      w |= static_cast<uint64_t>(data[at + k]) << (8 * k);
    a ^= w;
    const uint64_t high = (b >> 32) ^ (w & 0xffffffffULL);
    const uint64_t low = (b & 0xffffffffULL) ^ (w >> 32) ^ 0x8d23165cULL;
    b = (high << 32) | low;
    a ^= 0x7a58471eULL << 32;
    if (flag) {
      a = std::rotl(a, 27);
      b = std::rotr(b, static_cast<int>((((b & 0xffffffffULL) >> 24) & 15) + 7));
      c += b;
      c = (c & 0x0000ffffffffffffULL) | (~c & 0xffff000000000000ULL);
    } else {
      b = std::rotr(b, 15);
      a = std::rotl(a, static_cast<int>(((a >> 56) & 15) + 17));
      c = std::rotl(c, static_cast<int>((c & 7) + 3)) + a;
      c = (c & ~0xffULL) | static_cast<uint8_t>((c & 0xff) + 1);
    }
    flag = !flag;
  }
  c = ~std::rotl(c, 25);
  const uint64_t reversed = (c >> 48) | (((c >> 32) & 0xffff) << 16) |
                            (((c >> 16) & 0xffff) << 32) | ((c & 0xffff) << 48);
  a = ~(a ^ reversed);
  a ^= (b & 0xffffffffULL) << 32;
  a ^= b >> 32;
  return a == 0 ? 1 : a;
}

TEST(BlockChecksum, FastLoopMatchesTheRoundsWordByWord) {
  std::mt19937_64 random(19);
  std::vector<uint8_t> block(520192);
  for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  // Every length up to a few pairs of words (both rounds last, partial
  // words after either), then whole blocks of the sizes that travel.
  for (size_t n = 1; n <= 48; ++n) {
    EXPECT_EQ(BlockChecksum(block.data() + 3, n), ReferenceChecksum(block.data() + 3, n)) << n;
  }
  for (size_t n : {size_t{4095}, size_t{512000}, size_t{520192}}) {
    EXPECT_EQ(BlockChecksum(block.data(), n), ReferenceChecksum(block.data(), n)) << n;
  }
}

TEST(BlockChecksum, ValuesOfFixedBlocksStayTheSame) {
  // Values the peers of earlier builds compute: the loop may get faster,
  // the checksum must not change.
  const struct {
    size_t size;
    uint64_t sum;
  } kCases[] = {
      {8, 0xf5549538d2ae5ed8ULL},    {17, 0xe34e079c4d0c6c92ULL},     {24, 0xc687391732ea18e2ULL},
      {1000, 0x6b92dfb1262c1fd8ULL}, {512000, 0xc26ec5311013b1daULL},
  };
  for (const auto& k : kCases) {
    std::vector<uint8_t> block(k.size);
    for (size_t i = 0; i < k.size; ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
    EXPECT_EQ(BlockChecksum(block.data(), block.size()), k.sum) << k.size;
  }
}

TEST(BlockChecksum, SeveralBlocksAtOnceMatchOneByOne) {
  // Groups of every size the side-by-side loops take (two, four, and what
  // is left over), blocks of equal and unequal lengths: partial words and
  // odd word counts after the common part, empty blocks, blocks that share
  // bytes, and the sizes that travel.
  std::mt19937_64 random(7);
  std::vector<uint8_t> data(4 * 520192);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  const struct {
    std::vector<size_t> sizes;
  } kCases[] = {
      {{512000}},
      {{512000, 512000}},
      {{512000, 512000, 512000}},
      {{512000, 512000, 512000, 512000}},
      {{512000, 512000, 512000, 512000, 512000, 512000}},
      {{512000, 512000, 512000, 512000, 123457}},
      {{1, 2, 3, 4}},
      {{15, 16, 17, 31}},
      {{16, 16, 16, 16, 24}},
      {{0, 64, 0, 64}},
      {{8, 512000}},
      {{520192, 9, 520192, 33, 4095}},
      {{100, 200, 300, 400, 500, 600, 700}},
  };
  for (int pass = 2; pass >= 0; --pass) {
    // Each pass allows a narrower loop: every one the processor has runs.
    BlockChecksumWidest(pass);
    for (const auto& k : kCases) {
      const size_t count = k.sizes.size();
      std::vector<const uint8_t*> blocks(count);
      for (size_t i = 0; i < count; ++i) {
        // Unaligned starts; from the fourth block on they overlap.
        blocks[i] = data.data() + (std::min<size_t>(i, 3) * 520192) / 2 + 3 + i % 5;
      }
      std::vector<uint64_t> sums(count, 0);
      BlockChecksumMany(blocks.data(), k.sizes.data(), sums.data(), count);
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(sums[i], BlockChecksum(blocks[i], k.sizes[i]))
            << "block " << i << " of " << count << ", " << k.sizes[i] << " bytes, pass " << pass;
        EXPECT_EQ(sums[i], ReferenceChecksum(blocks[i], k.sizes[i])) << i;
      }
    }
  }
  BlockChecksumWidest(2);
  // A changed byte in the common part of one block changes its sum alone.
  const size_t sizes[4] = {4096, 4096, 4096, 4096};
  const uint8_t* same[4] = {data.data(), data.data() + 4096, data.data() + 8192,
                            data.data() + 12288};
  uint64_t before[4], after[4];
  BlockChecksumMany(same, sizes, before, 4);
  data[8192 + 100] ^= 0x10;
  BlockChecksumMany(same, sizes, after, 4);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
}

}  // namespace
}  // namespace orvel
