// The systemd service layer against a fake systemctl: the drop-in it
// writes, the commands it runs and the states it reads back.
#include "platform/systemd_service.h"

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file.h"

namespace orvel::platform {
namespace {

// Stands in for systemctl: records each call as one space-joined line, answers show with the text
// in `show`, and exits 0 for everything else except a start while fail_start is set.
class FakeSystemctl {
 public:
  CommandRunner Runner() {
    return [this](const std::vector<std::string>& argv, std::string* out) {
      std::string line;
      for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
      calls.push_back(line);
      // A show call gets the canned text written to `out` when the caller asked for output.
      if (argv.size() > 1 && argv[1] == "show") {
        if (out) *out = show;
        return 0;
      }
      return fail_start && argv[1] == "start" ? 1 : 0;
    };
  }
  std::vector<std::string> calls;
  // The default unit is loaded and inactive, so Query reads it as stopped.
  std::string show = "LoadState=loaded\nActiveState=inactive\nMainPID=0\nStatusText=\n";
  bool fail_start = false;
};

class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place; the assertion ends setup when no folder could be made.
    char tmpl[] = "/tmp/orvel_systemd_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The unit folder is root_/etc, so the drop-in lands under the temporary tree and not in the
    // real system folder.
    control_ = std::make_unique<SystemdServiceControl>(fake_.Runner(), root_ + "/etc");
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  ServiceRecord Record() {
    ServiceRecord r;
    r.name = "Home_file_service";
    r.image_path = "/usr/sbin/orveld";
    r.base_dir = "/var/lib/orvel/";
    r.start_type = ServiceStartType::kAuto;
    // The second folder holds a space, so its unit word has to come out quoted.
    r.writable_dirs = {"/srv/backup/", "/home/alice/my backup/"};
    return r;
  }
  std::string root_;
  FakeSystemctl fake_;
  std::unique_ptr<SystemdServiceControl> control_;
};

TEST_F(SystemdServiceTest, InstallWritesTheDropInAndEnablesForAnAutomaticStart) {
  ASSERT_EQ(control_->Install(Record()), 0);
  std::string text;
  // The literal path spells out what DropInPath builds from the unit folder, the unit name and the
  // drop-in name.
  ASSERT_TRUE(ReadFile(root_ + "/etc/orveld.service.d/orvel-paths.conf", &text, 1 << 16));
  EXPECT_NE(text.find("[Service]\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"ORVEL_BASE_DIR=/var/lib/orvel/\"\n"), std::string::npos);
  // The base folder has no '-' prefix; each backup folder has one, and the one with a space is
  // quoted after its '-'.
  EXPECT_NE(text.find("ReadWritePaths=/var/lib/orvel/ -/srv/backup/ -\"/home/alice/my backup/\"\n"),
            std::string::npos);
  EXPECT_EQ(text.find("User="), std::string::npos);  // the unit's own user stays
  // An automatic start type gives exactly two calls, reload first, then enable.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"systemctl daemon-reload",
                                                   "systemctl enable orveld.service"}));

  fake_.calls.clear();
  ServiceRecord demand = Record();
  // A demand start type with a user: no enable call, and "alice" passes the user-name check.
  demand.start_type = ServiceStartType::kDemand;
  demand.user = "alice";
  ASSERT_EQ(control_->Install(demand), 0);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"systemctl daemon-reload"});
  ASSERT_TRUE(ReadFile(control_->DropInPath(), &text, 1 << 16));
  EXPECT_NE(text.find("User=alice\n"), std::string::npos);

  fake_.calls.clear();
  // Uninstall disables before removing the drop-in and reloads last.
  EXPECT_EQ(control_->Uninstall("Home_file_service"), 0);
  EXPECT_FALSE(IsRegularFile(control_->DropInPath()));
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"systemctl disable orveld.service",
                                                   "systemctl daemon-reload"}));
}

// A path that would end a unit word or a line, or a relative one, is never
// written into the unit; '%' is doubled so systemd takes it literally.
TEST_F(SystemdServiceTest, PathsThatCannotBeUnitWordsAreRefused) {
  // Covers, in order, an embedded line break that would inject a setting, a double quote, a
  // backslash, a relative path and a single quote.
  for (const char* bad : {"/srv/a\nExecStartPre=/bin/sh", "/srv/\"q", "/srv/back\\slash",
                          "relative/", "/srv/a'b"}) {
    SCOPED_TRACE(bad);
    ServiceRecord r = Record();
    r.writable_dirs = {bad};
    EXPECT_EQ(SystemdDropIn(r), "");
    // Install reports the refusal without writing a file or calling systemctl.
    EXPECT_EQ(control_->Install(r), kErrorCallNotImplemented);
    r = Record();
    // The same paths are refused as the base folder too.
    r.base_dir = bad;
    EXPECT_EQ(SystemdDropIn(r), "");
  }
  ServiceRecord r = Record();
  // A line break in the user name is caught by the user-name character check rather than by
  // UnitWord.
  r.user = "root\nExecStartPre=/bin/sh";
  EXPECT_EQ(SystemdDropIn(r), "");
  r = Record();
  r.writable_dirs = {"/srv/100%/"};
  // The expected drop-in text shows "100%" doubled to "100%%".
  EXPECT_NE(SystemdDropIn(r).find(" -/srv/100%%/\n"), std::string::npos);
  // None of the refused installs above reached systemctl.
  EXPECT_TRUE(fake_.calls.empty());
}

// The state follows ActiveState (what systemctl is-active prints); the
// server's status text, when it is more than its state, is the message.
TEST_F(SystemdServiceTest, StateFollowsTheUnit) {
  // Each ActiveState word and the state Query must map it to.
  struct Case {
    const char* active;
    ServiceState state;
  } cases[] = {
      {"active", ServiceState::kRunning},       {"reloading", ServiceState::kRunning},
      {"activating", ServiceState::kStartPending}, {"deactivating", ServiceState::kStopPending},
      {"inactive", ServiceState::kStopped},     {"failed", ServiceState::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    // The same non-state status text is given for every ActiveState, so the message must come
    // through whatever the state.
    fake_.show = std::string("LoadState=loaded\nActiveState=") + c.active +
                 "\nMainPID=42\nStatusText=Error: failed to bind ipv4 socket\n";
    ServiceStatus status;
    ASSERT_EQ(control_->Query("Home_file_service", &status), 0);
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, "Error: failed to bind ipv4 socket");
  }
  // A status text that is only a state word, here "running", leaves the message empty.
  fake_.show = "LoadState=loaded\nActiveState=active\nMainPID=42\nStatusText=running\n";
  ServiceStatus running;
  ASSERT_EQ(control_->Query("Home_file_service", &running), 0);
  EXPECT_EQ(running.message, "");
  // LoadState not-found is checked before ActiveState is read.
  fake_.show = "LoadState=not-found\nActiveState=inactive\n";
  ServiceStatus status;
  EXPECT_EQ(control_->Query("Home_file_service", &status), kErrorServiceDoesNotExist);
}

TEST_F(SystemdServiceTest, StartAndStopGoThroughSystemctl) {
  // The default fake unit is inactive, so Start proceeds and issues the start command.
  ASSERT_EQ(control_->Start("Home_file_service"), 0);
  EXPECT_EQ(fake_.calls.back(), "systemctl start orveld.service");
  // The fake's show text does not change after a start, so the unit still reads as stopped and
  // Stop refuses.
  EXPECT_EQ(control_->Stop("Home_file_service"), kErrorServiceNotActive);
  // Once the unit reads active, Start refuses and Stop issues the stop command.
  fake_.show = "LoadState=loaded\nActiveState=active\nMainPID=42\n";
  EXPECT_EQ(control_->Start("Home_file_service"), kErrorServiceAlreadyRunning);
  ASSERT_EQ(control_->Stop("Home_file_service"), 0);
  EXPECT_EQ(fake_.calls.back(), "systemctl stop orveld.service");
}

TEST(SystemdUnitInstalledTest, NeedsSystemdAsInitAndTheUnit) {
  char tmpl[] = "/tmp/orvel_systemd_root_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  // An empty root folder has neither the systemd run folder nor the unit.
  EXPECT_FALSE(SystemdUnitInstalled(root));
  ASSERT_TRUE(MakeDirectories(root + "/lib/systemd/system"));
  ASSERT_TRUE(WriteFileAtomic(root + "/lib/systemd/system/orveld.service", "[Unit]\n"));
  EXPECT_FALSE(SystemdUnitInstalled(root));  // systemd is not init there
  ASSERT_TRUE(MakeDirectories(root + "/run/systemd/system"));
  // With the run folder in place, the unit under lib/systemd/system is found.
  EXPECT_TRUE(SystemdUnitInstalled(root));
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace orvel::platform
