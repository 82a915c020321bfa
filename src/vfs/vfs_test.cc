// Tests of the virtual file system on a real temporary tree: the checks on
// client text, the argument normalisation, CWD in both views, and the
// resolution for reading, listing and writing. The traversal tables try the
// spellings a client could use to leave a share or the backup folder.
#include "vfs/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_temp_dir.h"
#include "platform/beneath.h"
#include "vfs/vfs_files.h"

namespace orvel::vfs {
namespace {

namespace fs = std::filesystem;

// --- Checks on client text ---------------------------------------------------

TEST(VfsChecks, PathCheck) {
  // Each case pairs client path text with whether PathCheck accepts it. Only a whole "." or ".."
  // component is refused, so "a..b" and "/a/b.." pass. "%2e%2e" is taken literally and passes, as
  // does the empty string. A doubled slash, a backslash and each of : * ? < > | " are refused.
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/pub/sub", true},      {"pub", true},          {"a..b", true},
      {"/a/b..", true},        {"%2e%2e", true},       {"", true},
      {"../x", false},         {"/..", false},         {"/pub/..", false},
      {"a//b", false},         {"/./", false},         {"/pub/./x", false},
      {"a\\b", false},         {"a:b", false},         {"a*b", false},
      {"a?b", false},          {"a<b", false},         {"a>b", false},
      {"a|b", false},          {"a\"b", false},
  };
  // The path is streamed after a failed check so the report names the failing case.
  for (const Case& c : cases) EXPECT_EQ(PathCheck(c.path), c.ok) << c.path;
}

// ".." counts only as a whole component, bounded by slashes or by either end. "..b", "b.." and
// "..." do not count, while "/a//../b" does despite the empty component before it.
TEST(VfsChecks, HasParentComponent) {
  struct Case {
    const char* path;
    bool parent;
  } cases[] = {
      {"..", true},          {"../x", true},        {"/a/..", true},     {"/a/../b", true},
      {"a/..", true},        {"/..", true},         {"/a/b/c", false},   {"/a..b/c", false},
      {"/a/..b", false},     {"/a/b../c", false},   {"/a/.../b", false}, {"", false},
      {"/", false},          {"/a//../b", true},    {"./.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasParentComponent(c.path), c.parent) << c.path;
}

// The case is refused if the name is empty, is "." or "..", or begins or ends with "..". It is
// also refused if it holds a slash, a backslash or a reserved character, or reaches 1500 bytes
// (1499 passes). Strict mode also refuses an encoded slash or backslash in either letter case,
// which the lax mode lets through.
TEST(VfsChecks, NameCheck) {
  struct Case {
    std::string name;
    bool strict;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"file.txt", false, true},
      {"a..b", false, true},  // two dots in the middle are fine
      {"%2e%2e", false, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"..x", false, false},
      {"x..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"a:b", false, false},
      {"a*b", false, false},
      {"a?b", false, false},
      {"a<b", false, false},
      {"a>b", false, false},
      {"a|b", false, false},
      {"a\"b", false, false},
      {std::string(1499, 'n'), false, true},
      {std::string(1500, 'n'), false, false},
      {"a%2fb", false, true},
      {"a%2fb", true, false},
      {"a%2Fb", true, false},
      {"a%5cb", true, false},
      {"a%5Cb", true, false},
  };
  for (const Case& c : cases) {
    // The 1499- and 1500-byte names are cut to 40 bytes so a failure report stays readable.
    EXPECT_EQ(NameCheck(c.name, c.strict), c.ok) << c.name.substr(0, 40) << " strict=" << c.strict;
  }
}

// A trailing slash is accepted only by the folder check. Both checks refuse a relative path, the
// two-byte "/a", a ".." component anywhere including the end, a backslash and the reserved
// characters.
TEST(VfsChecks, RealPathChecks) {
  struct Case {
    std::string path;
    bool file_ok;
    bool folder_ok;
  };
  const std::vector<Case> cases = {
      {"/srv/share/a.txt", true, true},
      {"/srv/share/", false, true},
      {"/a", false, false},  // two bytes
      {"srv/a.txt", false, false},
      {"/srv/../etc/passwd", false, false},
      {"/srv/x/..", false, false},
      {"/srv/a\\b", false, false},
      {"/srv/a:b", false, false},
      {"/srv/a*b", false, false},
      {"/srv/a|b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealFilePathCheck(c.path), c.file_ok) << c.path;
    EXPECT_EQ(RealFolderPathCheck(c.path), c.folder_ok) << c.path;
  }
}

// A text fails when it holds invalid or truncated UTF-8, holds a zero byte, or is one byte longer
// than kMaxRealPathBytes.
TEST(VfsChecks, FileSystemText) {
  EXPECT_TRUE(FileSystemTextOk("/srv/caf\xc3\xa9"));
  EXPECT_FALSE(FileSystemTextOk("/srv/\xff\xfe"));
  EXPECT_FALSE(FileSystemTextOk("/srv/\xc3"));  // truncated sequence
  // The explicit length of 8 keeps the zero byte and the "b" after it; without it the literal
  // would end at the zero.
  EXPECT_FALSE(FileSystemTextOk(std::string("/srv/a\0b", 8)));
  EXPECT_FALSE(FileSystemTextOk("/" + std::string(kMaxRealPathBytes, 'a')));
}

// --- Normalisation and splitting ---------------------------------------------

TEST(VfsText, NormalizeArgument) {
  // A case gives the argument, the current directory, the absolute flag and the expected rewritten
  // argument. Arguments that start with a dot are left alone unless they are "./" plus a name;
  // that prefix is dropped, and with the flag the directory is put in front ("./x" in "/pub"
  // becomes "/pub/x"). A plain name is joined only when the flag is set. A name holding an inner
  // slash is always joined. A trailing slash is dropped, except on an absolute argument. A root or
  // empty directory adds no doubled slash.
  struct Case {
    std::string arg;
    std::string dir;
    bool absolute;
    std::string out;
  };
  const std::vector<Case> cases = {
      {".", "/pub", true, "."},
      {"..", "/pub", true, ".."},
      {"../x", "/pub", true, "../x"},
      {"/abs/", "/pub", true, "/abs/"},  // absolute arguments stay as they are
      {"./", "/pub", true, "./"},
      {"./.x", "/pub", true, "./.x"},
      {".//x", "/pub", true, ".//x"},
      {"./x", "/pub", false, "x"},
      {"./x", "/pub", true, "/pub/x"},
      {"name", "/pub", false, "name"},
      {"name", "/pub", true, "/pub/name"},
      {"name/", "/pub", false, "name"},
      {"a/b/", "/pub", false, "/pub/a/b"},
      {"a/b", "/", false, "/a/b"},
      {"a/b", "", false, "/a/b"},
  };
  for (const Case& c : cases) {
    std::string arg = c.arg;
    // Every table case is expected to succeed, so only the rewritten text differs between them.
    EXPECT_TRUE(NormalizeArgument(&arg, c.dir, c.absolute)) << c.arg;
    EXPECT_EQ(arg, c.out) << c.arg;
  }
  // A 1001-byte directory joined to a 102-byte argument makes about 1104 bytes. That is refused,
  // and the argument is replaced by "?" instead of being left half-joined.
  std::string dir = "/" + std::string(1000, 'd');
  std::string arg = std::string(100, 'n') + "/x";
  EXPECT_FALSE(NormalizeArgument(&arg, dir, false));
  EXPECT_EQ(arg, "?");
}

// The split returns the root, a share alone, or a share plus a rest. Trailing slashes are dropped
// and spaces around each component are trimmed ("/ pub /a " gives "pub" and "a"). A relative path,
// an empty path or a leading "//" is an error.
TEST(VfsText, SplitSharePath) {
  struct Case {
    std::string path;
    SplitResult result;
    std::string share;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"/", kSplitRoot, "", ""},
      {"/pub", kSplitShare, "pub", ""},
      {"/pub/", kSplitShare, "pub", ""},
      {"/pub/a/b", kSplitShareRest, "pub", "a/b"},
      {"/pub/a/b/", kSplitShareRest, "pub", "a/b"},
      {"/ pub /a ", kSplitShareRest, "pub", "a"},
      {"pub", kSplitError, "", ""},
      {"", kSplitError, "", ""},
      {"//x", kSplitError, "", ""},
  };
  for (const Case& c : cases) {
    std::string share, rest;
    EXPECT_EQ(SplitSharePath(c.path, &share, &rest), c.result) << c.path;
    // The outputs are compared only on success; after an error the tests expect nothing of them.
    if (c.result != kSplitError) {
      EXPECT_EQ(share, c.share) << c.path;
      EXPECT_EQ(rest, c.rest) << c.path;
    }
  }
}

// The last component is dropped. The root, the empty string and a single share level all end at
// "/".
TEST(VfsText, ChangeDirectoryUp) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"}, {"", "/"}, {"/pub", "/"}, {"/pub/a", "/pub"}, {"/pub/a/b", "/pub/a"}};
  for (const auto& [from, to] : cases) {
    std::string dir = from;
    ChangeDirectoryUp(&dir);
    EXPECT_EQ(dir, to) << from;
  }
}

// --- A tree with shares, a backup folder and things to reach for -------------
//
//   base/share/            share "pub" (level 0)
//     file.txt  sub/inner.txt  sub/deep/  %2e%2e/  a..b/  .hidden
//     link_out -> base/outside   (placed by the owner: leads out)
//     link_in -> sub             (stays inside)
//   base/outside/secret.txt  (must never be reached by client spelling)
//   base/private/p.txt     share "priv" (level 5)
//   base/listonly/f.txt    share "list" (level -1: list only)
//   base/missing/          share "gone" (does not exist)
//   base/backup/           backup root: top.txt  a/x.txt  a/b/
class VfsTree : public ::testing::Test {
 protected:
  // Builds the tree drawn above, then two views over one share table: the share view at access
  // level 0 and the backup view rooted at "backup/".
  void SetUp() override {
    base_ = temp_.path();
    ASSERT_FALSE(base_.empty());
    for (const char* dir : {"share/sub/deep", "share/%2e%2e", "share/a..b", "outside", "private",
                            "listonly", "backup/a/b"}) {
      // Names are appended to base_ without a separator, so the setup relies on the temporary path
      // ending in one.
      fs::create_directories(base_ + dir);
    }
    for (const char* file : {"share/file.txt", "share/sub/inner.txt", "share/.hidden",
                             "outside/secret.txt", "private/p.txt", "listonly/f.txt",
                             "backup/top.txt", "backup/a/x.txt"}) {
      // Each file holds the four bytes "data", which FileOperations later checks as a size of 4.
      std::ofstream(base_ + file) << "data";
    }
    // The absolute target points at the sibling "outside", so this link leads out of the share.
    fs::create_directory_symlink(base_ + "outside", base_ + "share/link_out");
    // The relative target "sub" resolves from the link's own folder, so this link stays inside the
    // share.
    fs::create_directory_symlink("sub", base_ + "share/link_in");
    AddShare("pub", base_ + "share/", 0);
    // Level 5 lies above the share view's level 0, so "priv" is refused there unless a view raises
    // its level.
    AddShare("priv", base_ + "private/", 5);
    // Level -1 marks a share that may be listed and entered but not downloaded from.
    AddShare("list", base_ + "listonly/", -1);
    // The folder "missing/" is never created, so only checks that touch the disk notice it.
    AddShare("gone", base_ + "missing/", 0);
    share_view_.shares = &table_;
    share_view_.access_level = 0;
    backup_view_.shares = &table_;
    backup_view_.backup_mode = true;
    backup_view_.backup_root = base_ + "backup/";
  }

  // The name length is stored as int32_t beside the name itself.
  void AddShare(const std::string& name, const std::string& path, int level) {
    Share s;
    s.name = name;
    s.name_length = static_cast<int32_t>(name.size());
    s.path = path;
    s.download_level = level;
    table_.shares.push_back(s);
  }

  testing::TempDir temp_;
  std::string base_;
  ShareTable table_;
  VfsView share_view_;
  VfsView backup_view_;
};

struct CwdCase {
  std::string from;
  std::string arg;
  bool ok;
  // On failure the directory must stay as "from", so "to" is left empty there.
  std::string to;  // expected directory (unchanged on failure)
};

// When a change fails, the test demands the directory text be left as it was, not only that the
// call report false.
void RunCwdCases(const VfsView& view, const std::vector<CwdCase>& cases) {
  for (const CwdCase& c : cases) {
    std::string dir = c.from;
    EXPECT_EQ(ChangeDirectory(view, c.arg, &dir), c.ok) << "from " << c.from << " CWD " << c.arg;
    EXPECT_EQ(dir, c.ok ? c.to : c.from) << "from " << c.from << " CWD " << c.arg;
  }
}

// CWD matches share names exactly, so "PUB" is refused here even though downloads ignore case.
// Backslashes act as slashes, and ".." at a share's top returns to "/" instead of failing.
TEST_F(VfsTree, ShareViewCwd) {
  RunCwdCases(share_view_, {
      {"/", "pub", true, "/pub"},
      {"/", "/pub", true, "/pub"},
      {"/", "/pub/sub", true, "/pub/sub"},
      {"/", "/pub/sub/", true, "/pub/sub"},
      {"/pub", "sub", true, "/pub/sub"},
      {"/pub", "sub/deep", true, "/pub/sub/deep"},
      {"/pub", "sub/deep/..", true, "/pub/sub"},
      {"/pub", "./sub", true, "/pub/sub"},
      {"/pub", "\\pub\\sub", true, "/pub/sub"},
      {"/pub", "a..b", true, "/pub/a..b"},
      {"/pub/sub", "..", true, "/pub"},
      {"/pub/sub", "../", true, "/pub"},
      {"/pub", "..", true, "/"},
      {"/", "..", true, "/"},
      {"/pub/sub", "/pub/..", true, "/"},
      {"/pub/sub", "/", true, "/"},
      // A bare share name is not checked on disk; the absolute form is.
      {"/", "gone", true, "/gone"},
      {"/", "/gone", false, ""},
      // Exact names only, and the share's level.
      {"/", "PUB", false, ""},
      {"/", "/PUB/sub", false, ""},
      {"/", "priv", false, ""},
      {"/", "/priv", false, ""},
      {"/", "list", true, "/list"},
      {"/pub", "missing", false, ""},
      {"/pub", "file.txt", false, ""},
      // A link is followed while it stays inside the share.
      {"/pub", "link_in", true, "/pub/link_in"},
      {"/pub", "link_out", false, ""},
      {"/", "/pub/link_out", false, ""},
  });
}

// Share_WideLinks: the owner lets links lead out of a share for reading.
TEST_F(VfsTree, WideLinksFollowLinksOutOfAShare) {
  // A copy of the share view with wide_links set; only this flag differs from the plain view.
  VfsView wide = share_view_;
  wide.wide_links = true;
  RunCwdCases(wide, {{"/pub", "link_out", true, "/pub/link_out"}});
  ListTarget target;
  // Without wide links the listing is refused, while the wide view lists exactly the single file
  // of "outside".
  EXPECT_FALSE(ResolveListing(share_view_, "/", "/pub/link_out", &target));
  ASSERT_TRUE(ResolveListing(wide, "/", "/pub/link_out", &target));
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(ReadFolder(target.real_folder, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "secret.txt");
}

// A folder beside the share whose name extends the share's ("share2"
// beside "share") lies outside it: a link there is refused even though the
// share holds a folder "2" that a bare prefix match would land on.
TEST_F(VfsTree, ALinkToASiblingWhoseNameExtendsTheShareIsOutside) {
  // Both trees hold the same relative path "in/s.txt", so only containment decides which one a
  // lookup may reach.
  fs::create_directories(base_ + "share2/in");
  fs::create_directories(base_ + "share/2/in");
  std::ofstream(base_ + "share2/in/s.txt") << "sibling";
  std::ofstream(base_ + "share/2/in/s.txt") << "decoy";
  fs::create_directory_symlink(base_ + "share2/in", base_ + "share/link_sib");
  RunCwdCases(share_view_, {
      {"/pub", "link_sib", false, ""},
      {"/", "/pub/link_sib", false, ""},
      {"/pub", "2/in", true, "/pub/2/in"},
  });
  ListTarget target;
  EXPECT_FALSE(ResolveListing(share_view_, "/", "/pub/link_sib", &target));
  RealPath real;
  // Resolution works on the text alone and succeeds here. The refusal comes when the file system
  // is touched: stat and open beneath the share root both fail, because the link leads out.
  ASSERT_TRUE(ResolveFile(share_view_, "/pub", "link_sib/s.txt", ReadRule::kDownload, &real));
  platform::FileStatus status;
  EXPECT_FALSE(platform::StatBeneath(real, &status));
  EXPECT_FALSE(platform::OpenBeneath(real, platform::FileOpenMode::kRead).valid());
}

// The spellings a client could use to climb out of a share.
TEST_F(VfsTree, ShareViewCwdTraversal) {
  // Beyond climbing, CWD also refuses "." and "./", "...", the empty argument, invalid UTF-8, and
  // overlong text. "%2e%2e" is accepted only in the folder where a folder of that literal name
  // exists.
  RunCwdCases(share_view_, {
      // "../../.." is shortened to ".." (one "/.." ending is removed) and
      // must not enter the share folder's parent as a name.
      {"/pub/sub", "../../..", false, ""},
      {"/pub", "../../..", false, ""},
      {"/", "../../..", false, ""},
      {"/pub", "../..", false, ""},
      {"/pub", "../x/..", false, ""},
      {"/pub", "../outside", false, ""},
      {"/pub", "/..", false, ""},
      {"/pub", "/pub/../outside", false, ""},
      {"/pub", "\\..\\", false, ""},
      {"/pub", "..\\..\\outside", false, ""},
      {"/pub", "sub/../../..", false, ""},
      {"/pub", "//", false, ""},
      {"/pub", "//pub", false, ""},
      {"/pub", "/./", false, ""},
      {"/pub", "/pub/./sub", false, ""},
      {"/pub", ".", false, ""},
      {"/pub", "./", false, ""},
      {"/pub", "...", false, ""},
      {"/pub", "sub*", false, ""},
      {"/pub", "sub?", false, ""},
      {"/pub", "<sub>", false, ""},
      {"/pub", "s|b", false, ""},
      {"/pub", "\"sub\"", false, ""},
      {"/pub", "c:x", false, ""},
      {"/pub", "sub\xff", false, ""},
      {"/pub", std::string(3000, 's'), false, ""},
      {"/pub", std::string(kMaxCwdArgumentBytes + 1, 's'), false, ""},
      {"/pub", "", false, ""},
      // "%2e%2e" is an ordinary name: the folder of that name, nothing more.
      {"/pub", "%2e%2e", true, "/pub/%2e%2e"},
      {"/pub/sub", "%2e%2e", false, ""},
      {"/pub", "%2e%2e/%2e%2e", false, ""},
  });
}

// The backup view has no share level. "/" is its real root, and "../.." from "/a" is refused
// instead of being clamped at the root. "%2e%2e" fails because no such folder exists there.
TEST_F(VfsTree, BackupViewCwd) {
  RunCwdCases(backup_view_, {
      {"/", "a", true, "/a"},
      {"/", "/a/b", true, "/a/b"},
      {"/", "/a/b/", true, "/a/b"},
      {"/", "a/b", true, "/a/b"},
      {"/a", "b", true, "/a/b"},
      {"/a", "\\a\\b", true, "/a/b"},
      {"/a/b", "..", true, "/a"},
      {"/a/b", "/", true, "/"},
      {"/", "top.txt", false, ""},
      {"/", "nothing", false, ""},
      {"/a", "../..", false, ""},
      {"/a", "../../outside", false, ""},
      {"/a", "/../outside", false, ""},
      {"/a", "/a/../..", false, ""},
      {"/a", "\\..\\..\\", false, ""},
      {"/a", "b/../..", false, ""},
      {"/a", "//a", false, ""},
      {"/a", ".", false, ""},
      {"/a", "...", false, ""},
      {"/a", "b*", false, ""},
      {"/a", "b\xc0\xaf", false, ""},  // overlong "/" in UTF-8
      {"/a", "%2e%2e", false, ""},
  });
}

struct FileCase {
  std::string from;
  std::string arg;
  ReadRule rule;
  // An empty string here means the resolution must be refused.
  std::string real;  // relative to the base; empty: refused
};

// A ".." or "." component is refused in any position, even where it would cancel out.
// "/pub//file.txt" is accepted here although PathCheck refuses a doubled slash. The "link_out"
// path resolves as text; opening it is refused later. A list-only share answers a size query but
// not a download, and "priv" answers neither at level 0.
TEST_F(VfsTree, ShareViewResolveFile) {
  const ReadRule kDl = ReadRule::kDownload;
  const ReadRule kSz = ReadRule::kSizeQuery;
  const std::vector<FileCase> cases = {
      {"/", "/pub/file.txt", kDl, "share/file.txt"},
      {"/", "/PUB/file.txt", kDl, "share/file.txt"},  // downloads ignore case
      {"/pub", "file.txt", kDl, "share/file.txt"},
      {"/pub/sub", "inner.txt", kDl, "share/sub/inner.txt"},
      {"/pub", "sub/inner.txt", kDl, "share/sub/inner.txt"},
      {"/pub", "./file.txt", kDl, "share/file.txt"},
      {"/pub", "\\pub\\sub\\inner.txt", kDl, "share/sub/inner.txt"},
      {"/pub", ".hidden", kDl, "share/.hidden"},
      {"/pub", "link_out/secret.txt", kDl, "share/link_out/secret.txt"},
      {"/", "file.txt", kDl, ""},
      {"/", "/pub/", kDl, ""},
      {"/", "/file.txt", kDl, ""},
      {"/", "/list/f.txt", kDl, ""},  // list-only share
      {"/", "/list/f.txt", kSz, "listonly/f.txt"},
      {"/", "/priv/p.txt", kSz, ""},
      // Traversal spellings.
      {"/pub", "..", kDl, ""},
      {"/pub", ".", kDl, ""},
      {"/pub", "../outside/secret.txt", kDl, ""},
      {"/pub", "..\\outside\\secret.txt", kDl, ""},
      {"/pub", "/pub/../outside/secret.txt", kDl, ""},
      {"/pub", "/pub/sub/../../outside/secret.txt", kDl, ""},
      {"/pub", "sub/../../outside/secret.txt", kDl, ""},
      {"/pub", "/pub//file.txt", kDl, "share/file.txt"},  // stays inside
      {"/pub/sub", "../file.txt", kDl, ""},
      {"/pub", "%2e%2e", kDl, "share/%2e%2e"},  // a literal name
      {"/pub", "file\xff.txt", kDl, ""},
      {"/pub", "fi*le.txt", kDl, ""},
      {"/pub", "fi:le.txt", kDl, ""},
  };
  for (const FileCase& c : cases) {
    RealPath real;
    bool ok = ResolveFile(share_view_, c.from, c.arg, c.rule, &real);
    EXPECT_EQ(ok, !c.real.empty()) << "from " << c.from << " " << c.arg;
    // The real path is compared only when both the call and the case agree on success.
    if (ok && !c.real.empty()) {
      EXPECT_EQ(real.Full(), base_ + c.real) << c.arg;
    }
  }
}

// A higher level opens "priv", yet still does not make the list-only share downloadable.
TEST_F(VfsTree, ShareLevelsForReading) {
  RealPath real;
  VfsView high = share_view_;
  high.access_level = 5;
  EXPECT_TRUE(ResolveFile(high, "/", "/priv/p.txt", ReadRule::kDownload, &real));
  EXPECT_FALSE(ResolveFile(high, "/", "/list/f.txt", ReadRule::kDownload, &real));
}

// Resolution does not need the file to exist ("b/y.txt" resolves). Unlike the share view, this
// view refuses a doubled slash, and it refuses a name ending in "..".
TEST_F(VfsTree, BackupViewResolveFile) {
  const ReadRule kDl = ReadRule::kDownload;
  const std::vector<FileCase> cases = {
      {"/", "top.txt", kDl, "backup/top.txt"},
      {"/", "/top.txt", kDl, ""},  // an absolute path needs a folder part
      {"/", "/a/x.txt", kDl, "backup/a/x.txt"},
      {"/", "a/x.txt", kDl, "backup/a/x.txt"},
      {"/a", "x.txt", kDl, "backup/a/x.txt"},
      {"/a", "b/y.txt", kDl, "backup/a/b/y.txt"},
      {"/a", "../top.txt", kDl, ""},
      {"/a", "..\\top.txt", kDl, ""},
      {"/a", "/../outside/secret.txt", kDl, ""},
      {"/a", "/a/../../outside/secret.txt", kDl, ""},
      {"/a", "/a//x.txt", kDl, ""},
      {"/a", "..", kDl, ""},
      {"/a", "x..", kDl, ""},
      {"/a", "x\xff", kDl, ""},
  };
  for (const FileCase& c : cases) {
    RealPath real;
    bool ok = ResolveFile(backup_view_, c.from, c.arg, c.rule, &real);
    EXPECT_EQ(ok, !c.real.empty()) << "from " << c.from << " " << c.arg;
    if (ok && !c.real.empty()) {
      EXPECT_EQ(real.Full(), base_ + c.real) << c.arg;
    }
  }
}

struct ListCase {
  std::string from;
  std::string arg;
  bool ok;
  // True when the target is the list of share names, not a real folder; "real" is then unused.
  bool root;
  std::string real;  // relative to the base
};

// "/gone" resolves here and fails only when the folder is read. "-la" is taken as a path, not an
// option. Share names match exactly, as for CWD.
TEST_F(VfsTree, ShareViewListing) {
  const std::vector<ListCase> cases = {
      {"/", "", true, true, ""},
      {"/", "/", true, true, ""},
      {"/pub", "", true, false, "share/"},
      {"/pub/sub", "", true, false, "share/sub/"},
      {"/", "/pub", true, false, "share/"},
      {"/", "/pub/", true, false, "share/"},
      {"/", "/pub/sub/", true, false, "share/sub/"},
      {"/pub", "sub", true, false, "share/sub/"},
      {"/", "/list", true, false, "listonly/"},
      {"/", "/gone", true, false, "missing/"},  // fails later, when read
      {"/", "/PUB", false, false, ""},
      {"/", "/priv", false, false, ""},
      {"/", "/pub/nothing", false, false, ""},
      {"/pub", "-la", false, false, ""},  // a path, not an option
      {"/pub", ".", false, false, ""},
      {"/pub", "..", false, false, ""},
      {"/pub", "../", false, false, ""},
      {"/pub", "/pub/..", false, false, ""},
      {"/pub", "\\pub\\..", false, false, ""},
      {"/pub", "/pub/../outside", false, false, ""},
      {"/pub", "//pub", false, false, ""},
      {"/pub", "sub\xff", false, false, ""},
  };
  for (const ListCase& c : cases) {
    ListTarget target;
    bool ok = ResolveListing(share_view_, c.from, c.arg, &target);
    EXPECT_EQ(ok, c.ok) << "from " << c.from << " LIST " << c.arg;
    // The remaining fields are checked only when both the call and the case succeed.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(target.root, c.root) << c.arg;
    if (!c.root) {
      EXPECT_EQ(target.real_folder.Full(), base_ + c.real) << c.arg;
    }
  }
}

// In the backup view every listing names a real folder under the backup root, so the root flag is
// not checked here. Any climb above that root is refused.
TEST_F(VfsTree, BackupViewListing) {
  const std::vector<ListCase> cases = {
      {"/", "", true, false, "backup/"},
      {"/a", "", true, false, "backup/a/"},
      {"/", "/a/b/", true, false, "backup/a/b/"},
      {"/a", "b", true, false, "backup/a/b/"},
      {"/a", "..", false, false, ""},
      {"/a", "../..", false, false, ""},
      {"/a", "/..", false, false, ""},
      {"/a", "\\..\\..", false, false, ""},
  };
  for (const ListCase& c : cases) {
    ListTarget target;
    bool ok = ResolveListing(backup_view_, c.from, c.arg, &target);
    EXPECT_EQ(ok, c.ok) << "from " << c.from << " LIST " << c.arg;
    if (ok && c.ok) {
      EXPECT_EQ(target.real_folder.Full(), base_ + c.real) << c.arg;
    }
  }
}

// BackupPathOfName joins a single name to the directory and refuses a dot name, a slash, invalid
// UTF-8 or a share view. BackupUploadPath also takes absolute paths, but refuses "." components
// and a trailing "..".
TEST_F(VfsTree, BackupWritePaths) {
  RealPath real;
  EXPECT_TRUE(BackupPathOfName(backup_view_, "/a", "new.txt", &real));
  EXPECT_EQ(real.Full(), base_ + "backup/a/new.txt");
  EXPECT_TRUE(BackupPathOfName(backup_view_, "/", "new", &real));
  EXPECT_EQ(real.Full(), base_ + "backup/new");
  EXPECT_FALSE(BackupPathOfName(backup_view_, "/a", "..", &real));
  EXPECT_FALSE(BackupPathOfName(backup_view_, "/a", "../x", &real));
  EXPECT_FALSE(BackupPathOfName(backup_view_, "/a", "n\xff", &real));
  EXPECT_FALSE(BackupPathOfName(share_view_, "/pub", "new.txt", &real));

  EXPECT_TRUE(BackupUploadPath(backup_view_, "/a", "up.bin", &real));
  EXPECT_EQ(real.Full(), base_ + "backup/a/up.bin");
  EXPECT_TRUE(BackupUploadPath(backup_view_, "/a", "/a/b/up.bin", &real));
  EXPECT_EQ(real.Full(), base_ + "backup/a/b/up.bin");
  EXPECT_FALSE(BackupUploadPath(backup_view_, "/a", "/../outside/x", &real));
  EXPECT_FALSE(BackupUploadPath(backup_view_, "/a", "/a/./x", &real));
  EXPECT_FALSE(BackupUploadPath(backup_view_, "/", "/a/..", &real));
  EXPECT_FALSE(BackupUploadPath(share_view_, "/", "up.bin", &real));
}

// The backup view needs the folder to exist. In the share view the root, a list-only share and a
// share above the level are refused, and share names ignore case. On success the folder ends with
// a slash.
TEST_F(VfsTree, JointBaseFolders) {
  struct Case {
    bool backup;
    std::string dir;
    bool ok;
    std::string full;  // expected real folder
  } cases[] = {
      {true, "/", true, base_ + "backup/"},
      {true, "/a/b", true, base_ + "backup/a/b/"},
      {true, "/a/missing", false, ""},
      {true, "/a/../../outside", false, ""},
      {false, "/", false, ""},                        // the share view's root
      {false, "/PUB/sub", true, base_ + "share/sub/"},  // share names ignore case
      {false, "/pub/link_in", true, base_ + "share/link_in/"},
      {false, "/pub/link_out", false, ""},            // a link leading out
      {false, "/list", false, ""},                    // visible, not downloadable
      {false, "/priv", false, ""},                    // above the session's level
      {false, "/pub/sub/../../outside", false, ""},
  };
  for (const Case& c : cases) {
    RealPath base;
    EXPECT_EQ(ResolveJointBase(c.backup ? backup_view_ : share_view_, c.dir, &base), c.ok) << c.dir;
    if (c.ok) {
      EXPECT_EQ(base.Full(), c.full) << c.dir;
    }
  }
  // The long directory comes to 1103 bytes and is refused, even though it only extends the
  // existing folder "/a".
  std::string long_dir = "/a/" + std::string(1100, 'x');
  RealPath base;
  EXPECT_FALSE(ResolveJointBase(backup_view_, long_dir, &base));
}

TEST_F(VfsTree, FileOperations) {
  // Builds a rooted path from a root folder under the base, which always ends with a slash, and a
  // part relative to it.
  auto In = [&](const char* root, const char* relative) {
    return RealPath{base_ + root + "/", relative};
  };
  EXPECT_EQ(KindOf(In("share", "file.txt")), kKindFile);
  EXPECT_EQ(KindOf(In("share", "sub")), kKindFolder);
  // A link leading out of its root is reported as missing, not as a folder.
  EXPECT_EQ(KindOf(In("share", "link_out")), kKindNone);
  EXPECT_EQ(KindOf(In("share", "link_in")), kKindFolder);
  RealPath wide = In("share", "link_out/secret.txt");
  EXPECT_FALSE(OpenForReading(wide).valid());
  // The wide rule lets reading follow the link out, but opening that same path for appending is
  // still refused.
  wide.links = platform::LinkRule::kWide;
  EXPECT_TRUE(OpenForReading(wide).valid());
  EXPECT_FALSE(OpenForWriting(wide, platform::FileOpenMode::kAppend).valid());
  EXPECT_EQ(KindOf(In("share", "none")), kKindNone);
  // Invalid UTF-8 gives the bad-name kind, kept apart from a merely missing entry.
  EXPECT_EQ(KindOf(In("share", "\xff")), kKindBadName);
  EXPECT_TRUE(IsFolder(In("share", "sub")));
  EXPECT_TRUE(IsFolder(In("share", "sub/")));
  EXPECT_FALSE(IsFolder(In("share", "file.txt")));

  platform::FileStatus st;
  ASSERT_TRUE(SizeAndTimes(In("share", "file.txt"), &st));
  // The size is the four bytes written in SetUp; both times only need to be positive.
  EXPECT_EQ(st.size, 4);
  EXPECT_GT(st.change_time, 0);
  EXPECT_GT(st.birth_time, 0);

  EXPECT_TRUE(OpenForReading(In("share", "file.txt")).valid());
  EXPECT_FALSE(OpenForReading(In("share", "sub")).valid());
  EXPECT_FALSE(OpenForReading(In("share", "none")).valid());

  EXPECT_TRUE(MakeFolder(In("backup", "new")));
  // A second creation fails because the folder now exists.
  EXPECT_FALSE(MakeFolder(In("backup", "new")));
  // The path "/" with nothing after it falls under the two-byte rule and reports success without
  // touching the disk.
  EXPECT_TRUE(MakeFolder(RealPath{"/", ""}));  // two bytes or less count as done
  EXPECT_FALSE(MakeFolder(In("backup", "\xff")));
  // The refused name must leave nothing behind on disk.
  EXPECT_FALSE(fs::exists(base_ + "backup/\xff"));
  EXPECT_TRUE(RemoveFolder(In("backup", "new")));
  EXPECT_TRUE(RemoveFile(In("backup", "top.txt")));
  // A second removal fails because the file is already gone.
  EXPECT_FALSE(RemoveFile(In("backup", "top.txt")));
}

}  // namespace
}  // namespace orvel::vfs
