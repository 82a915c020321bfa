// Service records, detached launch and liveness, and the dispatcher's refusal
// of a process that the service manager did not start.
#include "platform/service.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace orvel::platform {
namespace {

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel_service_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    manager_ = std::make_unique<ServiceManager>(root_ + "/services");
  }
  void TearDown() override {
    ServiceStatus status;
    if (manager_->Query("svc", &status) == 0 && status.pid > 0) kill(status.pid, SIGKILL);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  ServiceRecord Record(const std::string& image) {
    ServiceRecord r;
    r.name = "svc";
    r.display_name = "Test service";
    r.image_path = image;
    r.base_dir = root_ + "/";
    return r;
  }
  std::string Script(const std::string& body) {
    std::string path = root_ + "/image.sh";
    EXPECT_TRUE(WriteFileAtomic(path, "#!/bin/sh\n" + body + "\n", 0755));
    return path;
  }

  std::string root_;
  std::unique_ptr<ServiceManager> manager_;
};

TEST_F(ServiceManagerTest, InstallReadUninstall) {
  ServiceStatus status;
  EXPECT_EQ(manager_->Query("svc", &status), kErrorServiceDoesNotExist);
  ASSERT_EQ(manager_->Install(Record("/bin/true")), 0);
  EXPECT_EQ(manager_->Install(Record("/bin/true")), kErrorServiceExists);
  ServiceRecord read;
  ASSERT_EQ(manager_->ReadRecord("svc", &read), 0);
  EXPECT_EQ(read.image_path, "/bin/true");
  EXPECT_EQ(read.base_dir, root_ + "/");
  ASSERT_EQ(manager_->Query("svc", &status), 0);
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_EQ(manager_->Stop("svc"), kErrorServiceNotActive);
  EXPECT_EQ(manager_->Uninstall("svc"), 0);
  EXPECT_EQ(manager_->Query("svc", &status), kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, RefusesBadRecords) {
  ServiceRecord r = Record("relative/orveld");
  EXPECT_NE(manager_->Install(r), 0);
  r = Record("/bin/true");
  r.base_dir = "/tmp\nimage_path=/bin/sh";
  EXPECT_NE(manager_->Install(r), 0);
  r = Record("/bin/true");
  r.name = "../escape";
  EXPECT_NE(manager_->Install(r), 0);
}

TEST_F(ServiceManagerTest, LaunchedProcessIsPendingUntilItDies) {
  // A script that never reports is start pending while it lives and stopped
  // once it is gone, whatever its last status file said.
  ASSERT_EQ(manager_->Install(Record(Script("echo $ORVEL_SERVICE_NAME > \"$ORVEL_BASE_DIR/env\"; exec sleep 30"))), 0);
  ASSERT_EQ(manager_->Start("svc"), 0);
  ServiceStatus status;
  ASSERT_EQ(manager_->Query("svc", &status), 0);
  EXPECT_EQ(status.state, ServiceState::kStartPending);
  EXPECT_EQ(manager_->Start("svc"), kErrorServiceAlreadyRunning);
  ASSERT_GT(status.pid, 0);
  // The shell's ">" makes the file empty before echo writes to it, so wait
  // for the text, not for the file.
  std::string env;
  for (int i = 0; i < 250 && !(ReadFile(root_ + "/env", &env) && env == "svc\n"); ++i) {
    SleepMs(20);
  }
  EXPECT_EQ(env, "svc\n");
  kill(status.pid, SIGKILL);
  manager_->WaitForState("svc", ServiceState::kStopped, 5000, &status);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

TEST_F(ServiceManagerTest, MissingImageFailsToStart) {
  ASSERT_EQ(manager_->Install(Record(root_ + "/nothing-here")), 0);
  EXPECT_NE(manager_->Start("svc"), 0);
  ServiceStatus status;
  ASSERT_EQ(manager_->Query("svc", &status), 0);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

TEST(ServiceDispatcherTest, ProcessNotStartedAsServiceGets1063) {
  unsetenv("ORVEL_SERVICE_NAME");
  bool ran = false;
  EXPECT_EQ(RunServiceDispatcher("Home_file_service", [&] { ran = true; }),
            kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ReportServiceStatus(ServiceStatus()));
}

}  // namespace
}  // namespace orvel::platform
