// Share lookup by virtual path.
#include "ftp/share_lookup.h"

namespace orvel::ftp {
namespace {

// Folds only ASCII A to Z, so "Music" matches "MUSIC", while bytes outside ASCII must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsRootDirectory(std::string_view dir) { return dir.empty() || dir == "/"; }

// Returns the first share in table order whose name matches, or null.
const Share* FindShareByName(const ShareTable& shares, std::string_view name) {
  for (const Share& share : shares.shares) {
    if (EqualsNoCase(share.name, name)) return &share;
  }
  return nullptr;
}

// Strips all leading slashes and looks up the first path part: "//Music/a/b" looks up "Music",
// "Music" with no slash is used whole, and "/" looks up an empty name.
const Share* FindShareOfPath(const ShareTable& shares, std::string_view dir) {
  while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  size_t slash = dir.find('/');
  return FindShareByName(shares, dir.substr(0, slash));
}

}  // namespace orvel::ftp
