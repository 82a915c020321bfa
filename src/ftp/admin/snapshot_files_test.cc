// The snapshot pruning: the oldest go first, the one just written stays
// even among files of its own second, other names are left alone.
#include "ftp/admin/snapshot_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace orvel::ftp {
namespace {

class SnapshotFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvel_snap_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Make(const std::string& name, time_t mtime) {
    std::ofstream(dir_ + "/" + name) << "x";
    struct utimbuf times{mtime, mtime};
    ASSERT_EQ(utime((dir_ + "/" + name).c_str(), &times), 0);
  }
  std::set<std::string> Names() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }

  std::string dir_;
};

TEST_F(SnapshotFilesTest, OldestGoFirstAndOtherFilesStay) {
  for (int i = 0; i < 6; ++i) Make("Snap_" + std::to_string(i) + ".txt", 1000 + i);
  Make("set.ini", 1);
  Make("Snap_.txt.bak", 1);
  std::filesystem::create_directory(dir_ + "/Snap_dir.txt");
  EXPECT_EQ(KeepNewestSnapshots(dir_, 4, "Snap_5.txt"), 2u);
  EXPECT_EQ(Names(), (std::set<std::string>{"Snap_2.txt", "Snap_3.txt", "Snap_4.txt", "Snap_5.txt",
                                            "set.ini", "Snap_.txt.bak", "Snap_dir.txt"}));
  EXPECT_EQ(KeepNewestSnapshots(dir_, 4, "Snap_5.txt"), 0u);
}

TEST_F(SnapshotFilesTest, TheNewestStaysAmongFilesOfItsSecond) {
  // Names of one second do not sort in the order they were written.
  for (const char* name : {"Snap_9.txt", "Snap_1.txt", "Snap_5.txt", "Snap_3.txt"}) {
    Make(name, 2000);
  }
  EXPECT_EQ(KeepNewestSnapshots(dir_, 2, "Snap_1.txt"), 2u);
  const std::set<std::string> left = Names();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left.count("Snap_1.txt"), 1u);
  EXPECT_EQ(KeepNewestSnapshots(dir_ + "/missing", 2, "x"), 0u);
}

}  // namespace
}  // namespace orvel::ftp
