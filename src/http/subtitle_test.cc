// Tests of the subtitle search on a real folder: the order of the fixed
// names, the size windows, the folder search, and that a linked folder
// cannot lead the search out of the share.
#include "http/subtitle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_temp_dir.h"
#include "http/mime.h"

namespace orvel::http {
namespace {

namespace fs = std::filesystem;

// Builds real folder trees in temporary folders and runs FindSubtitle on them. MakeTree creates
// files of exact sizes and folders (size -1) from TreeEntry lists, and the video is added after
// each case's files. The main table checks which relative path is found, its root and extension,
// and whether SubtitleAttachable accepts it. Two further tests cover videos that are refused, and
// links that point outside the share.
struct TreeEntry {
  std::string relative;
  int64_t size;  // -1: a folder
};

void MakeTree(const std::string& root, const std::vector<TreeEntry>& files) {
  for (const TreeEntry& f : files) {
    fs::path p = fs::path(root) / f.relative;
    fs::create_directories(p.parent_path());
    if (f.size < 0) {
      fs::create_directories(p);
      continue;
    }
    // One byte is written, then the file is resized to the wanted size, so sizes up to 67108865
    // need no data written out.
    std::ofstream(p).put('x');
    fs::resize_file(p, static_cast<uintmax_t>(f.size));
  }
}

TEST(Subtitle, SearchOrderAndSizeWindows) {
  struct Case {
    const char* name;
    std::string video;
    std::vector<TreeEntry> files;
    bool multi;
    std::string found;  // relative path, empty for none
    bool attachable;
  };
  // The size cases probe each window edge. 1024 bytes misses the fixed window (1025 and up) but
  // fits the folder search. 67108864 misses the fixed maximum but fits the folder maximum.
  // 67108865 fits neither.
  const std::vector<Case> cases = {
      {"srt too small, ass in Subs wins",
       "v/movie.mkv",
       {{"v/movie.srt", 500}, {"v/Subs/movie.ass", 2000}},
       false,
       "v/Subs/movie.ass",
       true},
      {"srt before ass beside the video",
       "v/movie.mkv",
       {{"v/movie.ass", 3000}, {"v/movie.srt", 3000}},
       false,
       "v/movie.srt",
       true},
      {"beside before Subs",
       "v/movie.mkv",
       {{"v/Subs/movie.srt", 3000}, {"v/movie.ssa", 3000}},
       false,
       "v/movie.ssa",
       true},
      {"1024 bytes: passed over by the fixed names",
       "v/movie.mkv",
       {{"v/movie.srt", 1024}},
       false,
       "",
       false},
      {"1024 bytes: found by the folder search, then not attachable",
       "v/movie.mkv",
       {{"v/movie.srt", 1024}},
       true,
       "v/movie.srt",
       false},
      {"fixed maximum is one below the folder-search maximum",
       "v/movie.mkv",
       {{"v/movie.srt", 67108864}},
       true,
       "v/movie.srt",
       true},
      {"too large for both", "v/movie.mkv", {{"v/movie.srt", 67108865}}, true, "", false},
      {"Movie.en.srt only through the folder search",
       "v/Movie.mkv",
       {{"v/Movie.en.srt", 5000}},
       false,
       "",
       false},
      {"Movie.en.srt with the folder search",
       "v/Movie.mkv",
       {{"v/Movie.en.srt", 5000}},
       true,
       "v/Movie.en.srt",
       true},
      {"folder search: prefix is byte-exact",
       "v/Movie.mkv",
       {{"v/movie.en.srt", 5000}},
       true,
       "",
       false},
      {"folder search skips folders and other extensions",
       "v/Movie.mkv",
       {{"v/Movie.x.srt", -1}, {"v/Movie.en.sub", 5000}, {"v/Movie.en.srtx", 5000}},
       true,
       "",
       false},
      {"folder search passes over hidden entries",
       "v/.clip.mkv",
       {{"v/.clip.en.srt", 5000}},
       true,
       "",
       false},
      {"a hidden video still finds its fixed name",
       "v/.clip.mkv",
       {{"v/.clip.en.srt", 5000}, {"v/.clip.srt", 5000}},
       true,
       "v/.clip.srt",
       true},
      {"a folder named like a subtitle is not one",
       "v/Movie.mkv",
       {{"v/Movie.srt", -1}},
       true,
       "",
       false},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's files from reaching the next.
    testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    MakeTree(dir.path(), c.files);
    // The video gets 10 bytes, and it is made after the subtitles, so a case's entries never
    // replace it.
    MakeTree(dir.path(), {{c.video, 10}});
    platform::RootedPath video{dir.path(), c.video};
    SubtitleFile found;
    bool ok = FindSubtitle(video, c.multi, &found);
    EXPECT_EQ(ok, !c.found.empty()) << c.name;
    if (!ok) continue;
    // The found path must keep the video's root, not a root reached through a link.
    EXPECT_EQ(found.path.root, dir.path()) << c.name;
    EXPECT_EQ(found.path.relative, c.found) << c.name;
    EXPECT_EQ(SubtitleAttachable(found), c.attachable) << c.name;
    // The stored extension must match what the mime.h rule takes from the found name, in the
    // name's own case.
    EXPECT_EQ(found.extension, FileExtension(c.found)) << c.name;
  }
}

TEST(Subtitle, OnlyVideosWithANamedStemAreSearched) {
  testing::TempDir dir;
  MakeTree(dir.path(), {{"notes.srt", 5000}, {".mkv", 5}, {".srt", 5000}, {"notes.txt", 5}});
  SubtitleFile found;
  // "notes.srt" would fit as a fixed name, so the false result comes from the video check alone.
  EXPECT_FALSE(FindSubtitle({dir.path(), "notes.txt"}, true, &found));
  // ".srt" exists as the fixed name an empty stem would ask for, but the dot at index 0 stops the
  // search first.
  EXPECT_FALSE(FindSubtitle({dir.path(), ".mkv"}, true, &found));
}

TEST(Subtitle, LinkedSubsFolderCannotLeadOutOfTheRoot) {
  testing::TempDir outside;
  testing::TempDir share;
  MakeTree(outside.path(), {{"movie.srt", 5000}, {"movie.en.srt", 5000}});
  MakeTree(share.path(), {{"movie.mkv", 10}});
  // "Subs" points into the outside folder, and "movie.fr.srt" is a link to a file there. Both
  // resolve out of the share.
  fs::create_directory_symlink(outside.path(), fs::path(share.path()) / "Subs");
  fs::create_symlink(fs::path(outside.path()) / "movie.en.srt",
                     fs::path(share.path()) / "movie.fr.srt");
  SubtitleFile found;
  // Under the confined rule, the stat through "Subs" and the listed link both escape. The fixed
  // names fail, and the folder search drops the escaping entry.
  EXPECT_FALSE(FindSubtitle({share.path(), "movie.mkv"}, true, &found));
  // The owner's wide-link choice lets reads follow links anywhere.
  ASSERT_TRUE(FindSubtitle({share.path(), "movie.mkv", platform::LinkRule::kWide}, false, &found));
  // With kWide, the fixed-name pass follows "Subs" and finds "movie.srt" outside the share. The
  // path stays relative to the share root.
  EXPECT_EQ(found.path.relative, "Subs/movie.srt");
}

}  // namespace
}  // namespace orvel::http
