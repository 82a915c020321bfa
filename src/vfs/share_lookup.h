// Finding the share that a virtual directory lies in: the first component of
// the path names the share, without regard to case.
#ifndef ORVEL_VFS_SHARE_LOOKUP_H_
#define ORVEL_VFS_SHARE_LOOKUP_H_

#include <string_view>

#include "config/shares.h"

namespace orvel::vfs {

// "/" (or empty) is the root list of shares.
bool IsRootDirectory(std::string_view dir);

// The share named by the first component of `dir`, or null.
const Share* FindShareOfPath(const ShareTable& shares, std::string_view dir);

// The share called `name` (any case), or null.
const Share* FindShareByName(const ShareTable& shares, std::string_view name);

}  // namespace orvel::vfs

#endif  // ORVEL_VFS_SHARE_LOOKUP_H_
