// The extension rule, the level table of types and the list of video
// extensions.
#include "http/mime.h"

#include "config/text_util.h"

namespace orvel::http {
namespace {

// A row applies only when the configured level is at least `level`.
struct MimeRow {
  int level;
  std::string_view extension;
  std::string_view type;
};

// Rows are tried in this order; the first that the level allows and whose
// extension matches gives the type.
constexpr MimeRow kMimeRows[] = {
    {1, "md", "text/plain"},
    {1, "txt", "text/plain"},
    {2, "png", "image/png"},
    {2, "jpg", "image/jpeg"},
    {2, "jpeg", "image/jpeg"},
    {2, "bmp", "image/bmp"},
    {2, "webp", "image/webp"},
    {3, "pdf", "application/pdf"},
    {4, "html", "text/html"},
    {4, "htm", "text/html"},
    {4, "ppt", "application/vnd.ms-powerpoint"},
    {4, "doc", "application/msword"},
    {4, "ics", "text/calendar"},
    {4, "xls", "application/vnd.ms-excel"},
    {4, "xml", "text/xml"},
    {4, "wps", "application/kswps"},
    {4, "dps", "application/ksdps"},
    {5, "weba", "audio/webm"},
    {5, "webm", "video/webm"},
    {5, "mpeg", "video/mpeg"},
    {5, "flac", "audio/flac"},
    {5, "mp3", "audio/mpeg"},
    {5, "mp4", "video/mp4"},
    {5, "aac", "audio/aac"},
    {5, "oga", "audio/ogg"},
    {5, "ogv", "video/ogg"},
    {5, "3gp", "video/3gpp"},
    {5, "wav", "audio/wav"},
    {5, "avi", "video/x-msvideo"},
};

// Each entry is 2 to 5 characters long, within the 2 to 6 that IsVideoPath lets through to this
// list.
constexpr std::string_view kVideoExtensions[] = {
    "ts",   "wm",   "rm",   "avi",  "avc",  "mkv",  "mp4",  "mpg",  "mtv",
    "vob",  "mod",  "264",  "265",  "wmv",  "3gp",  "h264", "x264", "h265",
    "x265", "rmvb", "hevc", "mpeg", "webm", "3gpp", "divx", "mk3d", "mpeg4",
};

// Explicit ASCII ranges keep the test independent of locale; "-", "%" and "/" all fail it.
bool IsExtensionChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string FileExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t separator = path.find_last_of("/\\");
  // A separator after the last dot means that dot lies in a folder name: in "/srv/a.d/noext" the
  // dot is at 6 and the "/" at 8, so there is no extension.
  if (separator != std::string_view::npos && separator > dot) return {};
  std::string_view extension = path.substr(dot + 1);
  // A trailing dot, as in "x.", leaves nothing, which counts as no extension.
  if (extension.empty() || extension.size() > kMaxExtensionChars) return {};
  for (char c : extension) {
    if (!IsExtensionChar(c)) return {};
  }
  return std::string(extension);
}

int ClampMimeLevel(int configured) {
  if (configured < 0) return 0;
  return configured > kMaxMimeLevel ? kMaxMimeLevel : configured;
}

// Levels above 5 allow every row, so 7 and 10 give the same results as 5.
std::string_view MimeTypeFor(std::string_view extension, int level) {
  if (extension.empty()) return {};
  for (const MimeRow& row : kMimeRows) {
    // The scan stops at the first row that both the level allows and the extension matches; "pdf"
    // at level 2 fails its level-3 row and finds nothing else, so it returns empty. Since every
    // row needs level 1 or more, level 0 or below returns empty.
    if (level >= row.level && EqualsIgnoreCase(extension, row.extension)) return row.type;
  }
  return {};
}

bool IsVideoPath(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = path.substr(dot + 1);
  // The length check rejects most names before the list is scanned.
  if (extension.size() < 2 || extension.size() > 6) return false;
  if (extension.find_first_of("/\\") != std::string_view::npos) return false;
  for (std::string_view video : kVideoExtensions) {
    if (EqualsIgnoreCase(extension, video)) return true;
  }
  return false;
}

}  // namespace orvel::http
