// Tests of the timer backup: the mirror of a real tree (nested folders,
// hidden files, links inside and out, sync mode, changed times), the time
// file, the schedule, the stop in the middle of a copy and a destination
// that fills up.
#include "services/timer_backup.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace orvel::services {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the "\r\n" that WriteBackupTime puts at the end of its line comes back
// unchanged for the check at the end of the time-file test.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, so a test can name a deep path such as "sub/deeper/c.bin" in one
// call; binary mode keeps the content byte for byte.
void Put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Sets the change time from seconds since the epoch, going through the system clock to the
// filesystem clock, so two files of the same size can be given times that differ.
void SetTime(const std::string& path, int64_t seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::system_clock::from_time_t(seconds)));
}

// Every entry below `root` (links as "->target"), relative path to content.
std::map<std::string, std::string> Tree(const std::string& root) {
  // The iterator does not follow links to folders by default, so a folder link shows as "->target"
  // and is never entered. A trailing "/" keeps an empty folder apart from an empty file, and the
  // ordered map makes the comparison independent of listing order.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = Slurp(it->path());
    }
  }
  return tree;
}

// Three sibling folders: src_ and dst_ form pair 0, and outside_ holds what no run may read into
// the backup or change.
class TimerBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    src_ = tmp_.path() + "src";
    dst_ = tmp_.path() + "dst";
    outside_ = tmp_.path() + "outside";
    fs::create_directories(src_);
    fs::create_directories(dst_);
    fs::create_directories(outside_);
    options_.source[0] = src_;
    options_.dest[0] = dst_;
    // Level 1 makes RunBackup take its "ready" log branch; with the null log that Backup passes,
    // Log returns at once, so the branch runs without output.
    options_.log_level = 1;
  }

  // Runs one backup with the options as they are now.
  void Backup() {
    // A new object on each call starts the counters at zero and has Configure read the time file
    // that earlier runs in the same test wrote.
    backup_ = std::make_unique<TimerBackup>();
    backup_->Configure(options_, tmp_.path() + "bktime.txt", nullptr);
    backup_->RunBackup();
  }

  orvel::testing::TempDir tmp_;
  std::string src_, dst_, outside_;
  BackupOptions options_;
  std::unique_ptr<TimerBackup> backup_;
};

// Four files count here: a.txt, the inside link, b.txt and c.bin. .hidden is skipped by the
// default skip_hidden, out.txt leads out of the root and is not listed, and the two folder links
// are neither entered nor copied.
TEST_F(TimerBackupTest, MirrorsATreeWithoutLeavingTheSource) {
  Put(src_ + "/a.txt", "alpha");
  Put(src_ + "/sub/b.txt", "beta");
  // 3 MiB + 7 bytes takes four blocks of kBackupBlockBytes, the last holding 7 bytes.
  Put(src_ + "/sub/deeper/c.bin", std::string(3 * 1024 * 1024 + 7, 'c'));  // several blocks
  Put(src_ + "/.hidden", "secret");
  fs::create_directories(src_ + "/empty");
  Put(outside_ + "/private.txt", "not for the backup");
  fs::create_symlink("a.txt", src_ + "/inside_link.txt");          // copied as a file
  fs::create_symlink(outside_ + "/private.txt", src_ + "/out.txt");  // never followed
  fs::create_symlink(outside_, src_ + "/out_dir");
  fs::create_symlink("..", src_ + "/sub/loop");  // a folder link is not entered

  Backup();
  std::map<std::string, std::string> expected = {
      {"a.txt", "alpha"},
      {"inside_link.txt", "alpha"},
      {"sub/", ""},
      {"sub/b.txt", "beta"},
      {"sub/deeper/", ""},
      {"sub/deeper/c.bin", std::string(3 * 1024 * 1024 + 7, 'c')},
      {"empty/", ""},
  };
  EXPECT_EQ(Tree(dst_), expected);
  EXPECT_EQ(backup_->counters().errors.load(), 0u);
  EXPECT_EQ(backup_->counters().files.load(), 4u);
  // The byte count traced: 5 for "alpha", 5 for the link copied as a file, 4 for "beta", then the
  // large file.
  EXPECT_EQ(backup_->counters().bytes.load(), 5u + 5u + 4u + 3u * 1024 * 1024 + 7u);
  EXPECT_EQ(backup_->counters().runs.load(), 1u);
  EXPECT_EQ(backup_->counters().busy.load(), 0);
  // The copy carries the source's time, so a second run copies nothing.
  EXPECT_EQ(fs::last_write_time(dst_ + "/sub/b.txt"), fs::last_write_time(src_ + "/sub/b.txt"));
  // Same object, so the counters carry on: sizes and change times match, SameFile finds every file
  // unchanged, bytes stay where they were, and only runs rises to 2.
  backup_->RunBackup();
  EXPECT_EQ(backup_->counters().bytes.load(), 5u + 5u + 4u + 3u * 1024 * 1024 + 7u);
  EXPECT_EQ(backup_->counters().runs.load(), 2u);

  // Hidden entries go along when they are not skipped.
  options_.skip_hidden = false;
  Backup();
  EXPECT_EQ(Slurp(dst_ + "/.hidden"), "secret");
}

// The cases share dst_: the sync case starts from whatever the plain case left. In sync mode
// .dot_kept stays because hidden source entries are skipped, and removing "gone" takes its whole
// tree.
TEST_F(TimerBackupTest, SyncModeRemovesWhatTheSourceNoLongerHas) {
  Put(src_ + "/keep.txt", "k");
  Put(src_ + "/dir/keep2.txt", "k2");
  fs::create_directories(src_ + "/emptied");
  Put(dst_ + "/extra.txt", "x");
  Put(dst_ + "/dir/extra2.txt", "x2");
  Put(dst_ + "/gone/deep/file.txt", "g");
  Put(dst_ + "/emptied/old.txt", "o");
  Put(dst_ + "/.dot_kept", "hidden in the destination");
  fs::create_symlink(outside_, dst_ + "/link_out");
  Put(outside_ + "/safe.txt", "must survive");

  struct Case {
    bool sync;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {false,
       {{"keep.txt", "k"},
        {"dir/", ""},
        {"dir/keep2.txt", "k2"},
        {"dir/extra2.txt", "x2"},
        {"extra.txt", "x"},
        {"gone/", ""},
        {"gone/deep/", ""},
        {"gone/deep/file.txt", "g"},
        {"emptied/", ""},
        {"emptied/old.txt", "o"},
        {".dot_kept", "hidden in the destination"},
        {"link_out", "->" + outside_}}},
      {true,
       {{"keep.txt", "k"},
        {"dir/", ""},
        {"dir/keep2.txt", "k2"},
        {"emptied/", ""},
        {".dot_kept", "hidden in the destination"},
        // A link out of the destination is not ours to look at.
        {"link_out", "->" + outside_}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync);
    options_.sync_mode = c.sync;
    Backup();
    EXPECT_EQ(Tree(dst_), c.expected);
    EXPECT_EQ(backup_->counters().errors.load(), 0u);
  }
  // The file behind the destination's link survives both cases, so nothing reached it through the
  // link.
  EXPECT_EQ(Slurp(outside_ + "/safe.txt"), "must survive");
}

// Both files are 4 bytes long, so without the time check SameFile calls them equal and the older
// text stays; with it, 1700000000 against 1600000000 differs and the file is copied.
TEST_F(TimerBackupTest, ASameSizeFileWithAnotherTimeIsCopiedOnlyWithTheTimeCheck) {
  Put(src_ + "/f.txt", "new!");
  SetTime(src_ + "/f.txt", 1700000000);
  struct Case {
    bool check_time;
    const char* expected;
  } cases[] = {{false, "old!"}, {true, "new!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_time);
    // Written again for each case, so the time-checked case starts from the old content and old
    // time too.
    Put(dst_ + "/f.txt", "old!");
    SetTime(dst_ + "/f.txt", 1600000000);
    options_.check_time = c.check_time;
    Backup();
    EXPECT_EQ(Slurp(dst_ + "/f.txt"), c.expected);
  }
  // After the copy the destination carries the source's time, which is what lets a later run skip
  // it.
  EXPECT_EQ(fs::last_write_time(dst_ + "/f.txt"), fs::last_write_time(src_ + "/f.txt"));
}

// RootOf or the open of the destination fails, so RunBackup counts one error for the pair and goes
// on. The run still counts as done because no stop was asked for, and no folder is created in its
// place.
TEST_F(TimerBackupTest, AMissingDestinationIsAnErrorAndNothingElse) {
  Put(src_ + "/a.txt", "a");
  options_.dest[0] = tmp_.path() + "no_such_folder";
  Backup();
  EXPECT_EQ(backup_->counters().errors.load(), 1u);
  EXPECT_EQ(backup_->counters().runs.load(), 1u);
  EXPECT_FALSE(fs::exists(tmp_.path() + "no_such_folder"));
}

TEST_F(TimerBackupTest, AStopInTheMiddleLeavesNoPartialFileAndTheNextRunCompletesIt) {
  const std::string big(8 * 1024 * 1024, 'b');
  Put(src_ + "/big.bin", big);
  Put(dst_ + "/big.bin", "the older copy stays whole until the new one is");
  // A temporary file a killed server (another process) left behind.
  Put(dst_ + "/.orvel-copy-1-9.part", "half");
  backup_ = std::make_unique<TimerBackup>();
  backup_->Configure(options_, tmp_.path() + "bktime.txt", nullptr);
  // The server's stop arrives after the first block.
  backup_->SetBlockObserver([&](uint64_t) { backup_->RequestStop(); });
  backup_->RunBackup();
  EXPECT_EQ(backup_->counters().bytes.load(), kBackupBlockBytes);
  EXPECT_EQ(Slurp(dst_ + "/big.bin"), "the older copy stays whole until the new one is");
  // Only big.bin may remain: the listing removed the old leftover before any copy, and the
  // interrupted copy left no temporary file behind.
  for (const auto& e : fs::directory_iterator(dst_)) {
    EXPECT_TRUE(e.path().filename() == "big.bin") << e.path();
  }
  // stop_ is still set when RunBackup ends, so neither the runs counter nor the final time write
  // happens.
  EXPECT_EQ(backup_->counters().runs.load(), 0u);  // a stopped run is not done

  Backup();
  EXPECT_EQ(Slurp(dst_ + "/big.bin"), big);
  EXPECT_EQ(backup_->counters().errors.load(), 0u);
}

// The destination or the source changes under the run: the run goes on,
// counts what it could not do, and never writes outside its two folders.
TEST_F(TimerBackupTest, FoldersChangingDuringTheRunAreCountedAndNeverLeftFor) {
  // At three blocks, big.bin makes the observer fire while the first file is still being copied,
  // before the subfolder is reached.
  const std::string big(3 * 1024 * 1024, 'b');
  Put(outside_ + "/secret.txt", "never in the backup");
  struct Case {
    const char* what;
    std::function<void()> change;  // at the first block of the first copy
    std::map<std::string, std::string> expected;  // the destination after the run
    uint64_t errors;
  } cases[] = {
      {"destination removed",
       [&] { fs::remove_all(dst_); },
       {},
       2},  // the copy in progress and the subfolder
      {"source subfolder swapped for a link out",
       [&] {
         fs::rename(src_ + "/sub", tmp_.path() + "moved_sub");
         fs::create_directory_symlink(outside_, src_ + "/sub");
       },
       {{"big.bin", big}, {"sub/", ""}},
       1},  // the subfolder that can no longer be entered
      {"destination swapped for a link out",
       [&] {
         fs::rename(dst_, tmp_.path() + "moved_dst");
         fs::create_directory_symlink(outside_, dst_);
       },
       {{"secret.txt", "never in the backup"}},  // what dst_ now shows: outside, untouched
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src_);  // a link there goes as a link
    fs::remove_all(dst_);
    fs::remove_all(tmp_.path() + "moved_sub");
    fs::remove_all(tmp_.path() + "moved_dst");
    fs::create_directories(dst_);
    Put(src_ + "/big.bin", big);
    Put(src_ + "/sub/inner.txt", "inner");
    backup_ = std::make_unique<TimerBackup>();
    backup_->Configure(options_, tmp_.path() + "bktime.txt", nullptr);
    // The observer fires on every block; the flag makes the change happen once.
    bool changed = false;
    backup_->SetBlockObserver([&](uint64_t) {
      if (!changed) c.change();
      changed = true;
    });
    backup_->RunBackup();
    EXPECT_TRUE(changed);
    EXPECT_EQ(backup_->counters().errors.load(), c.errors);
    // Failures are counted but never stop the run; only a stop request keeps runs at 0.
    EXPECT_EQ(backup_->counters().runs.load(), 1u);  // the run ends as done
    if (fs::exists(dst_)) {
      EXPECT_EQ(Tree(dst_), c.expected);
    }
    EXPECT_EQ(Tree(outside_),
              (std::map<std::string, std::string>{{"secret.txt", "never in the backup"}}));
  }
  // The destination that was swapped away got the run's files.
  EXPECT_EQ(Tree(tmp_.path() + "moved_dst"),
            (std::map<std::string, std::string>{
                {"big.bin", big}, {"sub/", ""}, {"sub/inner.txt", "inner"}}));
}

// 24 folders of 200 files each give RemoveTree a long job. It runs on its own thread, so this
// thread can ask for the stop while the removal is under way.
TEST_F(TimerBackupTest, AStopEndsTheRemovalOfALargeTreeBetweenTwoEntries) {
  options_.sync_mode = true;
  Put(src_ + "/keep.txt", "k");
  constexpr int kFolders = 24;
  constexpr int kFiles = 200;
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = dst_ + "/extra/d" + std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < kFiles; ++f) std::ofstream(folder + "/f" + std::to_string(f)) << "x";
  }
  backup_ = std::make_unique<TimerBackup>();
  backup_->Configure(options_, tmp_.path() + "bktime.txt", nullptr);
  std::thread run([&] { backup_->RunBackup(); });
  // Once the first folder of the tree is gone, the server stops.
  auto folders_left = [&] {
    int n = 0;
    // Only folders are counted: "extra" holds nothing else, and one fewer shows that the removal
    // has begun.
    for (const auto& e : fs::directory_iterator(dst_ + "/extra")) n += e.is_directory() ? 1 : 0;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline bounds the wait; the stop is asked for even if no folder has gone by then.
  while (folders_left() == kFolders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  backup_->RequestStop();
  run.join();
  EXPECT_GT(folders_left(), kFolders / 2);
  EXPECT_EQ(backup_->counters().runs.load(), 0u);
  // A RemoveTree that ends because of a stop is not counted as a failure, since SyncFolder checks
  // Stopping() before calling Fail.
  EXPECT_EQ(backup_->counters().errors.load(), 0u);  // a stop is not a failure
}

TEST_F(TimerBackupTest, AFullDestinationKeepsItsFilesAndCountsTheFailures) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // A 1 MiB tmpfs over dst_ stands for a disk that fills up; the old big.bin is written after the
  // mount so that it lies on it.
  if (::mount("tmpfs", dst_.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // The destructor detaches the mount on every way out of the test, including failed assertions.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dst_};
  Put(dst_ + "/big.bin", "old backup");
  Put(src_ + "/big.bin", std::string(2 * 1024 * 1024, 'x'));  // larger than the disk
  Put(src_ + "/small.txt", "fits");
  Backup();
  // The 2 MiB copy cannot fit, yet the older copy keeps its content because a copy is written
  // under a temporary name and renamed only when whole.
  EXPECT_EQ(Slurp(dst_ + "/big.bin"), "old backup");
  EXPECT_EQ(Slurp(dst_ + "/small.txt"), "fits");
  EXPECT_EQ(backup_->counters().errors.load(), 1u);
  EXPECT_EQ(backup_->counters().runs.load(), 1u);
  for (const auto& e : fs::directory_iterator(dst_)) {
    // rfind with position 0 checks for a name beginning with the temporary-copy prefix; none may
    // remain after the failed copy.
    EXPECT_NE(e.path().filename().string().rfind(".orvel-copy-", 0), 0u) << e.path();
  }
}

TEST(BackupTime, ReadsTheFirstNumberAndWritesTheLine) {
  orvel::testing::TempDir tmp;
  const std::string path = tmp.path() + "bktime.txt";
  const int64_t now = 1800000000;
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"1700000000 : 22:13:20 2023-11-14\r\n", 1700000000},
      {"  42 junk", 42},
      {"-5 : ?\r\n", 0},
      {"1900000000 : future\r\n", now},
      {"99999999999999999999999 : far\r\n", now},
      {"garbage", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::WriteFileAtomic(path, c.text));
    EXPECT_EQ(ReadBackupTime(path, now), c.expected);
  }
  EXPECT_EQ(ReadBackupTime(tmp.path() + "missing.txt", now), 0);

  ASSERT_TRUE(WriteBackupTime(path, 1700000000));
  std::string line = Slurp(path);
  // The written line must start with the seconds followed by " : ", end with "\r\n", and read back
  // as the same value, since 1700000000 is not after now.
  EXPECT_EQ(line.rfind("1700000000 : ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(ReadBackupTime(path, now), 1700000000);
}

TEST(BackupSchedule, RunsAtTheHourOnceTheGapHasPassed) {
  BackupOptions o;
  o.exec_hour = 3;
  o.gap_hours = 24;
  const int64_t now = 1800000000;
  struct Case {
    int hour;
    int64_t last;
    bool due;
    int64_t last_after;
  } cases[] = {
      {3, now - 24 * 3600, true, now - 24 * 3600},
      {3, now - 24 * 3600 + 1, false, now - 24 * 3600 + 1},  // 23 whole hours only
      {4, now - 48 * 3600, false, now - 48 * 3600},          // not the hour
      {3, 0, true, 0},                                       // never backed up
      {3, now + 100, false, now},                            // a future time becomes now
  };
  for (const Case& c : cases) {
    // Folds the hour and the offset from now into one number that tells the cases apart.
    SCOPED_TRACE(c.hour * 1000 + (c.last - now));
    int64_t last = c.last;
    EXPECT_EQ(BackupDue(o, c.hour, now, &last), c.due);
    EXPECT_EQ(last, c.last_after);
  }
}

TEST(BackupThread, RunsOnRequestAndEndsOnStop) {
  orvel::testing::TempDir tmp;
  fs::create_directories(tmp.path() + "s");
  fs::create_directories(tmp.path() + "d");
  Put(tmp.path() + "s/f.txt", "now");
  BackupOptions o;
  o.source[0] = tmp.path() + "s";
  o.dest[0] = tmp.path() + "d";
  // -1 matches no hour of the day, so the only run comes from RunNow.
  o.exec_hour = -1;  // never by the schedule
  TimerBackup backup;
  backup.Configure(o, tmp.path() + "bktime.txt", nullptr);
  ThreadControl tcb;
  ASSERT_TRUE(StartServiceThread(&tcb, [&] { backup.Run(tcb); }));
  // RunNow sets the request and releases the wake object, so Run does not sit out kBackupCheckMs
  // before it looks.
  backup.RunNow();
  ASSERT_TRUE(testing::WaitUntil([&] { return backup.counters().runs.load() > 0; }));
  EXPECT_EQ(Slurp(tmp.path() + "d/f.txt"), "now");
  EXPECT_GT(ReadBackupTime(tmp.path() + "bktime.txt", platform::Now()), 0);
  tcb.stop_request = 1;
  // Both the thread control and RequestStop ask for the stop; closing the wake object ends the
  // wait so that Run can leave its loop.
  backup.RequestStop();
  EXPECT_TRUE(testing::WaitUntil([&] { return !tcb.IsRunning(); }));
}

}  // namespace
}  // namespace orvel::services
