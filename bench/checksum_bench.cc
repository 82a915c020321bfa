// Speed of the block checksum: CPU seconds per GB of 512,000-byte blocks
// taken one at a time (as the checksum speed test does) and two, three or
// four at once (as the joint transfers do). Best of five runs each.
//
// Usage: orvel_checksum_bench [MB per run, default 1024]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "core/block_checksum.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr size_t kBlock = 512000;
  const long mb = argc > 1 ? std::atol(argv[1]) : 1024;
  if (mb <= 0) {
    std::fprintf(stderr, "usage: %s [MB per run]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> data(4 * kBlock);
  std::mt19937_64 random(19);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  const uint8_t* blocks[4] = {data.data(), data.data() + kBlock, data.data() + 2 * kBlock,
                              data.data() + 3 * kBlock};
  const size_t sizes[4] = {kBlock, kBlock, kBlock, kBlock};
  const size_t total_blocks = static_cast<size_t>(mb) * 1000000 / kBlock;
  uint64_t sink = 0;
  for (size_t lanes = 1; lanes <= 4; ++lanes) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      const double start = CpuSeconds();
      uint64_t sums[4] = {};
      for (size_t done = 0; done < total_blocks; done += lanes) {
        if (lanes == 1) {
          sums[0] = orvel::BlockChecksum(blocks[0], kBlock);
        } else {
          orvel::BlockChecksumMany(blocks, sizes, sums, lanes);
        }
        sink += sums[0];
      }
      best = std::min(best, CpuSeconds() - start);
    }
    const double gb = static_cast<double>(total_blocks * kBlock) / 1e9;
    std::printf("%s %zu block%s at once: %.3f CPU s/GB\n",
                lanes == 1 ? "BlockChecksum    " : "BlockChecksumMany", lanes,
                lanes == 1 ? " " : "s", best / gb);
  }
  return sink == 42 ? 1 : 0;
}
