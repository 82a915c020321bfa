// Tests of the backup view's file operations and the file hashes: the
// names each refuses, renames that never replace, deletes of the wrong
// kind, the recursive delete keeping what lies outside, size queries in
// both views, and hashes of files that change while they are read.
#include "ftp/commands/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/digest.h"
#include "core/test_temp_dir.h"
#include "ftp/commands/file_hash.h"
#include "platform/file_handle.h"

namespace orvel::ftp {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary. A missing file gives an empty string, so a comparison with the
// expected contents also catches a file that has gone.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileOps : public ::testing::Test {
 protected:
  // Builds a.txt ("a"), dir/b.txt ("bb") and dir/tree/inner/c.txt ("c") under the backup root, and
  // outside/keep/k.txt ("k") beside it. Two links, root/out and dir/tree/out, lead from inside the
  // root to outside, so the tests can check that nothing reaches through them.
  void SetUp() override {
    base_ = temp_.path();
    root_ = base_ + "backup/";
    fs::create_directories(root_ + "dir/tree/inner");
    fs::create_directories(base_ + "outside/keep");
    std::ofstream(root_ + "a.txt") << "a";
    std::ofstream(root_ + "dir/b.txt") << "bb";
    std::ofstream(root_ + "dir/tree/inner/c.txt") << "c";
    std::ofstream(base_ + "outside/keep/k.txt") << "k";
    fs::create_directory_symlink(base_ + "outside", root_ + "dir/tree/out");
    fs::create_directory_symlink(base_ + "outside", root_ + "out");
    view_.backup_mode = true;
    view_.backup_root = root_;
    // The share view sees only "pub", a list-only share (download level -1) over the outside
    // folder, at access level 1.
    share_.name = "pub";
    share_.path = base_ + "outside/";
    share_.download_level = -1;
    // A copy of share_ goes into the table, so later changes to share_ are not seen through
    // share_view_.
    shares_.shares.push_back(share_);
    share_view_.shares = &shares_;
    share_view_.access_level = 1;
  }

  testing::TempDir temp_;
  std::string base_, root_;
  vfs::VfsView view_;
  Share share_;
  ShareTable shares_;
  vfs::VfsView share_view_;
};

TEST_F(FileOps, MakeFolderChecksTheNameAndSetsTheTime) {
  // Any positive time stamp works; it must come back as the folder's modification time.
  EXPECT_TRUE(MakeBackupFolder(view_, "/dir", "photos", 0x5f000000));
  struct stat st;
  ASSERT_EQ(::stat((root_ + "dir/photos").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 0x5f000000);
  // The folder now exists, so a second create is refused.
  EXPECT_FALSE(MakeBackupFolder(view_, "/dir", "photos", 0));  // exists
  // Each bad name is refused by the name check before anything is created.
  for (const char* bad : {"", ".", "..", "..x", "a/b", "a\\b", "x..", "a:b", "a*b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(MakeBackupFolder(view_, "/", bad, 0));
  }
  // "/out" is a link leading outside the root, so nothing may be created through it.
  EXPECT_FALSE(MakeBackupFolder(view_, "/out", "planted", 0));
  EXPECT_FALSE(fs::exists(base_ + "outside/planted"));
  // ADIR: an existing folder gets the missing sorting folders.
  fs::create_directories(root_ + "dir/photos/__pict__");
  // The folder already exists with one sorting folder; ADIR still succeeds and adds the other
  // three.
  EXPECT_TRUE(MakeSortedBackupFolder(view_, "/dir", "photos"));
  for (const char* sub : {"__doc__", "__pict__", "__media__", "__other__"}) {
    EXPECT_TRUE(fs::is_directory(root_ + "dir/photos/" + sub)) << sub;
  }
  // "a.txt" is a file, so it is neither a folder nor creatable, which is the one false case of
  // ADIR.
  EXPECT_FALSE(MakeSortedBackupFolder(view_, "/", "a.txt"));
  EXPECT_EQ(VirtualPathOf("/", "x"), "/x");
  EXPECT_EQ(VirtualPathOf("/dir", "x"), "/dir/x");
}

TEST_F(FileOps, RenameMovesPlainNamesOnlyAndNeverReplaces) {
  struct Case {
    const char* from;
    const char* to;
  } refused[] = {{"a.txt", "dir"},     {"a.txt", "out"},  {"a.txt", "sub/b.txt"},
                 {"a.txt", "/b.txt"},  {"a.txt", ".."},   {"dir/b.txt", "b.txt"},
                 {"missing", "m.txt"}, {"a.txt", "x\\y"}, {"..", "up"},
                 {"a.txt", ""},        {"", "z"}};
  // The refused renames cover a taken folder name, a link, a slash or backslash, an absolute name,
  // "..", a missing source and empty names. After them both files must be unchanged.
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_FALSE(RenameInBackup(view_, "/", c.from, c.to));
  }
  EXPECT_EQ(Slurp(root_ + "a.txt"), "a");
  EXPECT_EQ(Slurp(root_ + "dir/b.txt"), "bb");
  // "a.txt" is taken in the root but not in "/dir", so the rename succeeds and the root's a.txt
  // stays as it was.
  EXPECT_TRUE(RenameInBackup(view_, "/dir", "b.txt", "a.txt"));
  EXPECT_EQ(Slurp(root_ + "dir/a.txt"), "bb");
  EXPECT_EQ(Slurp(root_ + "a.txt"), "a");
  // Only in the backup view.
  EXPECT_FALSE(RenameInBackup(share_view_, "/pub", "keep", "moved"));
  EXPECT_TRUE(fs::exists(base_ + "outside/keep"));
}

// The move of standard sessions: any folder of the backup view to any
// other, never replacing, never through a link that leaves it, never a
// folder into itself; whatever is refused leaves every file where it was.
TEST_F(FileOps, MoveGoesAcrossFoldersBeneathTheRootOnly) {
  struct Case {
    const char* from_folder;
    const char* from_name;
    const char* to_folder;
    const char* to_name;
    MoveOutcome outcome;
  } refused[] = {
      {"/", "dir", "/dir", "dir", MoveOutcome::kIntoItself},
      {"/", "dir", "/dir/tree/inner", "x", MoveOutcome::kIntoItself},
      {"/dir", "tree", "/dir/tree", "tree", MoveOutcome::kIntoItself},
      {"/", "dir", "/dir/tree/out", "dir", MoveOutcome::kIntoItself},
      {"/", "a.txt", "/dir", "..", MoveOutcome::kNameRefused},
      {"/", "a.txt", "/dir", "x:y", MoveOutcome::kNameRefused},
      {"/", "a.txt", "/dir", "", MoveOutcome::kNameRefused},
      {"/", "..", "/dir", "up", MoveOutcome::kNameRefused},
      {"/", "a.txt", "/dir", "b.txt", MoveOutcome::kFailed},  // taken
      {"/", "a.txt", "/", "dir", MoveOutcome::kFailed},       // a folder's name
      {"/", "missing", "/dir", "m", MoveOutcome::kFailed},
      {"/", "a.txt", "/nothing", "a.txt", MoveOutcome::kFailed},  // no such folder
      {"/", "a.txt", "/out", "a.txt", MoveOutcome::kFailed},      // a link leading out
      {"/", "a.txt", "/dir/tree/out/keep", "a.txt", MoveOutcome::kFailed},
      {"/out/keep", "k.txt", "/", "k.txt", MoveOutcome::kFailed},
      {"/", "dir", "/to_tree", "dir", MoveOutcome::kFailed},  // into itself by a link
  };
  // A relative link inside the root points at dir/tree. The textual into-itself check cannot see
  // through it, so the last case ends as kFailed from the rename itself.
  fs::create_directory_symlink("dir/tree", root_ + "to_tree");
  // After every refused move, all four files must still be in place, and nothing may have appeared
  // outside the root or under the moved folder.
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.from_folder) + " " + c.from_name + " -> " + c.to_folder + " " +
                 c.to_name);
    EXPECT_EQ(MoveInBackup(view_, c.from_folder, c.from_name, c.to_folder, c.to_name), c.outcome);
    EXPECT_EQ(Slurp(root_ + "a.txt"), "a");
    EXPECT_EQ(Slurp(root_ + "dir/b.txt"), "bb");
    EXPECT_EQ(Slurp(root_ + "dir/tree/inner/c.txt"), "c");
    EXPECT_EQ(Slurp(base_ + "outside/keep/k.txt"), "k");
    EXPECT_FALSE(fs::exists(base_ + "outside/a.txt"));
    EXPECT_FALSE(fs::exists(base_ + "outside/keep/a.txt"));
    EXPECT_FALSE(fs::exists(root_ + "k.txt"));
    EXPECT_FALSE(fs::exists(root_ + "dir/tree/dir"));
  }
  // A file into a deeper folder and a folder up to the root, then a name
  // that only begins like its own folder's.
  EXPECT_EQ(MoveInBackup(view_, "/", "a.txt", "/dir/tree/inner", "moved.txt"), MoveOutcome::kMoved);
  EXPECT_EQ(Slurp(root_ + "dir/tree/inner/moved.txt"), "a");
  EXPECT_FALSE(fs::exists(root_ + "a.txt"));
  // A folder moves up to the root together with its contents.
  EXPECT_EQ(MoveInBackup(view_, "/dir", "tree", "/", "tree"), MoveOutcome::kMoved);
  EXPECT_EQ(Slurp(root_ + "tree/inner/c.txt"), "c");
  // The link inside the moved folder moves as a link and is not followed.
  EXPECT_TRUE(fs::is_symlink(root_ + "tree/out"));  // moved as a link
  // "tree2" only begins like "tree", so this plain rename is not taken for a move into itself.
  EXPECT_EQ(MoveInBackup(view_, "/", "tree", "/", "tree2"), MoveOutcome::kMoved);
  // Moving "tree2" into "/tree2" is refused by the text check, and its contents stay where they
  // are.
  EXPECT_EQ(MoveInBackup(view_, "/", "tree2", "/tree2", "x"), MoveOutcome::kIntoItself);
  EXPECT_EQ(Slurp(root_ + "tree2/inner/c.txt"), "c");
  // Only in the backup view.
  EXPECT_EQ(MoveInBackup(share_view_, "/pub", "keep", "/", "keep"), MoveOutcome::kNameRefused);
  EXPECT_TRUE(fs::exists(base_ + "outside/keep/k.txt"));
}

TEST_F(FileOps, DeletesTakeTheirOwnKindAndKeepTheOutside) {
  // "dir" is a folder and "out" a link, so neither is a plain file to delete.
  EXPECT_FALSE(DeleteBackupFile(view_, "/", "dir"));
  EXPECT_FALSE(DeleteBackupFile(view_, "/", "out"));
  EXPECT_FALSE(RemoveBackupFolder(view_, "/", "a.txt", true));
  EXPECT_FALSE(RemoveBackupFolder(view_, "/", "dir", false));  // not empty
  EXPECT_FALSE(RemoveBackupFolder(view_, "/", "..", true));
  EXPECT_FALSE(RemoveBackupFolder(view_, "/", ".", true));
  // Through the link "/out" the folder "keep" lies outside the root; the removal is refused and
  // k.txt stays.
  EXPECT_FALSE(RemoveBackupFolder(view_, "/out", "keep", true));
  EXPECT_TRUE(fs::exists(base_ + "outside/keep/k.txt"));

  EXPECT_TRUE(DeleteBackupFile(view_, "/", "a.txt"));
  EXPECT_FALSE(fs::exists(root_ + "a.txt"));
  // The removed tree holds the link dir/tree/out. The file outside must survive, so the link
  // itself is removed and not entered.
  EXPECT_TRUE(RemoveBackupFolder(view_, "/", "dir", true));
  EXPECT_FALSE(fs::exists(root_ + "dir"));
  EXPECT_EQ(Slurp(base_ + "outside/keep/k.txt"), "k");
  fs::create_directories(root_ + "empty");
  EXPECT_TRUE(RemoveBackupFolder(view_, "/", "empty", false));
}

TEST_F(FileOps, SizeQueriesInBothViews) {
  std::string arg;
  EXPECT_TRUE(PrepareSizeArgument("./dir\\b.txt", &arg));
  EXPECT_EQ(arg, "dir/b.txt");
  // "./" is only two bytes long, so it is kept as it is.
  EXPECT_TRUE(PrepareSizeArgument("./", &arg));
  EXPECT_EQ(arg, "./");
  // Each of these fails the path check: a parent component, an empty or "." component, or a
  // character it refuses.
  for (const char* bad : {"../a", "a/../b", "a//b", "a|b", "a*", "x/./y"}) {
    EXPECT_FALSE(PrepareSizeArgument(bad, &arg)) << bad;
  }
  platform::FileStatus status;
  ASSERT_TRUE(QuerySizeAndTimes(view_, "/", "dir/b.txt", &status));
  EXPECT_EQ(status.size, 2);
  ASSERT_TRUE(QuerySizeAndTimes(view_, "/dir", "b.txt", &status));
  EXPECT_EQ(status.size, 2);
  // An absolute argument is read from the backup root even though the current directory is "/dir".
  ASSERT_TRUE(QuerySizeAndTimes(view_, "/dir", "/a.txt", &status));
  EXPECT_EQ(status.size, 1);
  EXPECT_TRUE(QuerySizeAndTimes(view_, "/", "dir", &status));
  EXPECT_EQ(status.kind, platform::EntryKind::kFolder);
  // The path leads through the link out of the root, so the query is refused.
  EXPECT_FALSE(QuerySizeAndTimes(view_, "/", "out/keep/k.txt", &status));
  EXPECT_FALSE(QuerySizeAndTimes(view_, "/", "missing", &status));
  // A list-only share answers sizes.
  ASSERT_TRUE(QuerySizeAndTimes(share_view_, "/", "/PUB/keep/k.txt", &status));
  EXPECT_EQ(status.size, 1);
  // The share view ignores the name, so only "/pub/keep" is checked.
  EXPECT_TRUE(VirtualFolderExists(share_view_, "/pub/keep", "whatever"));
  EXPECT_FALSE(VirtualFolderExists(share_view_, "/pub/none", ""));
  // The root exists even for a name that does not.
  EXPECT_TRUE(VirtualFolderExists(view_, "/", "nothing"));
  EXPECT_TRUE(VirtualFolderExists(view_, "/dir", "tree"));
  EXPECT_TRUE(VirtualFolderExists(view_, "/dir", ""));
  EXPECT_FALSE(VirtualFolderExists(view_, "/dir", "b.txt"));
  // "/out" is a link leading outside the root, so it is not an existing folder of the backup view.
  EXPECT_FALSE(VirtualFolderExists(view_, "/out", ""));
}

class FileHash : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = temp_.path() + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // Opens the file read-only and hashes it. Without a `keep_going`, a full hash is never stopped.
  static std::string Hash(const std::string& path, HashKind kind,
                          const std::function<bool()>& keep_going = nullptr) {
    platform::FileHandle file = platform::FileHandle::Open(path, platform::FileOpenMode::kRead);
    return HashOpenFile(file, kind, keep_going);
  }
  testing::TempDir temp_;
};

// Deterministic bytes that vary with their position, so different parts of a large file hash
// differently.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return data;
}

// With 10 MiB + 12345 bytes the quick hash reads 1 MiB at each of 0, size/2 − 512 KiB and size − 1
// MiB. The test builds the same three pieces by hand.
TEST_F(FileHash, QuickHashTakesThreeMebibytesOfALargeFile) {
  const int64_t mib = kHashBlockBytes;
  const std::string big = Pattern(10 * mib + 12345);
  const std::string path = Write("big.bin", big);
  const int64_t size = static_cast<int64_t>(big.size());
  const std::string three =
      big.substr(0, mib) + big.substr(size / 2 - mib / 2, mib) + big.substr(size - mib, mib);
  EXPECT_EQ(Hash(path, HashKind::kQuick), Sha256Hex(three));
  EXPECT_EQ(Hash(path, HashKind::kFull), Sha256Hex(big));
  // 2 MiB is below the limit, so even the quick hash takes the whole file and matches the full
  // hash.
  const std::string small = Pattern(2 * mib);
  const std::string small_path = Write("small.bin", small);
  EXPECT_EQ(Hash(small_path, HashKind::kQuick), Sha256Hex(small));
  EXPECT_EQ(Hash(small_path, HashKind::kQuick), Hash(small_path, HashKind::kFull));
  // An empty file gets the hash of empty input.
  EXPECT_EQ(Hash(Write("empty.bin", ""), HashKind::kFull), Sha256Hex(""));
  // Exactly the limit is still hashed whole.
  const std::string edge = Pattern(kQuickHashWholeLimit);
  // The quick hash only samples when the size is above the limit, so a file of exactly the limit
  // is hashed whole.
  EXPECT_EQ(Hash(Write("edge.bin", edge), HashKind::kQuick), Sha256Hex(edge));
}

TEST_F(FileHash, AFileThatChangesWhileReadHasNoHash) {
  // With 20 blocks, `keep_going` is asked after block 16 and four blocks remain. A file that grew
  // reads past its starting size, while a shrunk or emptied one ends short of it; both give an
  // empty hash.
  const std::string path = Write("grow.bin", Pattern(20 * kHashBlockBytes));
  // Grows, shrinks or is cut away while the full hash reads it.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; }},
      {"shrinks", [&] { ASSERT_EQ(::truncate(path.c_str(), kHashBlockBytes * 18), 0); }},
      {"emptied", [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten before each case so every case starts from 20 blocks.
    Write("grow.bin", Pattern(20 * kHashBlockBytes));
    bool changed = false;
    EXPECT_EQ(Hash(path, HashKind::kFull,
                   [&] {
                     // The change happens only at the first ask; later asks just let the hash go
                     // on.
                     if (!changed) c.change();
                     changed = true;
                     return true;
                   }),
              "");
  }
  // A stop asked for by the session ends it too.
  Write("grow.bin", Pattern(20 * kHashBlockBytes));
  // A `keep_going` that returns false stops the hash at block 16 with no result. The next call
  // shows the unchanged file does hash.
  EXPECT_EQ(Hash(path, HashKind::kFull, [] { return false; }), "");
  EXPECT_NE(Hash(path, HashKind::kFull, [] { return true; }), "");
}

}  // namespace
}  // namespace orvel::ftp
