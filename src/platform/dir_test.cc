// Tests of the folder enumeration and file status: kinds (links followed,
// pipes and dangling links as "other"), sizes, times, hidden names, and the
// absence of "." and "..".
#include "platform/dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/test_temp_dir.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

// Builds one entry of every kind the enumeration distinguishes: a subfolder, a regular file, a
// hidden file, links to a folder and to a file, a dangling link and a named pipe. That makes seven
// names.
TEST(Dir, ReadFolderReportsKindsSizesAndHidden) {
  testing::TempDir temp;
  const std::string base = temp.path();
  ASSERT_FALSE(base.empty());
  // Paths are joined by plain concatenation, so `base` must end in a slash.
  fs::create_directories(base + "f/sub");
  fs::create_directories(base + "target");
  std::ofstream(base + "f/file.bin") << "12345";
  std::ofstream(base + "f/.dot") << "x";
  fs::create_directory_symlink(base + "target", base + "f/link_dir");
  fs::create_symlink(base + "f/file.bin", base + "f/link_file");
  fs::create_symlink(base + "nowhere", base + "f/dangling");
  ASSERT_EQ(::mkfifo((base + "f/pipe").c_str(), 0644), 0);
  // Access and modification times both set to 1000000000 seconds, so the mtime can be checked
  // exactly below.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (base + "f/file.bin").c_str(), times, 0), 0);

  std::vector<DirEntry> entries;
  ASSERT_TRUE(ReadFolder(base + "f", &entries));
  std::map<std::string, DirEntry> by_name;
  for (const DirEntry& e : entries) by_name[e.name] = e;
  // Seven names were created; "." and ".." would make nine.
  ASSERT_EQ(by_name.size(), 7u);  // no "." and ".."
  EXPECT_EQ(by_name["sub"].status.kind, EntryKind::kFolder);
  EXPECT_EQ(by_name["file.bin"].status.kind, EntryKind::kFile);
  EXPECT_EQ(by_name["file.bin"].status.size, 5);
  EXPECT_EQ(by_name["file.bin"].status.change_time, 1000000000);
  // The link's status is its target's: the link to a folder reports kFolder.
  EXPECT_EQ(by_name["link_dir"].status.kind, EntryKind::kFolder);
  EXPECT_EQ(by_name["link_file"].status.kind, EntryKind::kFile);
  // A dangling link fails the followed query and so comes back as the default kOther status.
  EXPECT_EQ(by_name["dangling"].status.kind, EntryKind::kOther);
  EXPECT_EQ(by_name["pipe"].status.kind, EntryKind::kOther);
  EXPECT_TRUE(by_name[".dot"].hidden);
  EXPECT_FALSE(by_name["file.bin"].hidden);

  // A failing read still clears `entries`, which the call above had filled.
  EXPECT_FALSE(ReadFolder(base + "missing", &entries));
  EXPECT_TRUE(entries.empty());
  // A regular file is refused because the open asks for a folder.
  EXPECT_FALSE(ReadFolder(base + "f/file.bin", &entries));
}

TEST(Dir, StatPathAndFolders) {
  testing::TempDir temp;
  const std::string base = temp.path();
  std::ofstream(base + "a.txt") << "abc";
  FileStatus st;
  ASSERT_TRUE(StatPath(base + "a.txt", &st));
  EXPECT_EQ(st.kind, EntryKind::kFile);
  EXPECT_EQ(st.size, 3);
  // Holds whether statx gave a birth time or the mtime stood in for it.
  EXPECT_GE(st.birth_time, 1);
  EXPECT_FALSE(StatPath(base + "none", &st));
  EXPECT_FALSE(StatPath("", &st));

  EXPECT_TRUE(MakeFolder(base + "d"));
  // A second create of the same folder fails because it already exists.
  EXPECT_FALSE(MakeFolder(base + "d"));
  ASSERT_TRUE(StatPath(base + "d", &st));
  EXPECT_EQ(st.kind, EntryKind::kFolder);
  EXPECT_EQ(st.size, 0);
  EXPECT_TRUE(IsAccessible(base + "d", true));
  EXPECT_TRUE(RemoveFolder(base + "d"));
  EXPECT_FALSE(RemoveFolder(base + "d"));
  // The removed folder no longer exists, so even read access fails.
  EXPECT_FALSE(IsAccessible(base + "d", false));
}

}  // namespace
}  // namespace orvel::platform
