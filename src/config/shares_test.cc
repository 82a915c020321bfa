// Tests of the share load: accepted lines and their normal form, renaming of
// duplicate names, every rejection rule, limits and the push folder.
#include "config/shares.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>

#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

// The temp directory path is joined to names without a separator, so it ends in one; SetUp makes
// the music and photos folders and a plain file for the rules that need a real folder or a
// non-folder.
class SharesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    music_ = dir_.path() + "music";
    photos_ = dir_.path() + "photos";
    ASSERT_TRUE(std::filesystem::create_directory(music_));
    ASSERT_TRUE(std::filesystem::create_directory(photos_));
    file_ = dir_.path() + "plain.txt";
    std::ofstream(file_) << "x";
  }

  // Binary mode keeps "\r\n" exactly as written, and trunc lets each call in a test overwrite the
  // same myshare.txt.
  int Load(const std::string& body, ShareTable* t) {
    std::string path = dir_.path() + "myshare.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    return LoadShares(path, t);
  }

  testing::TempDir dir_;
  std::string music_, photos_, file_;
};

TEST_F(SharesTest, AcceptedLinesAndNormalForm) {
  ShareTable t;
  // The first line starts with ';' and is skipped. The Photos path is built with an extra "/",
  // which the loader collapses. The blanks around Music and after its path are trimmed, and the
  // doubled "//" collapses to the single trailing "/".
  std::string body = ";;donwload:upload*mapname*real_path;\r\n" + std::string("0:0*Photos*") +
                     dir_.path() + "/photos\r\n" + "5*  Music \t*   " + music_ + "//  \n" +
                     ";End \r\n";
  ASSERT_EQ(Load(body, &t), 2);
  EXPECT_EQ(t.shares[0].name, "Photos");
  EXPECT_EQ(t.shares[0].path, photos_ + "/");
  EXPECT_EQ(t.shares[1].name, "Music");
  EXPECT_EQ(t.shares[1].name_length, 5);
  EXPECT_EQ(t.shares[1].path, music_ + "/");
  EXPECT_EQ(t.shares[1].download_level, 5);
  // Only the first level number was given, so upload_level keeps its default of 0.
  EXPECT_EQ(t.shares[1].upload_level, 0);
  EXPECT_EQ(t.push_root, "");
}

TEST_F(SharesTest, ALinkedShareFolderIsResolvedOnce) {
  ShareTable t;
  std::error_code ec;
  // Symlink creation can fail where the platform or its permissions forbid it; the assert reports
  // that instead of a wrong load.
  std::filesystem::create_directory_symlink(music_, dir_.path() + "music_link", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(Load("0*Linked*" + dir_.path() + "music_link\n", &t), 1);
  EXPECT_EQ(t.shares[0].path, music_ + "/");
}

TEST_F(SharesTest, LevelsScan) {
  ShareTable t;
  // "-5" is below -2 and is stored as -1, while "3" is read as the upload level. "-2" is kept as
  // it is. " x" does not scan as a number, so share C is dropped and the count is 2.
  ASSERT_EQ(Load("-5:3:1*A*" + music_ + "\n-2*B*" + music_ + "\n x:1*C*" + music_ + "\n", &t), 2);
  EXPECT_EQ(t.shares[0].download_level, -1);  // below -2
  EXPECT_EQ(t.shares[0].upload_level, 3);
  EXPECT_EQ(t.shares[1].download_level, -2);
}

TEST_F(SharesTest, DuplicateNamesAreRenamed) {
  ShareTable t;
  // Names are compared without regard to case, so the second and third lines both clash with
  // "Music".
  ASSERT_EQ(Load("0*Music*" + music_ + "\n0*music*" + photos_ + "\n0*MUSIC*" + photos_ + "\n", &t),
            3);
  EXPECT_EQ(t.shares[0].name, "Music");
  std::smatch m1, m2;
  // The suffix is "__", the share count at that moment (1, then 2), "_", and the running rename
  // number in hex.
  ASSERT_TRUE(std::regex_match(t.shares[1].name, m1, std::regex("music__1_([0-9a-f]+)")))
      << t.shares[1].name;
  ASSERT_TRUE(std::regex_match(t.shares[2].name, m2, std::regex("MUSIC__2_([0-9a-f]+)")))
      << t.shares[2].name;
  unsigned first = std::stoul(m1[1], nullptr, 16);
  // The rename number starts at TickMs() % 1000 + 1, so the first suffix falls between 1 and 1000
  // and the next one is exactly one higher.
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 1000u);
  EXPECT_EQ(std::stoul(m2[1], nullptr, 16), first + 1);
}

TEST_F(SharesTest, RejectedLines) {
  const std::string rejected[] = {
      "#0*Commented*" + music_,
      ".0*Dotted*" + music_,
      "0*NoSecondStar " + music_,
      "x*BadLevels*" + music_,
      "0**" + music_,
      "0*Empty path*",
      "0*Relative*music",
      "0*Parent*" + music_ + "/../photos",
      "0*Backslash*" + dir_.path() + "mu\\sic",
      "0*Missing*" + dir_.path() + "nothing",
      "0*File*" + file_,
      "0*" + std::string(132, 'n') + "*" + music_,
      "0*" + std::string(256, 'n') + "*" + music_,
      "0*a:b*" + music_,
      "0*quote\"d*" + music_,
      "0*..*" + music_,
      "0*.*" + music_,
      "0*up/../x*" + music_,
      "0*../x*" + music_,
      "0*a//b*" + music_,
      "0*a/./b*" + music_,
      "0*win\\name*" + music_,
      "0*Wild?*" + music_,
  };
  // A fresh table for each line keeps each rejection separate; each line targets one rule.
  for (const std::string& line : rejected) {
    ShareTable t;
    EXPECT_EQ(Load(line + "\r\n", &t), 0) << line;
  }
  ShareTable t;
  // 131 characters is the longest accepted name, one below the 132 rejected above. The table is
  // reused here because every load clears it first.
  EXPECT_EQ(Load("0*" + std::string(131, 'n') + "*" + music_ + "\n", &t), 1);
  // A single "/" inside a name is allowed; only the sequences "../", "/..", "//" and "/./" are
  // refused.
  EXPECT_EQ(Load("0*nested/name*" + music_ + "\n", &t), 1);
}

TEST_F(SharesTest, LimitOf500) {
  std::string body;
  // Two lines past the limit check that loading stops at 500 instead of failing.
  for (int i = 0; i < 502; ++i) body += "0*share" + std::to_string(i) + "*" + music_ + "\n";
  ShareTable t;
  ASSERT_EQ(Load(body, &t), 500);
  EXPECT_EQ(t.shares.back().name, "share499");
}

TEST_F(SharesTest, PushFolderFromTheFirstMarkedShare) {
  ShareTable t;
  // Only the first share marked 8888 sets push_root, while later marked shares are still loaded.
  ASSERT_EQ(Load("0:0:8888*Push*" + photos_ + "\n0:0:8888*Push2*" + music_ + "\n", &t), 2);
  EXPECT_EQ(t.push_root, photos_ + "/");
}

TEST_F(SharesTest, LongLinesAreReadInPieces) {
  // A line longer than 2000 characters is cut; its tail is read as a line of
  // its own, which here is a valid share.
  std::string tail = "0*Tail*" + music_;
  // "#" plus 1999 characters fills one 2000-character piece exactly; that piece starts with '#'
  // and is skipped, and the next piece runs from the tail to "\n".
  std::string body = "#" + std::string(1999, 'c') + tail + "\n";
  ShareTable t;
  ASSERT_EQ(Load(body, &t), 1);
  EXPECT_EQ(t.shares[0].name, "Tail");
}

TEST_F(SharesTest, MissingFileAndNullTable) {
  ShareTable t;
  // The stale entries show that a missing file still clears the table, because an unreadable file
  // is parsed as empty text.
  t.shares.push_back(Share());
  t.push_root = "stale";
  EXPECT_EQ(LoadShares(dir_.path() + "none.txt", &t), 0);
  EXPECT_TRUE(t.shares.empty());
  EXPECT_EQ(t.push_root, "");
  // A null table returns -1 before any file is read.
  EXPECT_EQ(LoadShares(dir_.path() + "none.txt", nullptr), -1);
}

}  // namespace
}  // namespace orvel
