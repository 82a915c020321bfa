// Tests of the buffered file log: limits, capacity bounds, the time prefix,
// flush rules (full buffer, timed, debug) and the loss of a buffer whose
// file cannot be written.
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_level.h"
#include "core/test_temp_dir.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/file.h"

namespace orvel {
namespace {

// Builds the prefix with the same format as LogTimeText for the fake clock's second, so expected
// lines follow the local time zone instead of a fixed string.
std::string ExpectedPrefix(int64_t seconds) {
  platform::LocalTime t;
  EXPECT_TRUE(platform::ToLocalTime(seconds, &t));
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d %d-%02d-%02d  ", t.hour, t.minute, t.second,
                t.year, t.month, t.day);
  return buf;
}

class LogTest : public ::testing::Test {
 protected:
  // The fake clock is installed before any log call, so every Now() inside the log comes from
  // clock_ and the timed flushes can be driven with AdvanceSeconds.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    platform::SetClock(&clock_);
    path_ = dir_.path() + "xlog.txt";
  }
  void TearDown() override {
    // Closes while the fake clock is still set, since Close flushes and the flush reads the clock.
    log_.Close();
    platform::SetClock(nullptr);
  }
  std::string FileText() {
    std::string text;
    platform::ReadFile(path_, &text);
    return text;
  }

  testing::TempDir dir_;
  platform::FakeClock clock_;
  std::string path_;
  WL_Log log_;
};

TEST_F(LogTest, OpenClampsTheCapacity) {
  struct Case {
    size_t asked;
    size_t got;
  } cases[] = {{0, 512 * 1024},
               {100 * 1024, 512 * 1024},
               {512 * 1024, 512 * 1024},
               {0x200000, 0x200000},
               {10 * 1024 * 1024, 10 * 1024 * 1024},
               {20 * 1024 * 1024, 10 * 1024 * 1024}};
  // Each Open closes the previous buffer first, so one log is reopened for every case; sizes below
  // 512 KB rise to it and sizes above 10 MB fall to it.
  for (const Case& c : cases) {
    ASSERT_TRUE(log_.Open(path_, c.asked));
    EXPECT_EQ(log_.capacity(), c.got) << c.asked;
  }
}

TEST_F(LogTest, WriteRefusals) {
  // The limit refuses only sizes above 18000, so at_limit passes with kLimit while over_limit
  // fails with it, with or without kWithTime, and passes without it.
  const std::string at_limit(18000, 'a');
  const std::string over_limit(18001, 'b');
  EXPECT_FALSE(log_.Write("closed\r\n"));
  ASSERT_TRUE(log_.Open(path_, 0));
  struct Case {
    const std::string* text;
    int flags;
    bool ok;
  } cases[] = {
      {&at_limit, WL_Log::kLimit, true},
      {&over_limit, WL_Log::kLimit, false},
      {&over_limit, WL_Log::kLimit | WL_Log::kWithTime, false},
      {&over_limit, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_.Write(*c.text, c.flags), c.ok) << c.text->size() << " flags " << c.flags;
  }
  EXPECT_FALSE(log_.Write(""));
  // Longer than the whole buffer: refused even after a flush.
  EXPECT_FALSE(log_.Write(std::string(WL_Log::kMinCapacity + 1, 'x'), 0));
  // The oversized write first flushed the 36005 bytes already waiting (4 + 18000 + 18001) and was
  // refused only afterwards, because it is larger than even an empty buffer; that is why nothing
  // is left.
  EXPECT_EQ(log_.fill(), 0u);
  log_.Close();
  EXPECT_FALSE(log_.Write("after close\r\n"));
}

TEST_F(LogTest, LinesReachTheFileWithPrefixAndLineEnd) {
  ASSERT_TRUE(log_.Open(path_, 0));
  EXPECT_FALSE(platform::PathExists(path_));  // nothing touches the disk before a flush
  ASSERT_TRUE(log_.Write("Orveld service starting\r\n"));
  ASSERT_TRUE(log_.Write("no prefix", WL_Log::kLineEnd));
  clock_.AdvanceSeconds(61);
  ASSERT_TRUE(log_.Printf(WL_Log::kWithTime, "Ftp [%d %u]: timeout found, killed\r\n", 3, 17u));
  ASSERT_TRUE(log_.Flush());
  // t0 is the second of the first two writes; the Printf came 61 seconds later, so its prefix is
  // for t0 + 61, while "no prefix" has none because its flags lack kWithTime.
  const int64_t t0 = clock_.Now() - 61;
  EXPECT_EQ(FileText(), "\r\n\r\n" + ExpectedPrefix(t0) + "Orveld service starting\r\n" +
                            "no prefix\r\n" + ExpectedPrefix(t0 + 61) +
                            "Ftp [3 17]: timeout found, killed\r\n");
  EXPECT_EQ(log_.fill(), 0u);

  // A second open starts again after a blank line; the file is appended to.
  ASSERT_TRUE(log_.Open(path_, 0));
  ASSERT_TRUE(log_.Write("again\r\n", 0));
  log_.Close();
  // The last 11 bytes are the new buffer's four leading bytes and the 7-byte line, so the reopen
  // appended to the file.
  EXPECT_EQ(FileText().substr(FileText().size() - 11), "\r\n\r\nagain\r\n");
}

TEST_F(LogTest, TimePrefixFormat) {
  ASSERT_TRUE(log_.Open(path_, 0));
  ASSERT_TRUE(log_.Write("x", WL_Log::kWithTime));
  log_.Close();
  // substr(4) skips the leading "\r\n\r\n"; 22 bytes are 8 for the time, 1 blank, 10 for a date
  // with a four-digit year, 2 blanks and the "x".
  const std::string text = FileText().substr(4);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d \d{4}-\d\d-\d\d  x)"))) << text;
  EXPECT_EQ(text.size(), 22u);
}

TEST_F(LogTest, LongPrintfIsFormattedWhole) {
  ASSERT_TRUE(log_.Open(path_, 0));
  const std::string body(5000, 'q');
  // The formatted text is 5002 bytes, beyond Printf's 1024-byte stack buffer, so it takes the path
  // that formats a second time into a full-size string.
  ASSERT_TRUE(log_.Printf(0, "<%s>", body.c_str()));
  // The text formats to 18001 bytes, so kLimit refuses it before the second formatting.
  EXPECT_FALSE(log_.Printf(WL_Log::kLimit, "%s!", std::string(18000, 'r').c_str()));
  log_.Close();
  EXPECT_EQ(FileText(), "\r\n\r\n<" + body + ">");
}

TEST_F(LogTest, AFullBufferIsFlushedBeforeTheWrite) {
  ASSERT_TRUE(log_.Open(path_, 0));
  const std::string line(1000, 'z');
  // Stop just short of the point where fill + length + 2176 reaches 512 KB.
  while (log_.fill() + 2 * line.size() + WL_Log::kWriteReserve < log_.capacity()) {
    ASSERT_TRUE(log_.Write(line, 0));
  }
  // When the loop ends, fill + 1000 + 2176 is still below the capacity, so the next write fits
  // without a flush; after it that sum reaches the capacity, so the write after that flushes
  // everything and leaves only its own line.
  const size_t before = log_.fill();
  ASSERT_TRUE(log_.Write(line, 0));
  EXPECT_EQ(log_.fill(), before + line.size());
  EXPECT_FALSE(platform::PathExists(path_));
  ASSERT_TRUE(log_.Write(line, 0));
  EXPECT_EQ(log_.fill(), line.size());
  // `before` counts the four leading bytes, so the file size equals everything buffered before the
  // second write.
  EXPECT_EQ(platform::FileSize(path_), static_cast<int64_t>(before + line.size()));
}

TEST_F(LogTest, UnwritableFileKeepsLinesUntilNearlyFullThenDropsThem) {
  // The folder does not exist yet, so every append fails and each Flush returns false while the
  // lines stay in the buffer.
  const std::string missing_dir = dir_.path() + "later/";
  path_ = missing_dir + "xlog.txt";
  ASSERT_TRUE(log_.Open(path_, 0));
  const size_t capacity = log_.capacity();
  const std::string line(1000, 'k');
  size_t expected = 4;
  bool dropped = false;
  for (int i = 0; i < 1000 && !dropped; ++i) {
    ASSERT_TRUE(log_.Write(line, 0));
    expected += line.size();
    EXPECT_FALSE(log_.Flush());
    // With 524288 bytes and 1000-byte lines the first drop comes at the 506th line: 4 + 506000 +
    // 18432 = 524436 reaches the capacity, while after 505 lines the sum is 523436.
    if (expected + WL_Log::kLossMargin >= capacity) {
      EXPECT_EQ(log_.fill(), 0u) << "lines kept within 18432 bytes of full";
      dropped = true;
    } else {
      ASSERT_EQ(log_.fill(), expected) << "lines lost too early";
    }
  }
  ASSERT_TRUE(dropped);

  // Once the folder exists, only what came after the loss reaches the file.
  ASSERT_TRUE(log_.Write("after\r\n", 0));
  ASSERT_TRUE(platform::MakeDirectories(dir_.path() + "later"));
  EXPECT_TRUE(log_.Flush());
  // The four leading bytes were dropped along with the lost lines, so the file holds only "after".
  EXPECT_EQ(FileText(), "after\r\n");
}

TEST_F(LogTest, AFlushCutShortByAFullDiskGoesOnWhereItStopped) {
  if (!platform::FaultInjectionBuiltIn()) GTEST_SKIP() << "built without the fault points";
  ASSERT_TRUE(log_.Open(path_, 0));
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(log_.Write(line, 0));
    lines += line;
  }
  {
    // Half of the buffer reaches the file, then the disk is full.
    platform::ScopedFaults full("file_short_write@xlog.txt:1:ENOSPC");
    EXPECT_FALSE(log_.Flush());
  }
  // The short write left part of the lines in the file; FlushLocked moved the rest to the front of
  // the buffer, so the second Flush appends only that rest and no line appears twice.
  EXPECT_GT(FileText().size(), 4u);
  EXPECT_LT(FileText().size(), lines.size() + 4);
  EXPECT_TRUE(log_.Flush());
  EXPECT_EQ(FileText(), "\r\n\r\n" + lines);
}

TEST_F(LogTest, TimedFlushByIntervalOrTwoThirds) {
  ASSERT_TRUE(log_.Open(path_, 0));
  ASSERT_TRUE(log_.Write("one\r\n", 0));
  // 479 seconds is one short of the default 480-second interval, so nothing is written until the
  // next second passes.
  clock_.AdvanceSeconds(479);
  log_.TimedFlush();
  EXPECT_FALSE(platform::PathExists(path_));
  clock_.AdvanceSeconds(1);
  log_.TimedFlush();
  EXPECT_EQ(FileText(), "\r\n\r\none\r\n");

  log_.SetFlushInterval(60);
  // last_flush_ was set by the flush at 480 seconds, so the 60-second interval counts from there:
  // 59 seconds keeps the 5 bytes and 60 flushes them.
  ASSERT_TRUE(log_.Write("two\r\n", 0));
  clock_.AdvanceSeconds(59);
  log_.TimedFlush();
  EXPECT_EQ(log_.fill(), 5u);
  clock_.AdvanceSeconds(1);
  log_.TimedFlush();
  EXPECT_EQ(log_.fill(), 0u);

  // Two thirds full flushes without waiting.
  const std::string line(4096, 'm');
  while (log_.fill() * 3 < log_.capacity() * 2 - 3 * line.size()) ASSERT_TRUE(log_.Write(line, 0));
  // The loop stops with fill·3 still below 2·capacity but within one 4096-byte line of it, and no
  // time has passed since the last flush, so this call keeps the buffer; the next line crosses two
  // thirds.
  log_.TimedFlush();
  EXPECT_NE(log_.fill(), 0u);
  ASSERT_TRUE(log_.Write(line, 0));
  log_.TimedFlush();
  EXPECT_EQ(log_.fill(), 0u);
}

TEST_F(LogTest, DebugModeFlushesEveryWrite) {
  ASSERT_TRUE(log_.Open(path_, 0));
  log_.SetDebug(true);
  // In debug mode Write flushes inside the same lock, so the file is complete as soon as it
  // returns.
  ASSERT_TRUE(log_.Write("now\r\n", 0));
  EXPECT_EQ(FileText(), "\r\n\r\nnow\r\n");
  EXPECT_EQ(log_.fill(), 0u);
}

TEST_F(LogTest, ClearAndSizeInMegabytes) {
  EXPECT_EQ(log_.SizeMb(), 0);
  // The 2 MB buffer fills up partway through the 250 lines, so one flush happens inside the loop;
  // the explicit Flush writes the rest, and 2500004 / 1048576 rounds down to 2.
  ASSERT_TRUE(log_.Open(path_, 0x200000));
  const std::string line(10000, 'w');
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(log_.Write(line, 0));
  ASSERT_TRUE(log_.Flush());
  EXPECT_EQ(log_.SizeMb(), 2);  // 2,500,004 bytes
  ASSERT_TRUE(log_.Write("kept\r\n", 0));
  ASSERT_TRUE(log_.Clear());
  EXPECT_EQ(platform::FileSize(path_), 0);
  EXPECT_EQ(log_.SizeMb(), 0);
  // Clear truncates only the file, so "kept" is still buffered and reaches the emptied file at
  // Close.
  log_.Close();
  EXPECT_EQ(FileText(), "kept\r\n");
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  ASSERT_TRUE(log_.Open(path_, 0));
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each Printf is a single Write under the log's lock, so lines from different threads never
      // mix within a line; the parse below checks that each thread's numbers arrive in order and
      // that all 8000 are there.
      for (int i = 0; i < kLines; ++i) log_.Printf(WL_Log::kLineEnd, "thread %d line %05d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  log_.Close();
  const std::string text = FileText();
  ASSERT_EQ(text.substr(0, 4), "\r\n\r\n");
  std::vector<int> next(kThreads, 0);
  size_t pos = 4;
  int lines = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.substr(pos, end - pos).c_str(), "thread %d line %d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's lines in order, none lost
    pos = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(LogLevelTest, Thresholds) {
  EXPECT_EQ(NormalizeLogLevel(-4), 0);
  EXPECT_EQ(NormalizeLogLevel(11), 11);
  // Level 0 (also what -4 becomes) logs nothing; a threshold is met only at its value or above, so
  // 10 misses kLogConnections and 99 misses kLogTraffic.
  EXPECT_FALSE(LogAt(0, kLogBasic));
  EXPECT_TRUE(LogAt(1, kLogBasic));
  EXPECT_FALSE(LogAt(10, kLogConnections));
  EXPECT_FALSE(LogAt(99, kLogTraffic));
  EXPECT_TRUE(LogAt(100, kLogTraffic));
}

}  // namespace
}  // namespace orvel
