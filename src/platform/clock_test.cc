// Tests of the real clock's skew seam: a program started with
// ORVEL_CLOCK_SKEW_FILE runs shifted by the seconds in that file, on both
// clocks, and follows a new value within the re-read interval. The variable
// is read at start, so the check runs in a fresh copy of this program.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/file.h"
#include "platform/poll_retry.h"
#include "platform/thread.h"

namespace orvel::platform {
namespace {

// Where each clock stands against the unskewed system clocks; prints what
// is off and returns false then.
bool ShiftedBy(int64_t seconds) {
  const int64_t tick_off = TickMs() - MonotonicMs();
  const int64_t now_off = Now() - static_cast<int64_t>(::time(nullptr));
  const bool ok = std::llabs(tick_off - seconds * 1000) <= 50 && std::llabs(now_off - seconds) <= 1;
  if (!ok) {
    std::fprintf(stderr, "wanted %lld s, tick off by %lld ms, time off by %lld s\n",
                 static_cast<long long>(seconds), static_cast<long long>(tick_off),
                 static_cast<long long>(now_off));
  }
  return ok;
}

TEST(ClockSkewSeamDeathTest, StartedWithTheVariableTheClockFollowsTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The copy started below runs this body again with the variable it
  // inherited, and must write to the file it reads.
  const char* inherited = std::getenv("ORVEL_CLOCK_SKEW_FILE");
  const std::string path = inherited != nullptr ? inherited
                                                : ::testing::TempDir() + "orvel_clock_skew_" +
                                                      std::to_string(::getpid());
  ASSERT_TRUE(WriteFileAtomic(path, "100"));
  ::setenv("ORVEL_CLOCK_SKEW_FILE", path.c_str(), 1);
  // A copy of this program, started now, reads the variable at its start.
  EXPECT_EXIT(
      {
        bool ok = ShiftedBy(100);
        WriteFileAtomic(path, "-30");
        SleepMs(150);
        ok = ShiftedBy(-30) && ok;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("ORVEL_CLOCK_SKEW_FILE");
  RemoveFile(path);
}

}  // namespace
}  // namespace orvel::platform
