// File-system operations of the FTP commands on real paths: kind, status,
// opening for reading, folder creation and removal. Each refuses a path
// that may not go to the file system (invalid UTF-8, a zero byte, too long)
// and then reports failure without touching anything.
#ifndef ORVEL_FTP_VFS_FILES_H_
#define ORVEL_FTP_VFS_FILES_H_

#include <cstdint>
#include <string>

#include "platform/dir.h"
#include "platform/file_handle.h"

namespace orvel::ftp {

// Kind of a real path: 0 folder, 1 regular file, 255 neither or missing,
// 254 the path may not go to the file system.
inline constexpr int kKindFolder = 0;
inline constexpr int kKindFile = 1;
inline constexpr int kKindBadName = 254;
inline constexpr int kKindNone = 255;
int KindOf(const std::string& path);

// The path names an existing folder (links followed).
bool IsFolder(const std::string& path);
// The path exists and may be opened for reading (or reading and writing).
bool IsAccessible(const std::string& path, bool read_write);
// Size, last-change time and creation time (seconds since 1970).
bool SizeAndTimes(const std::string& path, platform::FileStatus* out);
// Opens an existing regular file for reading; invalid when it cannot.
platform::FileHandle OpenForReading(const std::string& path);
// Creates one folder; a path of two bytes or less counts as done.
bool MakeFolder(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_VFS_FILES_H_
