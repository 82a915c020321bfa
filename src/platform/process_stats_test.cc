/*
 * Checks that KilobyteField matches only whole keys followed by a colon, scales kB to bytes and
 * gives -1 for missing or unparsable fields. Checks also that the figures read for the test
 * process itself are nonzero.
 */
#include "platform/process_stats.h"

#include <gtest/gtest.h>

namespace orvel::platform {
namespace {

TEST(ProcessStats, KilobyteFieldFindsWholeKeysOnly) {
  constexpr std::string_view kText =
      "VmRSSx:\t 999 kB\nVmRSS:\t    2048 kB\nThreads:\t7\nBroken:\tabc kB\nMemAvailable: 1 kB";
  struct Case {
    std::string_view key;
    int64_t bytes;
  } cases[] = {
      {"VmRSS", 2048 * 1024}, {"MemAvailable", 1024}, {"Threads", 7 * 1024},
      {"VmSwap", -1},         {"Broken", -1},         {"VmRS", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(KilobyteField(kText, c.key), c.bytes) << c.key;
}

TEST(ProcessStats, FiguresOfThisProcessArePlausible) {
  ProcessFigures f = ReadProcessFigures();
  EXPECT_GT(f.resident_bytes, 0);
  EXPECT_GT(f.available_bytes, 0);
  EXPECT_GE(f.threads, 1u);
  // Standard input, output and error at least.
  EXPECT_GE(f.handles, 3u);
}

}  // namespace
}  // namespace orvel::platform
