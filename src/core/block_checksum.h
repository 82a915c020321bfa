// The 64-bit block checksum that guards joint-transfer data blocks and that
// the checksum speed test runs: three mixing words fed 8-byte little-endian
// words, alternating two rounds, then folded into one value.
#ifndef ORVEL_CORE_BLOCK_CHECKSUM_H_
#define ORVEL_CORE_BLOCK_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace orvel {

inline constexpr uint64_t kEmptyBlockChecksum = 0x6a2e07c1886012a5ULL;

// The mixing words after every word of a block was fed, before the fold.
struct BlockChecksumState {
  uint64_t a = kEmptyBlockChecksum;
  uint64_t b = 0x2d1933b6f13d4509ULL;
  uint64_t c = 0x368a02112ae5cc71ULL;
};

// Feeds `size` bytes (a final partial word padded with zeros).
BlockChecksumState BlockChecksumMix(const uint8_t* data, size_t size);

// The checksum of a block; the empty block has kEmptyBlockChecksum, and
// the result is never 0.
uint64_t BlockChecksum(const uint8_t* data, size_t size);

// The checksums of `count` independent blocks: sums[i] is
// BlockChecksum(blocks[i], sizes[i]). The blocks' chains run side by side
// (four at a time where the processor has 256-bit integer vectors, else
// two) as far as the shortest of each group goes, the rest of each block on
// its own; several blocks cost less time than the same bytes one by one.
void BlockChecksumMany(const uint8_t* const* blocks, const size_t* sizes, uint64_t* sums,
                       size_t count);
// For tests: the widest loop BlockChecksumMany may take where the processor
// has it: 2 (the default) any, 1 four lanes without one-step rotations, 0
// the portable two-chain loop.
void BlockChecksumWidest(int level);

}  // namespace orvel

#endif  // ORVEL_CORE_BLOCK_CHECKSUM_H_
