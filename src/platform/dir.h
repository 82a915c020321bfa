// Folder enumeration and file status by path: the names of a folder with
// the kind, size and times of each entry (symbolic links followed), and the
// single-folder create and remove calls. Paths are UTF-8 POSIX paths; the
// caller checks them.
#ifndef ORVEL_PLATFORM_DIR_H_
#define ORVEL_PLATFORM_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::platform {

enum class EntryKind : uint8_t {
  kFolder,
  kFile,   // a regular file
  kOther,  // socket, pipe, device, or a link whose target is missing
};

// Status of one path (links followed).
struct FileStatus {
  EntryKind kind = EntryKind::kOther;
  int64_t size = 0;        // bytes; 0 for folders
  int64_t change_time = 0;  // last change (mtime), seconds since 1970
  int64_t birth_time = 0;   // creation (statx birth time), else the mtime
};

struct DirEntry {
  std::string name;
  FileStatus status;
  bool hidden = false;  // the name begins with "."
  bool link = false;    // a symbolic link (its status is the target's)
};

// Status of `path`; false when it does not exist or cannot be queried.
bool StatPath(const std::string& path, FileStatus* out);

// Reads folder `path` into `out` (cleared first) in the order the file
// system returns the names, without "." and "..". An entry whose status
// cannot be read is reported as kOther. False when the folder cannot be
// opened. Thread-safe (no shared state).
bool ReadFolder(const std::string& path, std::vector<DirEntry>* out);

// Creates one folder (mode 0755 before the umask).
bool MakeFolder(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);
// The path exists and may be opened for reading, or for reading and
// writing when `write` is set.
bool IsAccessible(const std::string& path, bool write);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_DIR_H_
