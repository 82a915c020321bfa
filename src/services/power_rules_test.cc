/*
 * Table tests of the timed-shutdown check and the keep-awake pass, driving TimedShutdownDue with
 * chosen times, weekdays and hours and KeepAwakePass with a RecordingPowerControl whose lines show
 * each request made.
 */
#include "services/power_rules.h"

#include <gtest/gtest.h>

#include "platform/power.h"

namespace orvel::services {
namespace {

// Every slot starts at -1 so that hours not given never match; the given hours fill the first
// slots in order.
Settings TimerSettings(int mode, bool force, std::initializer_list<int> hours) {
  Settings s;
  s.timer_shutdown = mode;
  s.timer_forceshutdown = force;
  s.timer_hours.fill(-1);
  size_t i = 0;
  for (int h : hours) s.timer_hours[i++] = h;
  return s;
}

TEST(TimedShutdown, DaysHoursAndSessions) {
  constexpr int kSunday = 0, kMonday = 1, kSaturday = 6;
  struct Case {
    const char* what;
    Settings s;
    int weekday, hour;
    bool in_use;
    bool due;
  } cases[] = {
      {"off", TimerSettings(0, false, {23}), kMonday, 23, false, false},
      {"working day at the hour", TimerSettings(2, false, {23}), kMonday, 23, false, true},
      {"Saturday, working days only", TimerSettings(2, false, {23}), kSaturday, 23, false, false},
      {"Sunday, working days only", TimerSettings(2, false, {23}), kSunday, 23, false, false},
      {"Saturday, every day", TimerSettings(1, false, {23}), kSaturday, 23, false, true},
      {"other hour", TimerSettings(1, false, {23}), kMonday, 22, false, false},
      {"second hour of the list", TimerSettings(1, false, {3, 7}), kMonday, 7, false, true},
      {"a session in use", TimerSettings(1, false, {23}), kMonday, 23, true, false},
      {"a session, forced", TimerSettings(1, true, {23}), kMonday, 23, true, true},
      {"empty entries never match", TimerSettings(1, false, {}), kMonday, 0, false, false},
  };
  for (const Case& c : cases) {
    // With last at 0 and now at 1000000 the gap is long past, so every case is evaluated.
    int64_t last = 0;
    EXPECT_EQ(TimedShutdownDue(c.s, 1000000, c.weekday, c.hour, c.in_use, &last), c.due) << c.what;
  }
}

TEST(TimedShutdown, OneEvaluationPerHundredSeconds) {
  const Settings s = TimerSettings(1, false, {23});
  int64_t last = 0;
  // The first call evaluates and stores now (5000) in last.
  EXPECT_TRUE(TimedShutdownDue(s, 5000, 1, 23, false, &last));
  EXPECT_EQ(last, 5000);
  // A refused request is asked again, but only after the gap.
  EXPECT_FALSE(TimedShutdownDue(s, 5099, 1, 23, false, &last));
  // At 5100 exactly 100 seconds have passed, which is no longer under the gap.
  EXPECT_TRUE(TimedShutdownDue(s, 5100, 1, 23, false, &last));
  // A session in use still counts as an evaluation.
  EXPECT_FALSE(TimedShutdownDue(s, 5300, 1, 23, true, &last));
  EXPECT_EQ(last, 5300);
  // A clock that went back evaluates at once.
  EXPECT_TRUE(TimedShutdownDue(s, 4000, 1, 23, false, &last));
}

TEST(KeepAwake, WantedUnlessSleepModeFindsNothingBusy) {
  Settings s;
  s.enable_winsleepmode = false;
  EXPECT_TRUE(KeepAwakeWanted(s, {}));
  s.enable_winsleepmode = true;
  EXPECT_FALSE(KeepAwakeWanted(s, {}));
  EXPECT_TRUE(KeepAwakeWanted(s, {.ftp_in_use = true}));
  EXPECT_TRUE(KeepAwakeWanted(s, {.http_active = true}));
  EXPECT_TRUE(KeepAwakeWanted(s, {.fixed_port_waiting = true}));
  // Each of the three settings alone keeps the computer running, with no busy input.
  for (bool Settings::*flag : {&Settings::proxy_enable, &Settings::enable_sendmail,
                               &Settings::ddnscmd_enable}) {
    Settings t = s;
    t.*flag = true;
    EXPECT_TRUE(KeepAwakeWanted(t, {}));
  }
}

TEST(KeepAwake, PassSetsOrClearsTheHttpFlagAndAsksThePowerControl) {
  struct Case {
    const char* what;
    bool sleep_mode;
    AwakeInputs in;
    uint8_t flag_before;
    uint8_t flag_after;
    std::vector<std::string> record;
  } cases[] = {
      {"sleep mode off: asked on an idle pass", false, {}, 0, 1, {"awake"}},
      {"sleep mode, nothing busy: cleared, nothing asked", true, {}, 1, 0, {}},
      {"sleep mode, an HTTP session", true, {.http_active = true}, 0, 1, {"awake"}},
      {"sleep mode, an FTP session", true, {.ftp_in_use = true}, 1, 1, {"awake"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.enable_winsleepmode = c.sleep_mode;
    std::atomic<uint8_t> flag{c.flag_before};
    platform::RecordingPowerControl power;
    KeepAwakePass(s, c.in, &flag, &power);
    EXPECT_EQ(flag.load(), c.flag_after);
    EXPECT_EQ(power.lines(), c.record);
  }
}

TEST(KeepAwake, AnIdlePassNeverWithdrawsAnEarlierRequest) {
  Settings s;
  s.enable_winsleepmode = true;
  std::atomic<uint8_t> flag{0};
  platform::RecordingPowerControl power;
  KeepAwakePass(s, {.ftp_in_use = true}, &flag, &power);
  KeepAwakePass(s, {}, &flag, &power);
  // The idle pass cleared the flag set by the busy one.
  EXPECT_EQ(flag.load(), 0);  // the next HTTP connection asks again
  KeepAwakePass(s, {}, nullptr, &power);  // no HTTP service
  // Three passes, one request: neither idle pass added a line or took the earlier request back.
  EXPECT_EQ(power.lines(), std::vector<std::string>{"awake"});
}

}  // namespace
}  // namespace orvel::services
