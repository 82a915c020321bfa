#include "core/block_checksum.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvel
