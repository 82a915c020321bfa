// Which file a name or an open descriptor is, and as of when: the identity
// (device and inode) with the size and the last-write time, so a file kept
// open between uses can be checked against what its name holds now.
#ifndef ORVEL_PLATFORM_FILE_IDENTITY_H_
#define ORVEL_PLATFORM_FILE_IDENTITY_H_

#include <cstdint>
#include <string>

#include "platform/file_handle.h"

namespace orvel::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified_ns = 0;  // last write, nanoseconds since 1970

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); false when
// there is none or it is no regular file.
bool PathIdentity(const std::string& path, FileIdentity* out);

// The identity of the open file.
bool HandleIdentity(const FileHandle& file, FileIdentity* out);

// A second descriptor of the same open file (it shares the file position:
// both users read at offsets). Invalid when the system has none to give.
FileHandle DuplicateHandle(const FileHandle& file);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FILE_IDENTITY_H_
