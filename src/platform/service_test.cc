// Service records, detached launch and liveness (a pid counts only with its
// start time), names that would leave the services folder, and the
// dispatcher's refusal of a process that the service manager did not start.
#include "platform/service.h"

#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_wait.h"
#include "gtest/gtest.h"
#include "platform/file.h"
#include "platform/thread.h"

extern char** environ;

namespace orvel::platform {
namespace {

// A `sleep` of our own: the unrelated process that holds a pid a launch
// record names. Being our child, it tells which signal ended it.
class Sleeper {
 public:
  Sleeper() {
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() {
    if (pid_ > 0) EndSignal();
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  int pid() const { return pid_; }

  // Start time in clock ticks since boot (field 22 of /proc/PID/stat).
  uint64_t StartTime() const {
    std::string text;
    if (!ReadFile("/proc/" + std::to_string(pid_) + "/stat", &text, 4096)) return 0;
    size_t pos = text.rfind(')');
    for (int field = 2; field < 22 && pos != std::string::npos; ++field) {
      pos = text.find(' ', pos + 1);
    }
    return pos == std::string::npos ? 0 : std::strtoull(text.c_str() + pos + 1, nullptr, 10);
  }

  // Kills it and returns the signal that ended it: SIGKILL when nothing
  // else had. A SIGTERM sent earlier decides the exit at once, so it is
  // what the wait reports even though our SIGKILL follows.
  int EndSignal() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
};

// Writes a file of a service folder by hand (no need for the atomic
// rename and the sync of the real writers here).
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The launch and status files as Start and a running service leave them.
void WriteLaunch(const std::string& sdir, int pid, uint64_t start_time) {
  Put(sdir + "/launch",
      "pid=" + std::to_string(pid) + "\nstart_time=" + std::to_string(start_time) + "\n");
}

void WriteStatus(const std::string& sdir, ServiceState state, int pid) {
  MakeDirectories(sdir + "/state");
  Put(sdir + "/state/status", "state=" + std::to_string(static_cast<int>(state)) +
                            "\ncontrols=1\nexit_code=0\ncheckpoint=0\nwait_hint=0\npid=" +
                            std::to_string(pid) + "\n");
}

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
  orvel::testing::WaitUntil([&] { return ReadFile(root_ + "/env", &env) && env == "svc\n"; });
  EXPECT_EQ(env, "svc\n");
  kill(status.pid, SIGKILL);
  manager_->WaitForState("svc", ServiceState::kStopped, 5000, &status);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

// Query and Stop believe a launch record only for the process it was
// written for: the pid with the start time it had. A pid that another
// process took over reads as stopped and is never signalled.
TEST_F(ServiceManagerTest, LaunchRecordCountsOnlyWithTheProcessStartTime) {
  struct Case {
    const char* name;
    int64_t start_time_shift;  // added to the process's real start time
    bool start_time_written;
    bool running;
  } cases[] = {
      {"pid and start time of the process", 0, true, true},
      {"start time one tick later", 1, true, false},
      {"start time one tick earlier", -1, true, false},
      {"start time missing", 0, false, false},
  };
  ASSERT_EQ(manager_->Install(Record("/bin/true")), 0);
  const std::string sdir = manager_->dir() + "/svc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sleeper other;
    ASSERT_GT(other.pid(), 0);
    const uint64_t real_start = other.StartTime();
    ASSERT_GT(real_start, 1u);
    WriteLaunch(sdir, other.pid(), c.start_time_written ? real_start + c.start_time_shift : 0);
    // The status file says what a live server would: running, accepting
    // stop, with the recorded pid.
    WriteStatus(sdir, ServiceState::kRunning, other.pid());

    ServiceStatus status;
    ASSERT_EQ(manager_->Query("svc", &status), 0);
    EXPECT_EQ(status.state, c.running ? ServiceState::kRunning : ServiceState::kStopped);
    EXPECT_EQ(status.pid, c.running ? other.pid() : 0);
    EXPECT_EQ(manager_->Stop("svc"), c.running ? 0 : kErrorServiceNotActive);
    EXPECT_EQ(other.EndSignal(), c.running ? SIGTERM : SIGKILL);
  }
}

// Everything under `root` (paths relative to it) with the bytes of each
// file.
using Tree = std::map<std::string, std::string>;
Tree TreeOf(const std::string& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string content = "<folder>";
    if (entry.is_regular_file()) {
      std::ifstream f(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    tree[entry.path().lexically_relative(root).string()] = content;
  }
  return tree;
}

// What differs between two trees, one line per path.
std::vector<std::string> Changes(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [path, content] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("removed " + path);
    } else if (it->second != content) {
      out.push_back("rewritten " + path);
    }
  }
  for (const auto& [path, content] : after) {
    if (before.count(path) == 0) out.push_back("added " + path);
  }
  return out;
}

// A name is one folder inside the services folder. "..", "." and "" would
// make the folder of a service the services folder's parent or the services
// folder itself, and "a/b" a folder further down. Every operation refuses
// them; each one meets a complete service planted wherever such a name
// leads, in the state in which the operation would act on it (nothing there
// for Install, stopped for most, running with a live process for Stop), and
// must leave every file as it was and signal nothing.
TEST_F(ServiceManagerTest, NamesThatLeaveTheServicesFolderAreRefusedByEveryOperation) {
  enum class Planted { kNothing, kStopped, kRunning };
  struct Operation {
    const char* name;
    Planted planted;
    std::function<int(ServiceManager&, const std::string&)> run;
  };
  const std::string marker = root_ + "/launched";
  const std::string image = Script("touch '" + marker + "'");
  const Operation operations[] = {
      {"Install", Planted::kNothing,
       [&](ServiceManager& m, const std::string& name) {
         ServiceRecord r = Record(image);
         r.name = name;
         return m.Install(r);
       }},
      {"ReadRecord", Planted::kStopped,
       [](ServiceManager& m, const std::string& name) {
         ServiceRecord r;
         return m.ReadRecord(name, &r);
       }},
      {"Query", Planted::kStopped,
       [](ServiceManager& m, const std::string& name) {
         ServiceStatus s;
         return m.Query(name, &s);
       }},
      {"WaitForState", Planted::kStopped,
       [](ServiceManager& m, const std::string& name) {
         ServiceStatus s;
         return m.WaitForState(name, ServiceState::kStopped, 100, &s);
       }},
      {"Start", Planted::kStopped,
       [](ServiceManager& m, const std::string& name) { return m.Start(name); }},
      {"Uninstall", Planted::kStopped,
       [](ServiceManager& m, const std::string& name) { return m.Uninstall(name); }},
      {"Stop", Planted::kRunning,
       [](ServiceManager& m, const std::string& name) { return m.Stop(name); }},
  };
  // Where each bad name would put a service folder: the parent of the
  // services folder, the services folder, a folder below it, a sibling. All
  // of them lie in `area`, made afresh for each case.
  const std::string area = root_ + "/area";
  ServiceManager manager(area + "/services");
  const std::string places[] = {area, area + "/services", area + "/services/a/b", area + "/svc"};
  Sleeper running;
  ASSERT_GT(running.pid(), 0);

  for (const char* name : {"..", ".", "", "a/b", "../svc"}) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + "(\"" + name + "\")");
      std::filesystem::remove_all(area);
      RemoveFile(marker);
      for (const std::string& place : places) {
        ASSERT_TRUE(MakeDirectories(place));
        if (op.planted == Planted::kNothing) continue;
        Put(place + "/record",
            "name=svc\nimage_path=" + image + "\nstart_type=3\nbase_dir=" + root_ + "/\n");
        if (op.planted == Planted::kRunning) {
          WriteLaunch(place, running.pid(), running.StartTime());
          WriteStatus(place, ServiceState::kRunning, running.pid());
        } else {
          WriteStatus(place, ServiceState::kStopped, 0);
        }
      }
      const Tree before = TreeOf(root_);
      EXPECT_NE(op.run(manager, name), 0);
      EXPECT_EQ(Changes(before, TreeOf(root_)), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(running.EndSignal(), SIGKILL);
  EXPECT_FALSE(PathExists(marker));
}

// Run by root, a service with a user starts as that user, with no
// capability but CAP_NET_BIND_SERVICE and no way to gain privileges; its
// user may write the state folder but not the record beside it.
TEST_F(ServiceManagerTest, ServiceWithAUserRunsAsThatUserWithOnlyTheLowPortRight) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  const std::string out = root_ + "/out";
  ASSERT_TRUE(MakeDirectories(out, 0777));
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ServiceRecord r = Record(Script("cat /proc/$$/status > '" + out + "/proc.tmp' && mv '" + out +
                                  "/proc.tmp' '" + out + "/proc'; pwd > '" + out + "/cwd'"));
  r.user = "nobody";
  ASSERT_EQ(manager_->Install(r), 0);
  ServiceRecord read;
  ASSERT_EQ(manager_->ReadRecord("svc", &read), 0);
  EXPECT_EQ(read.user, "nobody");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/services/svc/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  ASSERT_EQ(stat((root_ + "/services/svc").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(stat((root_ + "/services/svc/record").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  ASSERT_EQ(manager_->Start("svc"), 0);
  std::string text;
  orvel::testing::WaitUntil([&] { return ReadFile(out + "/proc", &text, 1 << 16); });
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  const std::string uid = std::to_string(nobody->pw_uid);
  EXPECT_EQ(fields["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(std::stoull(fields["CapEff"], nullptr, 16), 1ull << CAP_NET_BIND_SERVICE);
  EXPECT_EQ(std::stoull(fields["CapAmb"], nullptr, 16), 1ull << CAP_NET_BIND_SERVICE);
  EXPECT_EQ(fields["NoNewPrivs"], "1");
  std::istringstream groups(fields["Groups"]);
  for (std::string g; groups >> g;) EXPECT_NE(g, "0");
  // The script writes its folder after the status: wait for that too.
  orvel::testing::WaitUntil([&] { return ReadFile(out + "/cwd", &text, 100) && !text.empty(); });
  ASSERT_TRUE(ReadFile(out + "/cwd", &text, 100));
  EXPECT_EQ(text, "/\n");
}

TEST_F(ServiceManagerTest, UnknownUserIsRefusedAtInstall) {
  ServiceRecord r = Record("/bin/true");
  r.user = "no-such-user-orvel";
  EXPECT_EQ(manager_->Install(r), kErrorServiceDoesNotExist);
  ServiceStatus status;
  EXPECT_EQ(manager_->Query("svc", &status), kErrorServiceDoesNotExist);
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
