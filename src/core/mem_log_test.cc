// Tests of the session memory log: refusal limits, when a write drains
// first, the timed drain, and the direct path without a buffer.
#include "core/mem_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/test_temp_dir.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace orvel {
namespace {

constexpr size_t kPrefix = 21;  // "hh:mm:ss yyyy-mm-dd  "

class MemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    platform::SetClock(&clock_);
    path_ = dir_.path() + "xlog.txt";
    ASSERT_TRUE(main_.Open(path_, 0));
    base_ = main_.fill();
    ASSERT_TRUE(mem_.Attach(&main_));
  }
  void TearDown() override {
    mem_.Detach();
    main_.Close();
    platform::SetClock(nullptr);
  }
  // Bytes the memory log has handed to the main log so far.
  size_t Drained() const { return main_.fill() - base_; }

  testing::TempDir dir_;
  platform::FakeClock clock_;
  std::string path_;
  WL_Log main_;
  size_t base_ = 0;
  WL_MemLog mem_;
};

TEST_F(MemLogTest, RefusesLongAndEmptyTexts) {
  struct Case {
    size_t size;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {17999, true}, {18000, false}, {WL_MemLog::kMaxText, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(mem_.Write(std::string(c.size, 'a')), c.ok) << c.size;
  }
}

TEST_F(MemLogTest, WritesCollectWithPrefixAndDrainInOnePiece) {
  ASSERT_TRUE(mem_.Write("Ftp response [0:1]: 220 ready\r\n"));
  ASSERT_TRUE(mem_.Write("Ftp response [0:1]: USER x\r\n"));
  EXPECT_EQ(mem_.fill(), 2 * kPrefix + 31 + 28);
  EXPECT_EQ(Drained(), 0u);
  mem_.Drain();
  EXPECT_EQ(mem_.fill(), 0u);
  EXPECT_EQ(Drained(), 2 * kPrefix + 31 + 28);
  main_.Close();
  std::string text;
  ASSERT_TRUE(platform::ReadFile(path_, &text));
  ASSERT_EQ(text.size(), 4 + 2 * kPrefix + 31 + 28);
  EXPECT_EQ(text.substr(4 + kPrefix, 31), "Ftp response [0:1]: 220 ready\r\n");
  EXPECT_EQ(text.substr(4 + 2 * kPrefix + 31), "Ftp response [0:1]: USER x\r\n");
}

TEST_F(MemLogTest, AWriteThatWouldCutIntoTheReserveDrainsFirst) {
  const std::string line(1000, 'r');
  const size_t step = kPrefix + line.size();
  // Lines are only collected while fill + length + 1152 stays below 64 KB...
  while (mem_.fill() + line.size() + WL_MemLog::kWriteReserve < WL_MemLog::kBufferSize) {
    const size_t before = mem_.fill();
    ASSERT_TRUE(mem_.Write(line));
    ASSERT_EQ(mem_.fill(), before + step);
  }
  EXPECT_EQ(Drained(), 0u);
  // ...the first that reaches it drains everything before it is added.
  const size_t before = mem_.fill();
  ASSERT_TRUE(mem_.Write(line));
  EXPECT_EQ(Drained(), before);
  EXPECT_EQ(mem_.fill(), step);
}

TEST_F(MemLogTest, AWriteAfter480SecondsDrainsOnlyWithMoreThan511Bytes) {
  // 21 + 489 = 510 bytes waiting: too little for the time rule.
  ASSERT_TRUE(mem_.Write(std::string(489, 'p')));
  clock_.AdvanceSeconds(480);
  ASSERT_TRUE(mem_.Write("x"));
  EXPECT_EQ(Drained(), 0u);
  EXPECT_EQ(mem_.fill(), 510 + kPrefix + 1);  // now 532 bytes

  mem_.Drain();
  ASSERT_TRUE(mem_.Write(std::string(491, 'p')));  // 512 bytes
  clock_.AdvanceSeconds(479);
  ASSERT_TRUE(mem_.Write("y"));
  EXPECT_EQ(mem_.fill(), 512 + kPrefix + 1);  // 479 s is not enough
  const size_t drained_before = Drained();
  clock_.AdvanceSeconds(1);
  ASSERT_TRUE(mem_.Write("z"));
  EXPECT_EQ(Drained(), drained_before + 512 + kPrefix + 1);
  EXPECT_EQ(mem_.fill(), kPrefix + 1);
}

TEST_F(MemLogTest, TimedDrainNeeds480SecondsAnd512Bytes) {
  ASSERT_TRUE(mem_.Write(std::string(490, 't')));  // 511 bytes
  clock_.AdvanceSeconds(1000);
  mem_.TimedDrain();
  EXPECT_EQ(Drained(), 0u);
  ASSERT_TRUE(mem_.Write("u"));  // 511 waiting before it: no drain by the write
  EXPECT_EQ(Drained(), 0u);
  mem_.TimedDrain();
  EXPECT_EQ(Drained(), 511 + kPrefix + 1);

  ASSERT_TRUE(mem_.Write(std::string(600, 'v')));
  clock_.AdvanceSeconds(479);
  mem_.TimedDrain();
  EXPECT_NE(mem_.fill(), 0u);
  clock_.AdvanceSeconds(1);
  mem_.TimedDrain();
  EXPECT_EQ(mem_.fill(), 0u);
}

TEST_F(MemLogTest, WithoutABufferLinesGoStraightToTheTarget) {
  ASSERT_TRUE(mem_.Write("held\r\n"));
  mem_.Detach();  // what was held is handed over
  EXPECT_EQ(Drained(), kPrefix + 6);
  ASSERT_TRUE(mem_.Write("direct\r\n"));
  EXPECT_EQ(Drained(), 2 * kPrefix + 14);
  EXPECT_TRUE(mem_.Write(std::string(18000, 'd')));  // the main log's limit applies
  EXPECT_FALSE(mem_.Write(std::string(18001, 'd')));

  WL_MemLog unattached;
  EXPECT_FALSE(unattached.Write("nowhere\r\n"));
  EXPECT_FALSE(unattached.Attach(nullptr));
}

TEST_F(MemLogTest, ConcurrentWritersAndDrainsLoseNothing) {
  constexpr int kThreads = 3;
  constexpr int kLines = 3000;
  const std::string line(100, 'c');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(mem_.Write(line));
        if (i % 100 == 0) mem_.Drain();
      }
    });
  }
  for (auto& th : threads) th.join();
  mem_.Detach();
  main_.Close();
  EXPECT_EQ(platform::FileSize(path_),
            static_cast<int64_t>(4 + kThreads * kLines * (kPrefix + line.size())));
}

}  // namespace
}  // namespace orvel
