// Tests of the service commands against a fake service manager: what each
// verb asks of the manager, and how refusals and failed starts come back as
// exit codes.
#include "admin/service_cli.h"
#include "admin/service_control.h"
#include "admin/service_words.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    calls.push_back("stop");
    state = ServiceState::kStopped;
    return 0;
  }
  int Query(const std::string&, ServiceStatus* status) const override {
    status->state = state;
    return query_result;
  }
  int WaitForState(const std::string&, ServiceState, int64_t, ServiceStatus* status) const override {
    status->state = state_after_wait.value_or(state);
    status->exit_code = exit_code;
    return 0;
  }
  const std::string& dir() const override { return dir_; }

  std::vector<std::string> calls;
  ServiceRecord installed;
  int install_result = 0;
  int start_result = 0;
  int query_result = 0;
  int exit_code = 0;
  ServiceState state = ServiceState::kStopped;
  std::optional<ServiceState> state_after_wait;

 private:
  std::string dir_ = "/nonexistent/services";
};

TEST(ServiceCli, InstallRecordsTheServerBesideTheTool) {
  testing::TempDir base;
  FakeServices fake;
  EXPECT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", fake), 0);
  EXPECT_EQ(fake.installed.name, kServiceName);
  EXPECT_EQ(fake.installed.image_path, "/opt/orvel/orveld");
  EXPECT_EQ(fake.installed.base_dir.back(), '/');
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
  for (const Case& c : refusals) {
    FakeServices untouched;
    EXPECT_EQ(RunServiceCommand(c.args, "/opt/orvel/", untouched), c.exit_code);
    EXPECT_TRUE(untouched.calls.empty());
  }
  FakeServices taken;
  taken.install_result = platform::kErrorServiceExists;
  EXPECT_EQ(RunServiceCommand({"install", "--base", base.path()}, "/opt/orvel/", taken), 1);
}

TEST(ServiceCli, StartFailsWhenTheServerDoesNotReachRunning) {
  FakeServices runs;
  runs.state_after_wait = ServiceState::kRunning;
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", runs), 0);

  FakeServices dies;  // the server ended during its start (a port taken, say)
  dies.state_after_wait = ServiceState::kStopped;
  dies.exit_code = 98;
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", dies), 1);

  FakeServices already;
  already.start_result = platform::kErrorServiceAlreadyRunning;
  EXPECT_EQ(RunServiceCommand({"start"}, "/opt/orvel/", already), 1);
}

TEST(ServiceCli, UninstallStopsARunningServiceFirst) {
  FakeServices fake;
  fake.state = ServiceState::kRunning;
  EXPECT_EQ(RunServiceCommand({"uninstall"}, "/opt/orvel/", fake), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop", "uninstall"}));

  FakeServices absent;
  absent.query_result = platform::kErrorServiceDoesNotExist;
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
  for (const Case& c : cases) {
    FakeServices fake;
    fake.query_result = c.query_result;
    fake.state = c.state;
    EXPECT_EQ(RunServiceCommand({"status"}, "/opt/orvel/", fake), c.exit_code)
        << platform::ServiceStateName(c.state) << " " << c.query_result;
  }
  FakeServices untouched;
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
  for (const Case& c : cases) EXPECT_EQ(ServiceErrorWords(c.code), c.words) << c.code;
}

}  // namespace
}  // namespace orvel::admin
