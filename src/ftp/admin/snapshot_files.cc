// Pruning the snapshot files of the configuration folder.
#include "ftp/admin/snapshot_files.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"

namespace orvel::ftp {
namespace {

// Requires at least one character between the head and the tail, so "Snap_.txt" (exactly 9
// characters) is rejected while "Snap_a.txt" matches.
bool IsSnapshotName(std::string_view name) {
  constexpr std::string_view kHead = "Snap_", kTail = ".txt";
  return name.size() > kHead.size() + kTail.size() && name.substr(0, kHead.size()) == kHead &&
         name.substr(name.size() - kTail.size()) == kTail;
}

}  // namespace

size_t KeepNewestSnapshots(const std::string& folder, size_t keep, std::string_view newest) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ReadFolder(folder, &entries)) return 0;
  std::vector<const platform::DirEntry*> snapshots;
  if (keep == 0) keep = 1;  // the newest one
  --keep;                   // places left for the older ones
  for (const platform::DirEntry& e : entries) {
    // Skipping the newest here keeps it out of the sort entirely, so ties on time or name can
    // never remove it; the decrement above already reserved its place.
    if (e.name == newest) continue;
    if (!e.link && e.status.kind == platform::EntryKind::kFile && IsSnapshotName(e.name)) {
      snapshots.push_back(&e);
    }
  }
  if (snapshots.size() <= keep) return 0;
  std::sort(snapshots.begin(), snapshots.end(), [](const auto* a, const auto* b) {
    if (a->status.change_time != b->status.change_time) {
      return a->status.change_time < b->status.change_time;
    }
    return a->name < b->name;
  });
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  size_t removed = 0;
  // With keep 4 (3 after the decrement) and 5 older candidates, indexes 0 and 1 are removed, the
  // oldest two; a failed removal is simply not counted.
  for (size_t i = 0; i + keep < snapshots.size(); ++i) {
    if (platform::RemoveFile(prefix + snapshots[i]->name)) ++removed;
  }
  return removed;
}

}  // namespace orvel::ftp
