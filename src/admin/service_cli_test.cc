// Tests of the service commands against a fake service manager: what each
// verb asks of the manager, and how refusals and failed starts come back as
// exit codes.
#include "admin/service_cli.h"
#include "admin/service_control.h"
#include "admin/service_words.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/test_temp_dir.h"

namespace orvel::admin {
namespace {

using platform::ServiceRecord;
using platform::ServiceState;
using platform::ServiceStatus;

// Records every call; answers with the codes and states a test sets.
class FakeServices : public platform::ServiceControl {
 public:
  // The record is stored so tests can inspect what install built from the arguments.
  int Install(const ServiceRecord& record) override {
    calls.push_back("install");
    installed = record;
    return install_result;
  }
  int Uninstall(const std::string&) override {
    calls.push_back("uninstall");
    return 0;
  }
  int Start(const std::string&) override {
    calls.push_back("start");
    return start_result;
  }
  int Stop(const std::string&) override {
    // Stop moves the fake to stopped, so a later Query, or a WaitForState without
    // state_after_wait, sees kStopped.
    calls.push_back("stop");
    state = ServiceState::kStopped;
    return 0;
  }
  // Query reports state and message but not exit_code, which only WaitForState fills.
  int Query(const std::string&, ServiceStatus* status) const override {
    status->state = state;
    status->message = message;
    return query_result;
  }
  // Returns state_after_wait when a test sets it, else the current state. It records no call, so
  // calls only ever lists install, uninstall, start and stop.
  int WaitForState(const std::string&, ServiceState, int64_t, ServiceStatus* status) const override {
    status->state = state_after_wait.value_or(state);
    status->exit_code = exit_code;
    status->message = message;
    return 0;
  }
  const std::string& dir() const override { return dir_; }

  std::vector<std::string> calls;
  ServiceRecord installed;
  int install_result = 0;
  int start_result = 0;
  int query_result = 0;
  int exit_code = 0;
  std::string message;
  ServiceState state = ServiceState::kStopped;
  std::optional<ServiceState> state_after_wait;

 private:
  // The install code reads dir() only when writing a boot unit, which needs --auto; no test here
  // passes it.
  std::string dir_ = "/nonexistent/services";
};

TEST(ServiceCli, InstallRecordsTheServerBesideTheTool) {
  testing::TempDir base;
  FakeServices fake;
  // No executable orveld exists under /opt/orvel/, so the image path falls back to the name beside
  // the tool.
  EXPECT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", fake), 0);
  EXPECT_EQ(fake.installed.name, kServiceName);
  EXPECT_EQ(fake.installed.image_path, "/opt/orvel/orveld");
  EXPECT_EQ(fake.installed.base_dir.back(), '/');
  // Without --auto, the record asks for an on-demand start.
  EXPECT_EQ(fake.installed.start_type, platform::ServiceStartType::kDemand);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } refusals[] = {
      {{"install", "--base", "relative/dir"}, 2},
      {{"install", "--base", base.path() + "missing"}, 1},
      {{"install", "--bogus"}, 2},
      {{"frobnicate"}, 2},
      {{}, 2},
  };
  // A fresh fake per case checks that each refusal happens before any manager call.
  for (const Case& c : refusals) {
    FakeServices untouched;
    EXPECT_EQ(RunServiceCommand(c.args, "/opt/orvel/", untouched), c.exit_code);
    EXPECT_TRUE(untouched.calls.empty());
  }
  FakeServices taken;
  taken.install_result = platform::kErrorServiceExists;
  // The manager's already-exists code turns into exit 1.
  EXPECT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", taken), 1);
}

TEST(ServiceCli, StartFailsWhenTheServerDoesNotReachRunning) {
  FakeServices runs;
  runs.state_after_wait = ServiceState::kRunning;
  // The start succeeds only when the wait leaves the service running.
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", runs), 0);

  FakeServices dies;  // the server ended during its start (a port taken, say)
  dies.state_after_wait = ServiceState::kStopped;
  dies.exit_code = 98;
  // Start itself returned 0, but the stopped state after the wait gives exit 1.
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", dies), 1);

  FakeServices already;
  already.start_result = platform::kErrorServiceAlreadyRunning;
  // Already running is refused with exit 1 before any wait.
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", already), 1);
}

TEST(ServiceCli, UninstallStopsARunningServiceFirst) {
  FakeServices fake;
  fake.state = ServiceState::kRunning;
  EXPECT_EQ(RunServiceCommand({"uninstall"}, "/opt/orvel/", fake), 0);
  // Query sees running, so stop comes before uninstall; the wait in between is not recorded.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop", "uninstall"}));

  FakeServices absent;
  absent.query_result = platform::kErrorServiceDoesNotExist;
  // A missing record returns before stopping anything and still exits 0.
  EXPECT_EQ(RunServiceCommand({"uninstall"}, "/opt/orvel/", absent), 0);
  EXPECT_TRUE(absent.calls.empty());
}

TEST(ServiceCli, StatusExitCodesFollowInitScripts) {
  struct Case {
    int query_result;
    ServiceState state;
    int exit_code;
  } cases[] = {
      {0, ServiceState::kRunning, 0},
      {0, ServiceState::kStopped, 3},
      {0, ServiceState::kStartPending, 3},
      {0, ServiceState::kStopPending, 3},
      {platform::kErrorServiceDoesNotExist, ServiceState::kStopped, 4},
      {platform::kErrorFailedServiceControllerConnect, ServiceState::kStopped, 4},
  };
  // Pending states exit 3 because only kRunning exits 0; any query failure, not only a missing
  // record, exits 4.
  for (const Case& c : cases) {
    FakeServices fake;
    fake.query_result = c.query_result;
    fake.state = c.state;
    EXPECT_EQ(RunServiceCommand({"status"}, "/opt/orvel/", fake), c.exit_code)
        << platform::ServiceStateName(c.state) << " " << c.query_result;
  }
  FakeServices untouched;
  // --help exits 0 without touching the manager.
  EXPECT_EQ(RunServiceCommand({"--help"}, "/opt/orvel/", untouched), 0);
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(ServiceCli, CodesReadAsWords) {
  struct Case {
    int code;
    const char* words;
  } cases[] = {
      {platform::kErrorServiceDoesNotExist, "not installed"},
      {platform::kErrorServiceAlreadyRunning, "already running"},
      {platform::kErrorServiceNotActive, "not running"},
      {platform::kErrorServiceExists, "already installed"},
      {platform::kErrorAccessDenied, "permission denied"},
      {13, "Permission denied"},  // an errno passed through
      {54321, "unexpected failure (code 54321)"},
  };
  // Known codes read as short words, 13 passes through as the system's errno text, and any other
  // code shows its number.
  for (const Case& c : cases) EXPECT_EQ(ServiceErrorWords(c.code), c.words) << c.code;
}

// What install puts in the record beside the image: the user (named, or the
// owner of config/ when the tool is root and that owner is not root) and
// the accounts' backup folders for the systemd drop-in.
TEST(ServiceCli, InstallNamesTheUserAndTheBackupFolders) {
  testing::TempDir base;
  testing::TempDir backup;
  std::filesystem::create_directory(base.path() + "config");
  {
    // admin has an absolute Backup_dir and friend has none, so exactly one folder is expected.
    std::ofstream(base.path() + "config/myaccount.ini")
        << "[User_admin]\nActive_Mode=1\nUser_Name=admin\nPass_Word=pw\nBackup_dir="
        << backup.path() << "\n[User_friend]\nActive_Mode=1\nUser_Name=f\nPass_Word=pw\n";
  }
  FakeServices fake;
  ASSERT_EQ(RunServiceCommand({"install", "--base", base.path(), "--user", "alice"},
                              "/opt/orvel/", fake), 0);
  // A --user value is stored as given.
  EXPECT_EQ(fake.installed.user, "alice");
  EXPECT_EQ(fake.installed.writable_dirs, std::vector<std::string>{backup.path()});

  FakeServices derived;
  ASSERT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", derived), 0);
  EXPECT_EQ(derived.installed.user, "");  // config/ belongs to the tool's own user
  // Only root can give config/ to nobody, and a user is derived only when the tool runs as root
  // and config/ is not owned by root.
  if (geteuid() == 0) {
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown((base.path() + "config").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    FakeServices owned;
    ASSERT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", owned), 0);
    EXPECT_EQ(owned.installed.user, "nobody");
  }
}

// Installed, the tool sits in bin/ and the server in the sibling sbin/; in a
// build both sit in one folder.
TEST(ServiceCli, ServerImageBesideTheToolOrInTheSiblingSbin) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path() + "usr/bin");
  std::filesystem::create_directories(root.path() + "usr/sbin");
  std::filesystem::create_directories(root.path() + "build");
  for (const char* image : {"usr/sbin/orveld", "build/orveld"}) {
    // Both copies get owner_all permissions so the execute check finds them.
    std::ofstream(root.path() + image) << "#!/bin/sh\n";
    std::filesystem::permissions(root.path() + image, std::filesystem::perms::owner_all);
  }
  // usr/bin/ holds no orveld, so the sibling usr/sbin copy is chosen; build/ holds its own copy.
  EXPECT_EQ(ServerImagePath(root.path() + "usr/bin/"), root.path() + "usr/sbin/orveld");
  EXPECT_EQ(ServerImagePath(root.path() + "build/"), root.path() + "build/orveld");
  // Nowhere to be found: the name beside the tool, which a start reports missing.
  EXPECT_EQ(ServerImagePath("/opt/orvel/"), "/opt/orvel/orveld");
}

TEST(ServiceCli, StartAndStatusSayWhyTheServiceStopped) {
  FakeServices dies;
  dies.state_after_wait = ServiceState::kStopped;
  dies.exit_code = 13;
  dies.message = "Error: port 21 is below 1024";
  ::testing::internal::CaptureStderr();
  // The stopped state, code 13 and the message go to stderr as one line.
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", dies), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvelcfg: the service stopped with code 13: Error: port 21 is below 1024\n");

  FakeServices warns;
  warns.state = ServiceState::kRunning;
  warns.message = "Error: the service cannot write its log";
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // A running service still exits 0; its state goes to stdout and its message to stderr.
  EXPECT_EQ(RunServiceCommand({"status"}, "/opt/orvel/", warns), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "running\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvelcfg: the service reports: Error: the service cannot write its log\n");
}

}  // namespace
}  // namespace orvel::admin
