// Share lookup by virtual path.
#include "vfs/share_lookup.h"
#include "config/text_util.h"

namespace orvel::vfs {
namespace {


}  // namespace

bool IsRootDirectory(std::string_view dir) { return dir.empty() || dir == "/"; }

// Scans in table order, so where two share names differ only in case the earlier entry wins.
const Share* FindShareByName(const ShareTable& shares, std::string_view name) {
  for (const Share& share : shares.shares) {
    if (EqualsIgnoreCase(share.name, name)) return &share;
  }
  return nullptr;
}

// Leading slashes are stripped and the text up to the next "/" is the name, so "//Music/a" looks
// up "Music".
const Share* FindShareOfPath(const ShareTable& shares, std::string_view dir) {
  while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  size_t slash = dir.find('/');
  return FindShareByName(shares, dir.substr(0, slash));
}

}  // namespace orvel::vfs
