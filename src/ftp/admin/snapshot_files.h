// The snapshot files SNAP writes under config/: how many are kept, and the
// removal of the oldest beyond that, so a client repeating SNAP cannot fill
// the disk.
#ifndef ORVEL_FTP_ADMIN_SNAPSHOT_FILES_H_
#define ORVEL_FTP_ADMIN_SNAPSHOT_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel::ftp {

// Snapshot files kept in the configuration folder.
inline constexpr size_t kMaxSnapshotFiles = 32;

// Removes the oldest snapshot files ("Snap_*.txt", plain files only) of
// `folder` until at most `keep` remain: oldest by last-write time, then by
// name. The file named `newest` (the one just written) always stays, even
// among files of the same second. Other files are never touched. Returns
// the number removed.
size_t KeepNewestSnapshots(const std::string& folder, size_t keep, std::string_view newest);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_SNAPSHOT_FILES_H_
