// Tests of the confined path walk: links that stay beneath the root work
// (relative, absolute, chains that leave a folder and come back), links that
// leave it answer as missing for every operation, writes never go through
// them, and a root swapped for a link is refused.
#include "platform/beneath.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/test_temp_dir.h"
#include "platform/beneath_walk.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// root/ holds the share; outside/ lies beside it.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = temp_.path();
    ASSERT_FALSE(base_.empty());
    root_ = base_ + "root/";
    fs::create_directories(root_ + "sub/deep");
    fs::create_directories(base_ + "outside/dir");
    std::ofstream(root_ + "inside.txt") << "inside";
    std::ofstream(root_ + "sub/deep/d.txt") << "deep";
    std::ofstream(base_ + "outside/secret") << "secret";
    std::ofstream(base_ + "outside/dir/x") << "x";
    fs::create_symlink(base_ + "outside/secret", root_ + "out_file");
    fs::create_directory_symlink(base_ + "outside/dir", root_ + "out_dir");
    fs::create_symlink("../outside/secret", root_ + "out_rel");
    fs::create_symlink("..", root_ + "up");
    fs::create_symlink("inside.txt", root_ + "in_rel");
    fs::create_symlink(root_ + "inside.txt", root_ + "in_abs");
    fs::create_symlink("../inside.txt", root_ + "sub/back");
    fs::create_symlink("sub/back", root_ + "chain");
    fs::create_directory_symlink("sub/deep", root_ + "in_dir");
    fs::create_symlink("missing", root_ + "dangling");
    fs::create_symlink("loop", root_ + "loop");
  }

  RootedPath At(const std::string& relative, LinkRule links = LinkRule::kBeneath) {
    return RootedPath{root_, relative, links};
  }

  std::string ReadAll(const RootedPath& path) {
    FileHandle file = OpenBeneath(path, FileOpenMode::kRead);
    if (!file.valid()) return "<missing>";
    std::string text(64, '\0');
    int64_t n = file.Read(text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }

  testing::TempDir temp_;
  std::string base_, root_;
};

TEST_F(Beneath, ReadingFollowsOnlyLinksThatStayInside) {
  struct Case {
    const char* relative;
    const char* content;  // "<missing>" when the open must fail
  } cases[] = {
      {"inside.txt", "inside"},        {"in_rel", "inside"},
      {"in_abs", "inside"},            {"chain", "inside"},
      {"sub/back", "inside"},          {"in_dir/d.txt", "deep"},
      {"sub/deep/../deep/d.txt", "deep"},
      {"out_file", "<missing>"},       {"out_rel", "<missing>"},
      {"out_dir/x", "<missing>"},      {"up/outside/secret", "<missing>"},
      {"up/root/inside.txt", "<missing>"},
      {"../outside/secret", "<missing>"},
      {"dangling", "<missing>"},       {"loop", "<missing>"},
      {"sub", "<missing>"},  // a folder is no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(ReadAll(At(c.relative)), c.content);
    FileStatus status;
    bool inside = std::string(c.content) != "<missing>";
    if (std::string(c.relative) != "sub") {
      EXPECT_EQ(StatBeneath(At(c.relative), &status), inside);
    }
  }
}

TEST_F(Beneath, FoldersAndListings) {
  EXPECT_TRUE(IsFolderBeneath(At("")));
  EXPECT_TRUE(IsFolderBeneath(At("sub/deep")));
  EXPECT_TRUE(IsFolderBeneath(At("in_dir")));
  EXPECT_FALSE(IsFolderBeneath(At("out_dir")));
  EXPECT_FALSE(IsFolderBeneath(At("up")));
  EXPECT_FALSE(IsFolderBeneath(At("inside.txt")));

  std::vector<DirEntry> entries;
  ASSERT_TRUE(ReadFolderBeneath(At(""), &entries));
  std::set<std::string> names;
  for (const DirEntry& e : entries) {
    names.insert(e.name);
    if (e.name == "in_dir") {
      EXPECT_EQ(e.status.kind, EntryKind::kFolder);
    } else if (e.name == "in_abs") {
      EXPECT_EQ(e.status.size, 6);
    } else if (e.name == "dangling") {
      EXPECT_EQ(e.status.kind, EntryKind::kOther);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"sub", "inside.txt", "in_rel", "in_abs", "chain",
                                          "in_dir", "dangling", "loop"}));
  EXPECT_FALSE(ReadFolderBeneath(At("out_dir"), &entries));
  EXPECT_FALSE(ReadFolderBeneath(At("up"), &entries));
  ASSERT_TRUE(ReadFolderBeneath(At("in_dir"), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "d.txt");
}

TEST_F(Beneath, WritesNeverLeaveTheRoot) {
  for (FileOpenMode mode : {FileOpenMode::kWriteTruncate, FileOpenMode::kAppend,
                            FileOpenMode::kWriteNoTruncate}) {
    for (const char* relative : {"out_file", "out_rel", "out_dir/new", "up/outside/new"}) {
      SCOPED_TRACE(relative);
      FileHandle file = OpenBeneath(At(relative, LinkRule::kWide), mode);
      EXPECT_FALSE(file.valid());
    }
  }
  EXPECT_EQ(Slurp(base_ + "outside/secret"), "secret");
  EXPECT_FALSE(fs::exists(base_ + "outside/dir/new"));
  EXPECT_FALSE(fs::exists(base_ + "outside/new"));
  EXPECT_FALSE(MakeFolderBeneath(At("out_dir/made")));
  EXPECT_FALSE(fs::exists(base_ + "outside/dir/made"));
  EXPECT_FALSE(RemoveFileBeneath(At("out_dir/x")));
  EXPECT_TRUE(fs::exists(base_ + "outside/dir/x"));

  // Inside, a write through a link reaches its target; a new file is made.
  FileHandle file = OpenBeneath(At("in_dir/new.txt"), FileOpenMode::kWriteTruncate);
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(file.Write("n"));
  file.Close();
  EXPECT_EQ(Slurp(root_ + "sub/deep/new.txt"), "n");
  EXPECT_TRUE(MakeFolderBeneath(At("sub/made")));
  EXPECT_TRUE(RemoveFolderBeneath(At("sub/made")));

  // Removing a link removes the link, never its target.
  EXPECT_TRUE(RemoveFileBeneath(At("out_file")));
  EXPECT_FALSE(fs::is_symlink(root_ + "out_file"));
  EXPECT_EQ(Slurp(base_ + "outside/secret"), "secret");
}

// A folder beside the root whose name begins with the root's name
// ("root2" beside "root") is outside: an absolute link into it is missing
// for reads, listings and writes, even when the root holds a "2/x" of its
// own that a bare prefix match would land on.
TEST_F(Beneath, ASiblingWhoseNameExtendsTheRootIsOutside) {
  fs::create_directories(base_ + "root2/dir");
  std::ofstream(base_ + "root2/x") << "sibling";
  std::ofstream(base_ + "root2/dir/y") << "sibling";
  fs::create_directories(root_ + "2/dir");
  std::ofstream(root_ + "2/x") << "decoy";
  std::ofstream(root_ + "2/dir/y") << "decoy";
  fs::create_symlink(base_ + "root2/x", root_ + "sib_file");
  fs::create_directory_symlink(base_ + "root2/dir", root_ + "sib_dir");
  fs::create_directory_symlink(base_ + "root2", root_ + "sib_root");

  for (const char* relative : {"sib_file", "sib_dir/y", "sib_root/x", "sub/../sib_file"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(ReadAll(At(relative)), "<missing>");
    FileStatus status;
    EXPECT_FALSE(StatBeneath(At(relative), &status));
    EXPECT_FALSE(OpenBeneath(At(relative), FileOpenMode::kWriteNoTruncate).valid());
  }
  std::vector<DirEntry> entries;
  EXPECT_FALSE(IsFolderBeneath(At("sib_dir")));
  EXPECT_FALSE(ReadFolderBeneath(At("sib_root"), &entries));
  EXPECT_FALSE(MakeFolderBeneath(At("sib_dir/made")));
  EXPECT_FALSE(RemoveFileBeneath(At("sib_root/x")));
  EXPECT_EQ(Slurp(base_ + "root2/x"), "sibling");
  EXPECT_EQ(Slurp(root_ + "2/x"), "decoy");
  EXPECT_FALSE(fs::exists(base_ + "root2/dir/made"));
  EXPECT_FALSE(fs::exists(root_ + "2/dir/made"));
  // A link to the root's own folder "2" by its full path stays inside.
  fs::create_directory_symlink(root_ + "2", root_ + "own_two");
  EXPECT_EQ(ReadAll(At("own_two/x")), "decoy");
}

TEST_F(Beneath, PipesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((root_ + "pipe").c_str(), 0644), 0);
  EXPECT_FALSE(OpenBeneath(At("pipe"), FileOpenMode::kRead).valid());
  EXPECT_FALSE(OpenBeneath(At("pipe"), FileOpenMode::kAppend).valid());
}

TEST_F(Beneath, WideLinksReadOutsideOnlyWhenAsked) {
  EXPECT_EQ(ReadAll(At("out_file", LinkRule::kWide)), "secret");
  EXPECT_EQ(ReadAll(At("out_dir/x", LinkRule::kWide)), "x");
  EXPECT_TRUE(IsFolderBeneath(At("out_dir", LinkRule::kWide)));
  std::vector<DirEntry> entries;
  EXPECT_TRUE(ReadFolderBeneath(At("out_dir", LinkRule::kWide), &entries));
  EXPECT_EQ(ReadAll(At("out_file")), "<missing>");
}

TEST_F(Beneath, RootSwappedForALinkIsRefused) {
  fs::rename(base_ + "root", base_ + "moved");
  fs::create_directory_symlink(base_ + "outside", base_ + "root");
  EXPECT_EQ(ReadAll(At("secret")), "<missing>");
  EXPECT_FALSE(IsFolderBeneath(At("")));
  std::vector<DirEntry> entries;
  EXPECT_FALSE(ReadFolderBeneath(At(""), &entries));
  EXPECT_FALSE(OpenBeneath(At("planted"), FileOpenMode::kWriteTruncate).valid());
  EXPECT_FALSE(fs::exists(base_ + "outside/planted"));
}

// Everything outside the root that the fixture made, with its contents.
std::set<std::string> OutsideTree(const std::string& base) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(base + "outside")) {
    std::string name = e.path().string().substr(base.size());
    if (e.is_regular_file()) name += "=" + Slurp(e.path().string());
    entries.insert(name);
  }
  return entries;
}

int64_t MTimeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// A tree with every kind of link in it: out of the root (file, folder,
// relative, ".."), into the root elsewhere, dangling and looping.
void MakeLinkedTree(const std::string& root, const std::string& base) {
  fs::create_directories(root + "tree/a/b");
  std::ofstream(root + "tree/top.txt") << "t";
  std::ofstream(root + "tree/a/b/leaf.txt") << "l";
  fs::create_directory_symlink(base + "outside/dir", root + "tree/a/to_outside");
  fs::create_symlink(base + "outside/secret", root + "tree/a/b/to_secret");
  fs::create_directory_symlink("../../..", root + "tree/a/b/up3");
  fs::create_directory_symlink(root + "sub", root + "tree/to_sub");
  fs::create_symlink("nowhere", root + "tree/dangling");
  fs::create_symlink("self", root + "tree/a/self");
}

TEST_F(Beneath, RecursiveRemoveNeverEntersLinks) {
  const std::set<std::string> outside = OutsideTree(base_);
  MakeLinkedTree(root_, base_);
  EXPECT_TRUE(RemoveTreeBeneath(At("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "tree")));
  EXPECT_EQ(OutsideTree(base_), outside);
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
  EXPECT_EQ(Slurp(root_ + "inside.txt"), "inside");

  // A link named as the tree loses only itself, inside or out.
  EXPECT_TRUE(RemoveTreeBeneath(At("out_dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "out_dir")));
  EXPECT_TRUE(RemoveTreeBeneath(At("in_dir")));
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
  EXPECT_EQ(OutsideTree(base_), outside);
}

TEST_F(Beneath, ChangesRefuseTheRootAndPathsThroughOutsideLinks) {
  const std::set<std::string> outside = OutsideTree(base_);
  const int64_t secret_time = MTimeOf(base_ + "outside/secret");
  for (const char* relative : {"", ".", "sub/..", "sub/deep/../..", "up/outside/dir"}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(RemoveTreeBeneath(At(relative)));
    EXPECT_FALSE(RenameBeneath(At(relative), At("renamed")));
    EXPECT_FALSE(RenameBeneath(At("inside.txt"), At(relative)));
  }
  for (const char* relative : {"out_dir/x", "out_rel/../dir/x", "up/outside/secret"}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(RemoveTreeBeneath(At(relative)));
    EXPECT_FALSE(RenameBeneath(At(relative), At("stolen")));
    EXPECT_FALSE(SetChangeTimeBeneath(At(relative), 1000));
    EXPECT_EQ(CopyFileBeneath(At("inside.txt"), At(std::string(relative)), 4096),
              CopyOutcome::kWriteFailed);
  }
  EXPECT_FALSE(RenameBeneath(At("inside.txt"), At("out_dir/moved")));
  EXPECT_FALSE(MakeFolderBeneath(At("out_dir/made")));
  // The time goes on the link, never on what it points to.
  EXPECT_TRUE(SetChangeTimeBeneath(At("out_file"), 1000));
  EXPECT_EQ(MTimeOf(root_ + "out_file"), 1000);
  EXPECT_EQ(MTimeOf(base_ + "outside/secret"), secret_time);
  EXPECT_TRUE(fs::exists(root_ + "sub/deep/d.txt"));
  EXPECT_EQ(Slurp(root_ + "inside.txt"), "inside");
  EXPECT_EQ(OutsideTree(base_), outside);
}

TEST_F(Beneath, RenameNeverReplaces) {
  struct Case {
    const char* to;
  } taken[] = {{"sub/deep/d.txt"}, {"dangling"}, {"sub"}, {"out_file"}, {"loop"}};
  for (const Case& c : taken) {
    SCOPED_TRACE(c.to);
    EXPECT_FALSE(RenameBeneath(At("inside.txt"), At(c.to)));
    EXPECT_EQ(Slurp(root_ + "inside.txt"), "inside");
  }
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
  EXPECT_TRUE(fs::is_symlink(root_ + "dangling"));
  EXPECT_FALSE(RenameBeneath(At("missing"), At("other")));

  EXPECT_TRUE(RenameBeneath(At("inside.txt"), At("sub/moved.txt")));
  EXPECT_EQ(Slurp(root_ + "sub/moved.txt"), "inside");
  EXPECT_FALSE(fs::exists(root_ + "inside.txt"));
  // A link moves as a link.
  EXPECT_TRUE(RenameBeneath(At("out_dir"), At("sub/out_dir2")));
  EXPECT_TRUE(fs::is_symlink(root_ + "sub/out_dir2"));
  EXPECT_TRUE(fs::exists(base_ + "outside/dir/x"));
  // Across roots it never goes.
  RootedPath elsewhere{base_ + "outside/", "moved", LinkRule::kBeneath};
  EXPECT_FALSE(RenameBeneath(At("sub/moved.txt"), elsewhere));
  EXPECT_FALSE(fs::exists(base_ + "outside/moved"));
}

// A folder goes to another folder with everything in it, but never into
// itself: neither by its own path nor through a link inside the root that
// leads into it (the kernel sees the real folders).
TEST_F(Beneath, FolderMovesAcrossFoldersButNeverIntoItself) {
  for (const char* into : {"sub/deep/sub", "sub/sub", "in_dir/sub"}) {
    SCOPED_TRACE(into);
    EXPECT_FALSE(RenameBeneath(At("sub"), At(into)));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "sub/deep/sub")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "sub/sub")));
  }
  fs::create_directories(root_ + "other");
  EXPECT_TRUE(RenameBeneath(At("sub/deep"), At("other/deep")));
  EXPECT_EQ(Slurp(root_ + "other/deep/d.txt"), "deep");
  EXPECT_FALSE(fs::exists(root_ + "sub/deep"));
  EXPECT_TRUE(RenameBeneath(At("other/deep"), At("sub/deep")));
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
}

TEST_F(Beneath, ReplaceFilePutsAFileInPlaceOfAFileOrLinkOnly) {
  std::ofstream(root_ + "new1") << "new1";
  // Over a file, and over a link leading out, which goes as a link.
  EXPECT_TRUE(ReplaceFileBeneath(At("new1"), At("sub/deep/d.txt")));
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "new1");
  EXPECT_FALSE(fs::exists(root_ + "new1"));
  std::ofstream(root_ + "new2") << "new2";
  EXPECT_TRUE(ReplaceFileBeneath(At("new2"), At("out_file")));
  EXPECT_FALSE(fs::is_symlink(root_ + "out_file"));
  EXPECT_EQ(Slurp(root_ + "out_file"), "new2");
  EXPECT_EQ(Slurp(base_ + "outside/secret"), "secret");
  // Never over a folder, never a folder or link moved, never out of the
  // root or through a link leading out.
  std::ofstream(root_ + "new3") << "new3";
  EXPECT_FALSE(ReplaceFileBeneath(At("new3"), At("sub")));
  EXPECT_FALSE(ReplaceFileBeneath(At("sub"), At("other")));
  EXPECT_FALSE(ReplaceFileBeneath(At("in_rel"), At("other")));
  EXPECT_FALSE(ReplaceFileBeneath(At("new3"), At("out_dir/x")));
  EXPECT_EQ(Slurp(base_ + "outside/dir/x"), "x");
  RootedPath elsewhere{base_ + "outside/", "moved", LinkRule::kBeneath};
  EXPECT_FALSE(ReplaceFileBeneath(At("new3"), elsewhere));
  EXPECT_EQ(Slurp(root_ + "new3"), "new3");
}

// A second thread keeps swapping the folders of the tree for links to the
// outside folder while the tree is removed; whatever the timing, nothing
// outside changes.
TEST_F(Beneath, FolderSwappedForALinkDuringTheRemoveStaysOutside) {
  constexpr int kFolders = 24;
  for (int i = 0; i < 10; ++i) std::ofstream(base_ + "outside/dir/f" + std::to_string(i)) << i;
  const std::set<std::string> outside = OutsideTree(base_);
  const std::string target = base_ + "outside/dir";
  for (int round = 0; round < 10; ++round) {
    for (int k = 0; k < kFolders; ++k) {
      std::string folder = root_ + "tree/a" + std::to_string(k);
      fs::create_directories(folder);
      std::ofstream(folder + "/f") << k;
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        for (int k = 0; k < kFolders && !stop.load(); ++k) {
          const std::string a = root_ + "tree/a" + std::to_string(k);
          const std::string parked = root_ + "parked" + std::to_string(k);
          if (::rename(a.c_str(), parked.c_str()) != 0) continue;
          ::symlink(target.c_str(), a.c_str());
          ::unlink(a.c_str());
          ::rename(parked.c_str(), a.c_str());
        }
      }
    });
    RemoveTreeBeneath(At("tree"));
    stop = true;
    swapper.join();
    std::error_code ignored;
    fs::remove_all(root_ + "tree", ignored);
    for (int k = 0; k < kFolders; ++k) fs::remove_all(root_ + "parked" + std::to_string(k), ignored);
    ASSERT_EQ(OutsideTree(base_), outside) << "round " << round;
  }
}

// The folder is swapped for a link to the outside after its status said
// "folder" and before it is opened: the removal takes the link, never what
// lies behind it.
std::string g_swap_target;
void SwapForLink(int dir, const char* name) {
  if (std::string(name) != "a") return;
  ASSERT_EQ(::renameat(dir, name, dir, "parked"), 0);
  ASSERT_EQ(::symlinkat(g_swap_target.c_str(), dir, name), 0);
}

TEST_F(Beneath, FolderSwappedForALinkAtTheWorstMomentStaysOutside) {
  const std::set<std::string> outside = OutsideTree(base_);
  fs::create_directories(root_ + "tree/a/b");
  std::ofstream(root_ + "tree/a/b/f") << "f";
  g_swap_target = base_ + "outside/dir";
  beneath_walk::remove_tree_pause = SwapForLink;
  const bool removed = RemoveTreeBeneath(At("tree"));
  beneath_walk::remove_tree_pause = nullptr;
  EXPECT_EQ(OutsideTree(base_), outside);
  // The folder parked aside is still inside the tree and goes with it.
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "tree")));
}

TEST_F(Beneath, LoopsAndDeepTreesEnd) {
  // A link loop inside the tree is removed as two links.
  fs::create_directories(root_ + "tree");
  fs::create_directory_symlink("b", root_ + "tree/a");
  fs::create_directory_symlink("a", root_ + "tree/b");
  EXPECT_TRUE(RemoveTreeBeneath(At("tree")));
  EXPECT_FALSE(fs::exists(root_ + "tree"));
  // A path through a looping link fails instead of spinning.
  EXPECT_FALSE(RemoveTreeBeneath(At("loop/x")));
  EXPECT_FALSE(RenameBeneath(At("loop/x"), At("y")));
  // Deeper than the removal goes: it reports failure and the folder stays.
  std::string deep = root_ + "deep";
  fs::create_directories(deep);
  std::string walk = deep;
  for (int i = 0; i < 300; ++i) {
    walk += "/d";
    ASSERT_EQ(::mkdir(walk.c_str(), 0755), 0);
  }
  EXPECT_FALSE(RemoveTreeBeneath(At("deep")));
  EXPECT_TRUE(fs::exists(deep));
}

TEST_F(Beneath, CopyReplacesOnlyWhenComplete) {
  std::ofstream(root_ + "src.bin") << std::string(300000, 'a');
  ASSERT_EQ(CopyFileBeneath(At("src.bin"), At("sub/copy.bin"), 4096), CopyOutcome::kCopied);
  EXPECT_EQ(Slurp(root_ + "sub/copy.bin"), std::string(300000, 'a'));
  EXPECT_EQ(MTimeOf(root_ + "sub/copy.bin"), MTimeOf(root_ + "src.bin"));
  EXPECT_EQ(CopyFileBeneath(At("src.bin"), At("sub/copy.bin"), 4096), CopyOutcome::kUpToDate);

  // A link at the target's name is replaced, never written through.
  EXPECT_EQ(CopyFileBeneath(At("src.bin"), At("out_file"), 4096), CopyOutcome::kCopied);
  EXPECT_FALSE(fs::is_symlink(root_ + "out_file"));
  EXPECT_EQ(Slurp(base_ + "outside/secret"), "secret");

  // Failures leave the old target and no temporary file.
  EXPECT_EQ(CopyFileBeneath(At("missing"), At("sub/copy.bin"), 4096), CopyOutcome::kReadFailed);
  EXPECT_EQ(CopyFileBeneath(At("sub"), At("sub2"), 4096), CopyOutcome::kReadFailed);
  EXPECT_EQ(CopyFileBeneath(At("src.bin"), At("sub/deep"), 4096), CopyOutcome::kWriteFailed);
  EXPECT_EQ(CopyFileBeneath(At("src.bin"), At("gone/copy.bin"), 4096),
            CopyOutcome::kWriteFailed);
  EXPECT_EQ(Slurp(root_ + "sub/deep/d.txt"), "deep");
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_EQ(e.path().filename().string().find(".orvel-copy-"), std::string::npos)
        << e.path();
  }
}

// A target of the same size is up to date only with the source's
// modification time: an edit that kept the size is copied again.
TEST_F(Beneath, ASameSizeTargetWithAnotherTimeIsCopiedAgain) {
  std::ofstream(root_ + "src.txt") << "new!";
  ASSERT_EQ(CopyFileBeneath(At("src.txt"), At("copy.txt"), 4096), CopyOutcome::kCopied);
  ASSERT_EQ(CopyFileBeneath(At("src.txt"), At("copy.txt"), 4096), CopyOutcome::kUpToDate);
  std::ofstream(root_ + "copy.txt", std::ios::trunc) << "old!";
  fs::last_write_time(root_ + "copy.txt",
                      fs::last_write_time(root_ + "src.txt") - std::chrono::hours(24));
  EXPECT_EQ(CopyFileBeneath(At("src.txt"), At("copy.txt"), 4096), CopyOutcome::kCopied);
  EXPECT_EQ(Slurp(root_ + "copy.txt"), "new!");
  EXPECT_EQ(MTimeOf(root_ + "copy.txt"), MTimeOf(root_ + "src.txt"));

  // The same between held folders.
  std::ofstream(root_ + "sub/copy.txt") << "old!";
  fs::last_write_time(root_ + "sub/copy.txt",
                      fs::last_write_time(root_ + "src.txt") + std::chrono::hours(24));
  BeneathFolder from = BeneathFolder::Open(At(""));
  BeneathFolder to = BeneathFolder::Open(At("sub"));
  std::vector<char> buffer(16);
  EXPECT_EQ(CopyFileBetween(from, "src.txt", to, "copy.txt", buffer.data(), buffer.size()),
            CopyOutcome::kCopied);
  EXPECT_EQ(Slurp(root_ + "sub/copy.txt"), "new!");
  EXPECT_EQ(CopyFileBetween(from, "src.txt", to, "copy.txt", buffer.data(), buffer.size()),
            CopyOutcome::kUpToDate);
}

TEST_F(Beneath, CopyToAFullDiskFailsAndKeepsTheOldTarget) {
  const std::string small = root_ + "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::ofstream(small + "/copy.bin") << "old";
  std::ofstream(root_ + "big.bin") << std::string(1 << 20, 'b');
  CopyOutcome outcome = CopyFileBeneath(At("big.bin"), At("small/copy.bin"), 65536);
  std::string kept = Slurp(small + "/copy.bin");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(small)) names.push_back(e.path().filename());
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(outcome, CopyOutcome::kWriteFailed);
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(names, std::vector<std::string>{"copy.bin"});
}

TEST_F(Beneath, AHeldFolderWorksOnItsOwnEntriesAndNeverThroughLinks) {
  BeneathFolder root = BeneathFolder::Open(At(""));
  ASSERT_TRUE(root.valid());
  // Reached through a link that stays inside; one that leaves is missing.
  EXPECT_TRUE(BeneathFolder::Open(At("in_dir")).valid());
  EXPECT_FALSE(BeneathFolder::Open(At("out_dir")).valid());
  BeneathFolder sub = root.OpenChild("sub");
  ASSERT_TRUE(sub.valid());
  EXPECT_EQ(sub.path().relative, "sub");
  // A child is never entered through a link, not even one inside.
  for (const char* name : {"in_dir", "out_dir", "up", "inside.txt", "missing", "", ".", "..",
                           "sub/deep"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(root.OpenChild(name).valid());
  }
  std::vector<DirEntry> entries;
  ASSERT_TRUE(sub.Read(&entries));
  std::set<std::string> names;
  for (const DirEntry& e : entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"deep", "back"}));

  // Copies between held folders: a link inside the source is followed
  // beneath the root, one out of it is not; the target's link is replaced.
  std::vector<char> buffer(7);
  struct Case {
    const char* from;
    const char* to;
    CopyOutcome outcome;
  } cases[] = {
      {"inside.txt", "copy1", CopyOutcome::kCopied},
      {"in_rel", "copy2", CopyOutcome::kCopied},
      {"out_file", "copy3", CopyOutcome::kReadFailed},
      {"sub", "copy4", CopyOutcome::kReadFailed},
      {"../inside.txt", "copy5", CopyOutcome::kReadFailed},
      {"inside.txt", "back", CopyOutcome::kCopied},
      {"inside.txt", "copy1", CopyOutcome::kUpToDate},
      {"inside.txt", "..", CopyOutcome::kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(CopyFileBetween(root, c.from, sub, c.to, buffer.data(), buffer.size()), c.outcome);
  }
  EXPECT_EQ(Slurp(root_ + "sub/copy1"), "inside");
  EXPECT_EQ(Slurp(root_ + "sub/copy2"), "inside");
  EXPECT_FALSE(fs::exists(root_ + "sub/copy3"));
  EXPECT_FALSE(fs::is_symlink(root_ + "sub/back"));
  EXPECT_EQ(Slurp(root_ + "inside.txt"), "inside");
  EXPECT_EQ(Slurp(base_ + "outside/secret"), "secret");
  EXPECT_EQ(MTimeOf(root_ + "sub/copy1"), MTimeOf(root_ + "inside.txt"));

  // The held folder keeps naming itself when it is swapped for a link out:
  // the work stays where it was, nothing lands outside.
  fs::rename(root_ + "sub", root_ + "moved");
  fs::create_directory_symlink(base_ + "outside/dir", root_ + "sub");
  EXPECT_TRUE(sub.MakeFolder("made"));
  EXPECT_EQ(CopyFileBetween(root, "inside.txt", sub, "copy6", buffer.data(), buffer.size()),
            CopyOutcome::kCopied);
  EXPECT_TRUE(fs::is_directory(root_ + "moved/made"));
  EXPECT_EQ(Slurp(root_ + "moved/copy6"), "inside");
  EXPECT_TRUE(sub.RemoveFile("copy6"));
  EXPECT_TRUE(sub.RemoveTree("made"));
  EXPECT_FALSE(sub.RemoveFile("x"));
  EXPECT_EQ(fs::directory_iterator(base_ + "outside/dir")->path().filename(), "x");
}

TEST_F(Beneath, AStopEndsTheRemovalAndTheReadingOfALargeFolder) {
  fs::create_directories(root_ + "big/inner");
  for (int i = 0; i < 600; ++i) {
    std::ofstream(root_ + "big/f" + std::to_string(i)) << "x";
    std::ofstream(root_ + "big/inner/g" + std::to_string(i)) << "x";
  }
  auto count = [&] {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(root_ + "big"); it != fs::end(it); ++it) ++n;
    return n;
  };
  // The stop comes after 100 entries: the removal ends there, failing.
  int asked = 0;
  const StopCheck stop = [&] { return ++asked > 100; };
  errno = 0;
  EXPECT_FALSE(RemoveTreeBeneath(At("big"), stop));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(asked, 101);
  EXPECT_GE(count(), 1201u - 100u);
  asked = 0;
  BeneathFolder root = BeneathFolder::Open(At(""));
  EXPECT_FALSE(root.RemoveTree("big", stop));
  EXPECT_GE(count(), 1201u - 200u);

  // Reading: a stop fails the listing instead of giving a part of it.
  std::vector<DirEntry> entries;
  errno = 0;
  EXPECT_FALSE(ReadFolderBeneath(At("big"), &entries, [] { return true; }));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_FALSE(root.OpenChild("big").Read(&entries, [] { return true; }));
  EXPECT_TRUE(ReadFolderBeneath(At("big"), &entries, [] { return false; }));
  EXPECT_GE(entries.size(), 400u);

  // Without a stop it all goes.
  EXPECT_TRUE(root.RemoveTree("big"));
  EXPECT_FALSE(fs::exists(root_ + "big"));
}

}  // namespace
}  // namespace orvel::platform
