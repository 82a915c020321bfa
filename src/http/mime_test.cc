// Tests of the extension rule, the MIME levels and the video test.
#include "http/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::http {
namespace {

TEST(Mime, ExtensionRule) {
  struct Case {
    std::string path;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {"/srv/a/movie.mp4", "mp4"},
      {"/srv/a/Report.PDF", "PDF"},         // case kept; comparisons ignore it
      {"/srv/a/x.123456789", "123456789"},  // nine characters still count
      {"/srv/a/x.1234567890", ""},          // ten do not
      {"/srv/a/x.tar-gz", ""},              // "-" is not allowed
      {"/srv/a/x.b%2f", ""},                // nor anything a URL could misread
      {"/srv/a/x.", ""},
      {"/srv/a/noext", ""},
      {"/srv/a.d/noext", ""},  // a dot in a folder is not an extension
      {"fx_1_2.a_b", "a_b"},
      {"/srv/a/arch.tar.gz", "gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
}

TEST(Mime, LevelDecidesWhichTypesApply) {
  struct Case {
    std::string extension;
    int level;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"txt", 1, "text/plain"}, {"jpg", 1, ""},  // served as application/octet-stream at level 1
      {"JPG", 2, "image/jpeg"}, {"jpeg", 2, "image/jpeg"},
      {"txt", 0, ""},  // level 0 gives no types at all
      {"pdf", 2, ""},           {"pdf", 3, "application/pdf"},
      {"htm", 4, "text/html"},  {"ppt", 4, "application/vnd.ms-powerpoint"},
      {"mp4", 4, ""},           {"mp4", 5, "video/mp4"},
      {"3gp", 5, "video/3gpp"}, {"avi", 10, "video/x-msvideo"},
      {"exe", 10, ""},          {"", 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypeFor(c.extension, c.level), c.type) << c.extension << " at " << c.level;
  }
  EXPECT_EQ(ClampMimeLevel(-3), 0);
  EXPECT_EQ(ClampMimeLevel(7), 7);
  EXPECT_EQ(ClampMimeLevel(11), 10);
}

TEST(Mime, VideoTest) {
  struct Case {
    std::string path;
    bool video;
  };
  const std::vector<Case> cases = {
      {"/v/movie.mkv", true},  {"/v/movie.MKV", true},     {"/v/clip.ts", true},
      {"/v/clip.mpeg4", true}, {"/v/clip.rmvb", true},     {"/v/movie.srt", false},
      {"/v/movie.m", false},   {"/v/movie.mpeg4x", false}, {"/v/movie", false},
      {"/v.mkv/movie", false},  // the last dot lies in a folder name
  };
  for (const Case& c : cases) EXPECT_EQ(IsVideoPath(c.path), c.video) << c.path;
}

}  // namespace
}  // namespace orvel::http
