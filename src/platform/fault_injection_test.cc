// Tests for the fault points: the rule text, and each kind of fault making
// the platform's own file, socket and clock calls fail the way the system
// would, with nothing already on disk lost.
#include "platform/fault_injection.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_handle.h"
#include "platform/endpoint.h"
#include "platform/socket.h"

namespace orvel::platform {
namespace {

// The second rule gives its errno as a bare number, which is stored as is; the third omits
// `times`, so the default of 1 applies.
TEST(FaultRulesTest, ParsesTheRuleText) {
  std::vector<FaultRule> rules;
  ASSERT_TRUE(ParseFaultRules("file_write@/up/a.bin:3:ENOSPC:0,recv@2121:1:104,wall_clock:2:-86400",
                              &rules));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].point, FaultPoint::kFileWrite);
  EXPECT_EQ(rules[0].match, "/up/a.bin");
  EXPECT_EQ(rules[0].countdown, 3);
  EXPECT_EQ(rules[0].value, ENOSPC);
  EXPECT_EQ(rules[0].times, 0);
  EXPECT_EQ(rules[1].point, FaultPoint::kRecv);
  EXPECT_EQ(rules[1].match, "2121");
  EXPECT_EQ(rules[1].value, ECONNRESET);
  EXPECT_EQ(rules[1].times, 1);
  EXPECT_EQ(rules[2].point, FaultPoint::kWallClock);
  EXPECT_EQ(rules[2].countdown, 2);
  EXPECT_EQ(rules[2].value, -86400);
}

// Each text breaks one rule of the grammar: a missing countdown or value, an unknown point, a
// countdown of 0 for a file point, an unknown errno name, a negative errno outside wall_clock, a
// countdown that is not a number, a fifth field, an empty rule after a trailing comma, and
// wall_clock seconds that are not a number. The vector starts with one rule so the test can see
// that a refused parse leaves `out` untouched.
TEST(FaultRulesTest, RefusesMalformedRules) {
  for (const char* text : {"file_write", "file_write:1", "disk:1:EIO", "file_write:0:EIO",
                           "file_write:1:ENOTHING", "file_write:1:-5", "send:x:EIO",
                           "recv:1:EIO:2:9", "file_write:1:EIO,", "wall_clock:1:soon"}) {
    std::vector<FaultRule> rules{FaultRule{}};
    EXPECT_FALSE(ParseFaultRules(text, &rules)) << text;
    EXPECT_EQ(rules.size(), 1u) << text;
  }
}

// A folder holding a file whose contents must survive every failed write.
class FaultFixture : public testing::Test {
 public:
  // The text kept in target.txt; every case checks that it is still there, whole, after its failed
  // write.
  static constexpr char kOld[] = "the older contents, whole";

  // The skip keeps a build without the fault points from failing here, since ArmFaults does
  // nothing there. `dir_` ends in "/" so names can be appended directly. The 300000-byte source is
  // larger than the 65536-byte copy chunk, so a copy takes five reads and five writes, and a
  // countdown of 2 lands inside the copy rather than on its first step.
  void SetUp() override {
    if (!FaultInjectionBuiltIn()) GTEST_SKIP() << "built without the fault points";
    char tmpl[] = "/tmp/orvel_faults_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    target_ = dir_ + "target.txt";
    ASSERT_TRUE(WriteFileAtomic(target_, kOld));
    ASSERT_TRUE(WriteFileAtomic(dir_ + "source.bin", std::string(300000, 's')));
  }
  // Disarming here keeps a case that stops on a failed ASSERT from leaving rules armed for the
  // tests that follow.
  void TearDown() override {
    DisarmFaults();
    if (!dir_.empty()) RemoveTreeBeneath(RootedPath{dir_, "", LinkRule::kBeneath});
  }

  // The names are sorted so that two listings can be compared without depending on readdir order.
  // When the folder cannot be opened, the list is empty.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (d) ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  CopyOutcome CopyToTarget() {
    return CopyFileBeneath(RootedPath{dir_, "source.bin"}, RootedPath{dir_, "target.txt"}, 65536);
  }

  std::string dir_, target_;
};

struct FileFaultCase {
  const char* name;
  const char* rules;
  // Runs the work under the armed rules: true when it reported the fault
  // as the caller must see it.
  std::function<bool(FaultFixture&)> fails;
};

// Each case arms one rule and runs one kind of work, which must report the fault. Afterwards
// target.txt must still hold kOld, and the folder must hold the same names as before the work.
TEST_F(FaultFixture, EachFileFaultIsReportedAndKeepsWhatIsOnDisk) {
  const std::string big(200000, 'n');
  const FileFaultCase cases[] = {
      {"atomic save, disk full", "file_write@target.txt.tmp:1:ENOSPC",
       [&](FaultFixture& f) { return !WriteFileAtomic(f.target_, big); }},
      {"atomic save, short write then disk full", "file_short_write@target.txt.tmp:1:ENOSPC",
       [&](FaultFixture& f) { return !WriteFileAtomic(f.target_, big); }},
      {"atomic save, flush fails", "file_sync@target.txt.tmp:1:EIO",
       [&](FaultFixture& f) { return !WriteFileAtomic(f.target_, big); }},
      {"atomic save, open fails", "file_open@target.txt.tmp:1:EACCES",
       [&](FaultFixture& f) { return !WriteFileAtomic(f.target_, big); }},
      {"append, disk full", "file_write@log.txt:1:ENOSPC",
       [&](FaultFixture& f) { return !AppendFile(f.dir_ + "log.txt", "line\r\n"); }},
      {"copy, disk full", "file_write@.orvel-copy-:2:ENOSPC",
       [](FaultFixture& f) { return f.CopyToTarget() == CopyOutcome::kWriteFailed; }},
      {"copy, short write", "file_short_write@.orvel-copy-:1:ENOSPC",
       [](FaultFixture& f) { return f.CopyToTarget() == CopyOutcome::kWriteFailed; }},
      {"copy, source read fails", "file_read@source.bin:2:EIO",
       [](FaultFixture& f) { return f.CopyToTarget() == CopyOutcome::kReadFailed; }},
      {"copy, target cannot be made", "file_open@target.txt:1:EDQUOT",
       [](FaultFixture& f) { return f.CopyToTarget() == CopyOutcome::kWriteFailed; }},
      {"read whole file fails", "file_read@target.txt:1:EIO",
       [](FaultFixture& f) {
         std::string out;
         return !ReadFile(f.target_, &out);
       }},
      {"handle write, short then disk full", "file_short_write@up.bin:1:ENOSPC",
       [&](FaultFixture& f) {
         FileHandle h = FileHandle::Open(f.dir_ + "up.bin", FileOpenMode::kWriteTruncate);
         return h.valid() && !h.Write(big) && h.last_error() == ENOSPC &&
                h.Size() == static_cast<int64_t>(big.size() / 2);
       }},
      {"handle open fails", "file_open@target.txt:1:EMFILE",
       [](FaultFixture& f) {
         FileHandle h = FileHandle::Open(f.target_, FileOpenMode::kRead);
         return !h.valid() && h.last_error() == EMFILE;
       }},
      {"handle read fails at an offset", "file_read@target.txt:1:EIO",
       [](FaultFixture& f) {
         FileHandle h = FileHandle::Open(f.target_, FileOpenMode::kRead);
         char buf[8];
         return h.valid() && h.ReadAt(buf, sizeof(buf), 2) == -1 && h.last_error() == EIO &&
                h.ReadAt(buf, sizeof(buf), 2) == 8;  // one failure only
       }},
      {"handle flush fails", "file_sync@up.bin:1:EIO",
       [](FaultFixture& f) {
         FileHandle h = FileHandle::Open(f.dir_ + "up.bin", FileOpenMode::kWriteTruncate);
         return h.valid() && h.Write("x") && !h.Sync() && h.last_error() == EIO;
       }},
      {"beneath open fails", "file_open@/target.txt:1:EIO",
       [](FaultFixture& f) {
         return !OpenBeneath(RootedPath{f.dir_, "target.txt"}, FileOpenMode::kRead).valid();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ArmFaults({}));
    std::vector<FaultRule> rules;
    ASSERT_TRUE(ParseFaultRules(c.rules, &rules));
    const std::vector<std::string> before = Names();
    ASSERT_TRUE(ArmFaults(rules));
    EXPECT_TRUE(c.fails(*this));
    DisarmFaults();
    std::string contents;
    ASSERT_TRUE(ReadFile(target_, &contents));
    EXPECT_EQ(contents, kOld);
    // No temporary file is left behind (a file the case itself opened
    // stays: an upload writes in place).
    std::vector<std::string> after = Names();
    // up.bin and log.txt are files the case itself writes in place, so they are dropped from the
    // comparison and then removed. That way the next case starts from the same folder.
    std::erase(after, "up.bin");
    std::erase(after, "log.txt");
    EXPECT_EQ(after, before);
    RemoveFile(dir_ + "up.bin");
    RemoveFile(dir_ + "log.txt");
  }
  // Unarmed, the same work goes through.
  EXPECT_TRUE(WriteFileAtomic(target_, big));
  // After the loop nothing is armed, so the copy overwrites target.txt with the source's bytes.
  EXPECT_EQ(CopyToTarget(), CopyOutcome::kCopied);
}

// Only writes to a.txt count against the rule, and file_open is a separate point, so each append
// counts once. With a countdown of 2 and times of 2, a.txt's writes go 1 pass, 2 fail, 3 fail, 4
// pass. The contents "14" show that the failed appends left nothing behind.
TEST_F(FaultFixture, RulesHitOnlyMatchingFilesFromTheirCountdownForTheirTimes) {
  ScopedFaults faults("file_write@a.txt:2:EIO:2");
  EXPECT_TRUE(AppendFile(dir_ + "b.txt", "1"));  // another file: not counted
  EXPECT_TRUE(AppendFile(dir_ + "a.txt", "1"));
  EXPECT_FALSE(AppendFile(dir_ + "a.txt", "2"));
  EXPECT_FALSE(AppendFile(dir_ + "a.txt", "3"));
  EXPECT_TRUE(AppendFile(dir_ + "a.txt", "4"));
  std::string out;
  ASSERT_TRUE(ReadFile(dir_ + "a.txt", &out));
  EXPECT_EQ(out, "14");
}

// This uses EXPECT rather than ASSERT because the helper returns a value.
uint16_t PortOf(const Socket& s) {
  Endpoint a;
  EXPECT_TRUE(s.LocalAddress(&a));
  return a.port;
}

// The client connects before the rules are armed. Every rule matches the listener's port, which is
// also the accepted socket's local port and the client's peer port.
TEST_F(FaultFixture, SocketFaultsHitTheSocketsOfTheirPort) {
  Socket listener = Socket::CreateTcp(4);
  ASSERT_TRUE(listener.Bind(Endpoint::Loopback(4)));
  ASSERT_TRUE(listener.Listen(4));
  const std::string port = std::to_string(PortOf(listener));
  Socket client = Socket::CreateTcp(4);
  ASSERT_TRUE(client.Connect(Endpoint::Loopback(4, PortOf(listener)), 5000));

  ScopedFaults faults("accept@" + port + ":1:ECONNABORTED,send@" + port + ":1:EPIPE,recv@" +
                      port + ":1:ECONNRESET");
  // The first accept fails with the rule's errno. The second accept still finds the client's
  // queued connection, so the faulted accept did not consume it.
  Socket refused = listener.Accept(nullptr, nullptr);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(listener.last_error(), ECONNABORTED);
  Socket server = listener.Accept(nullptr, nullptr);
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(server.Send("hi", 2, nullptr), -1);
  EXPECT_EQ(server.last_error(), EPIPE);
  // The rule is spent: the client's send (its peer port matches too) goes.
  EXPECT_EQ(client.Send("ok", 2, nullptr), 2);
  char buf[4];
  // The recv rule fails only its first call. The next Recv gets the two bytes the client sent.
  EXPECT_EQ(server.Recv(buf, sizeof(buf), nullptr), -1);
  EXPECT_EQ(server.last_error(), ECONNRESET);
  EXPECT_EQ(server.Recv(buf, sizeof(buf), nullptr), 2);
}

// For wall_clock, countdown and times are seconds since arming. A countdown of 0 with times of 0
// holds from arming on. The 5-second tolerance absorbs the time the test takes. TickMs is
// unaffected by the shift.
TEST_F(FaultFixture, WallClockJumpsBackAndForwardWhileTheMonotonicClockGoesOn) {
  const int64_t tick = GetClock()->TickMs();
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  {
    ScopedFaults back("wall_clock:0:-86400:0");
    EXPECT_NEAR(static_cast<double>(GetClock()->Now()), static_cast<double>(now - 86400), 5);
    EXPECT_GE(GetClock()->TickMs(), tick);
  }
  {
    // This rule comes into force only 3600 seconds after arming, so Now is unshifted while it is
    // armed. The destructor disarms before the next block.
    ScopedFaults later("wall_clock:3600:-86400:0");  // not yet in force
    EXPECT_NEAR(static_cast<double>(GetClock()->Now()), static_cast<double>(now), 5);
  }
  ScopedFaults forward("wall_clock:0:7200:0");
  EXPECT_NEAR(static_cast<double>(GetClock()->Now()), static_cast<double>(now + 7200), 5);
}

}  // namespace
}  // namespace orvel::platform
