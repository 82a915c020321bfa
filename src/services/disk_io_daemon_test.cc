// Tests of the disk I/O daemon's work: the name clean-up rule, mode 5 on a
// folder, copy jobs run from the queue (with their failures counted), the
// queue's bound and the thread answering its messages.
#include "services/disk_io_daemon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "core/thread_control.h"
#include "core/thread_message.h"
#include "platform/thread.h"

namespace orvel::services {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

TEST(CleanedName, RemovesTheTextFromTheBase) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // "" when the name stays
  } cases[] = {
      {"[ad] My  Film.mkv", "[ad]", "My Film.mkv"},
      {"Film [ad", "[ad]", ""},
      {"[ad]", "[ad]", ""},      // base no longer than the text
      {"[ad].mkv", "[ad]", ""},  // nothing would be left
      {"a[ad]b[ad]c.txt", "[ad]", "abc.txt"},
      {"x..[ad]..y.averyverylongext", "[ad]", "x.y.averyverylongext"},  // no extension
      {"[ad]name.tar.gz", "[ad]", "name.tar.gz"},
      {"..", "a", ""},
      {"[ad]film.[ad]", "[ad]", "film.[ad]"},  // the extension keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanedName(c.name, c.text), c.expected);
  }
}

class DiskIo : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() + "backup/";
    fs::create_directories(root_ + "movies/[ad] Extras");
    fs::create_directories(temp_.path() + "outside/[ad] keep");
    std::ofstream(root_ + "movies/[ad] My  Film.mkv") << "film";
    std::ofstream(root_ + "movies/Film [ad") << "x";
    std::ofstream(root_ + "movies/.[ad] hidden") << "h";
    std::ofstream(root_ + "movies/[ad] Extras/[ad]clip.mp4") << "c";
    std::ofstream(root_ + "movies/taken.txt") << "taken";
    std::ofstream(root_ + "movies/[ad]taken.txt") << "other";
    fs::create_directory_symlink(temp_.path() + "outside", root_ + "movies/[ad] link");
  }

  platform::RootedPath At(const std::string& relative) {
    return platform::RootedPath{root_, relative, platform::LinkRule::kBeneath};
  }

  testing::TempDir temp_;
  std::string root_;
  DiskJobQueue queue_;
  DiskIoDaemon daemon_{&queue_};
};

TEST_F(DiskIo, CleanNamesRenamesFilesAndFoldersOneLevelDown) {
  EXPECT_EQ(CleanNamesInFolder(At("movies"), "[ad]"), 3);
  EXPECT_EQ(Names(root_ + "movies"),
            (std::set<std::string>{"My Film.mkv", "Film [ad", ".[ad] hidden", "Extras", "taken.txt",
                                   "[ad]taken.txt", "[ad] link"}));
  EXPECT_EQ(Names(root_ + "movies/Extras"), std::set<std::string>{"clip.mp4"});
  EXPECT_EQ(Slurp(root_ + "movies/taken.txt"), "taken");
  EXPECT_EQ(Names(temp_.path() + "outside"), std::set<std::string>{"[ad] keep"});
  EXPECT_EQ(CleanNamesInFolder(At("movies"), "a/b"), -1);
  EXPECT_EQ(CleanNamesInFolder(At("missing"), "[ad]"), -1);
}

TEST_F(DiskIo, JobsRunInOrderAndCountTheirFailures) {
  // Without a daemon nothing is queued.
  EXPECT_FALSE(queue_.Push(DiskJob{0, At("a"), At("b"), ""}));
  queue_.Attach(0);
  std::ofstream(root_ + "src.bin") << std::string(700000, 's');
  EXPECT_TRUE(queue_.Push(DiskJob{0, At("src.bin"), At("movies/copy.bin"), ""}));
  EXPECT_TRUE(queue_.Push(DiskJob{0, At("missing"), At("movies/none.bin"), ""}));
  EXPECT_TRUE(queue_.Push(DiskJob{0, At("src.bin"), At("gone/copy.bin"), ""}));
  EXPECT_TRUE(queue_.Push(DiskJob{3, At("src.bin"), At("movies/three.bin"), ""}));
  EXPECT_TRUE(queue_.Push(DiskJob{0, At("src.bin"), At("SRC.BIN"), ""}));  // same, any case
  EXPECT_TRUE(queue_.Push(DiskJob{5, At("movies"), {}, "[ad]"}));
  EXPECT_TRUE(daemon_.RunOneJob());
  EXPECT_EQ(Slurp(root_ + "movies/copy.bin"), std::string(700000, 's'));
  EXPECT_FALSE(daemon_.RunOneJob());
  EXPECT_FALSE(daemon_.RunOneJob());
  EXPECT_FALSE(daemon_.RunOneJob());
  EXPECT_FALSE(fs::exists(root_ + "movies/three.bin"));
  EXPECT_TRUE(daemon_.RunOneJob());
  EXPECT_FALSE(fs::exists(root_ + "SRC.BIN"));
  EXPECT_TRUE(daemon_.RunOneJob());
  EXPECT_TRUE(fs::exists(root_ + "movies/My Film.mkv"));
  EXPECT_FALSE(daemon_.RunOneJob());  // empty
  EXPECT_EQ(daemon_.counters().jobs_done.load(), 3u);
  EXPECT_EQ(daemon_.counters().read_failures.load(), 1u);
  EXPECT_EQ(daemon_.counters().write_failures.load(), 1u);

  for (size_t i = 0; i < kMaxDiskJobs; ++i) ASSERT_TRUE(queue_.Push(DiskJob{4, At(""), {}, ""}));
  EXPECT_FALSE(queue_.Push(DiskJob{4, At(""), {}, ""}));
  queue_.Clear();
  EXPECT_EQ(queue_.size(), 0u);
  queue_.Detach();
}

// A copy over an earlier copy of the same size: only a target with the
// source's time is left alone; one the source has changed since (same size,
// other time) is copied again instead of staying stale.
TEST_F(DiskIo, ACopyJobRefreshesASameSizeTargetWithAnotherTime) {
  queue_.Attach(0);
  std::ofstream(root_ + "src.txt") << "new!";
  std::ofstream(root_ + "movies/copy.txt") << "old!";
  const auto source_time = fs::last_write_time(root_ + "src.txt");
  struct Case {
    std::chrono::seconds target_offset;
    const char* expected;
  } cases[] = {
      {std::chrono::seconds(0), "old!"},        // same size, same time: up to date
      {std::chrono::seconds(-3600), "new!"},    // older copy of the same size
      {std::chrono::seconds(0), "new!"},        // now up to date, left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::last_write_time(root_ + "movies/copy.txt", source_time + c.target_offset);
    ASSERT_TRUE(queue_.Push(DiskJob{0, At("src.txt"), At("movies/copy.txt"), ""}));
    EXPECT_TRUE(daemon_.RunOneJob());
    EXPECT_EQ(Slurp(root_ + "movies/copy.txt"), c.expected);
  }
  EXPECT_EQ(fs::last_write_time(root_ + "movies/copy.txt"), source_time);
  queue_.Detach();
}

TEST_F(DiskIo, TheThreadRunsWhatIsQueuedAndStops) {
  ThreadControl tcb;
  std::atomic<uint8_t> stopping{0};
  ASSERT_TRUE(StartServiceThread(&tcb, [&] { daemon_.Run(tcb, &stopping); }));
  ASSERT_TRUE(testing::WaitUntil([&] { return queue_.DaemonRunning(); }));
  std::ofstream(root_ + "src.bin") << "data";
  ASSERT_TRUE(queue_.Push(DiskJob{0, At("src.bin"), At("movies/copy.bin"), ""}));
  EXPECT_TRUE(testing::WaitUntil([&] { return daemon_.counters().jobs_done.load() == 1; }));
  EXPECT_EQ(Slurp(root_ + "movies/copy.bin"), "data");
  tcb.stop_request = 1;
  PostThreadMessage(tcb.thread_id.load(), kMsgWake);
  ASSERT_TRUE(testing::WaitUntil([&] { return !tcb.IsRunning(); }));
  EXPECT_FALSE(queue_.DaemonRunning());
  EXPECT_FALSE(queue_.Push(DiskJob{0, At("src.bin"), At("movies/again.bin"), ""}));
}

}  // namespace
}  // namespace orvel::services
