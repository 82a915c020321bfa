/*
 * Tests that a test build never yields the system power control, even with both test marks
 * cleared. Tests also that the recording control chosen under ORVEL_POWER_RECORD writes each
 * request to that file as one line, force included. A repeated hold or release adds no line.
 */
#include "platform/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "core/test_temp_dir.h"
#include "platform/power_system.h"

namespace orvel::platform {
namespace {

// A program built with the tests holds no way to the machine's power: the
// system's control is absent whatever the environment says.
TEST(Power, TestBuildsHaveNoSystemControl) {
  const char* mark = std::getenv("ORVEL_POWER_RECORD");
  // The value is copied before unsetenv, after which the returned pointer is not relied on; `mark`
  // itself is then only tested for null.
  const std::string saved = mark ? mark : "";
  ::unsetenv("ORVEL_POWER_RECORD");
  const char* skew = std::getenv("ORVEL_CLOCK_SKEW_FILE");
  const std::string saved_skew = skew ? skew : "";
  ::unsetenv("ORVEL_CLOCK_SKEW_FILE");
  EXPECT_EQ(MakeSystemPowerControl(), nullptr);
  EXPECT_STREQ(MakePowerControl()->kind(), "recorded");
  if (mark) ::setenv("ORVEL_POWER_RECORD", saved.c_str(), 1);
  if (skew) ::setenv("ORVEL_CLOCK_SKEW_FILE", saved_skew.c_str(), 1);
}

TEST(Power, RecordsEveryRequestToItsFile) {
  orvel::testing::TempDir dir;
  const std::string file = dir.path() + "power_record";
  ::setenv("ORVEL_POWER_RECORD", file.c_str(), 1);
  EXPECT_TRUE(UnderTest());
  // The control takes the file name while the mark is set; unsetting the mark afterwards does not
  // change where it writes.
  std::unique_ptr<PowerControl> power = MakePowerControl();
  ::unsetenv("ORVEL_POWER_RECORD");
  ASSERT_STREQ(power->kind(), "recorded");
  EXPECT_TRUE(power->Act(PowerAction::kPowerOff, true));  // force only for sleeps
  EXPECT_TRUE(power->Act(PowerAction::kHibernate, true));
  EXPECT_TRUE(power->Act(PowerAction::kSuspend, false));
  EXPECT_TRUE(power->Act(PowerAction::kReboot, false));
  EXPECT_TRUE(power->HoldAwake());
  EXPECT_TRUE(power->HoldAwake());  // held once
  power->ReleaseAwake();
  power->ReleaseAwake();
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only one awake line each: the second HoldAwake finds the flag already set and the second
  // ReleaseAwake finds it already cleared.
  EXPECT_EQ(text,
            "poweroff force\nhibernate force\nsuspend\nreboot\nawake\nawake released\n");
}

}  // namespace
}  // namespace orvel::platform
