// Tests of the confined path walk: links that stay beneath the root work
// (relative, absolute, chains that leave a folder and come back), links that
// leave it answer as missing for every operation, writes never go through
// them, and a root swapped for a link is refused.
#include "platform/beneath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/test_temp_dir.h"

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

}  // namespace
}  // namespace orvel::platform
