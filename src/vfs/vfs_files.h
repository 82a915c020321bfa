// File-system operations of the FTP commands on rooted real paths: kind,
// status, opening for reading, folder creation and removal. Each refuses a
// path that may not go to the file system (invalid UTF-8, a zero byte, too
// long) and then reports failure without touching anything; every one stays
// beneath the path's root (links leading out answer as missing).
#ifndef ORVEL_VFS_VFS_FILES_H_
#define ORVEL_VFS_VFS_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/dir.h"
#include "platform/file_handle.h"

namespace orvel::vfs {

using RealPath = platform::RootedPath;

// Kind of a real path: 0 folder, 1 regular file, 255 neither or missing,
// 254 the path may not go to the file system.
inline constexpr int kKindFolder = 0;
inline constexpr int kKindFile = 1;
inline constexpr int kKindBadName = 254;
inline constexpr int kKindNone = 255;
int KindOf(const RealPath& path);

// The path names an existing folder that may be entered.
bool IsFolder(const RealPath& path);
// The path exists and may be opened for reading (or reading and writing).
bool IsAccessible(const RealPath& path, bool read_write);
// Size, last-change time and creation time (seconds since 1970).
bool SizeAndTimes(const RealPath& path, platform::FileStatus* out);
// Opens an existing regular file for reading; invalid when it cannot.
platform::FileHandle OpenForReading(const RealPath& path);
// Opens a file for writing (uploads), created when missing.
platform::FileHandle OpenForWriting(const RealPath& path, platform::FileOpenMode mode);
// The entries of a folder; links leading out of the root are left out.
bool ReadFolder(const RealPath& path, std::vector<platform::DirEntry>* out);
// Creates one folder; a path of two bytes or less counts as done.
bool MakeFolder(const RealPath& path);
bool RemoveFile(const RealPath& path);
bool RemoveFolder(const RealPath& path);
// Sets the last-change time of the entry itself.
bool SetChangeTime(const RealPath& path, int64_t seconds);
// Moves `from` to `to` beneath their common root; never replaces an
// existing entry.
bool Rename(const RealPath& from, const RealPath& to);
// Moves the file `from` over `to`, replacing a file there
// (platform::ReplaceFileBeneath).
bool ReplaceFile(const RealPath& from, const RealPath& to);
// Removes a folder with everything in it, never entering a link.
bool RemoveTree(const RealPath& path);
// Copies a file (platform::CopyFileBeneath).
platform::CopyOutcome CopyFile(const RealPath& from, const RealPath& to, size_t block_bytes);

}  // namespace orvel::vfs

#endif  // ORVEL_VFS_VFS_FILES_H_
