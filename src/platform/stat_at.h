// Status of a name relative to an open folder descriptor, shared by the
// folder reader and the confined path walk. Platform use only.
#ifndef ORVEL_PLATFORM_STAT_AT_H_
#define ORVEL_PLATFORM_STAT_AT_H_

#include "platform/dir.h"

namespace orvel::platform {

// Status of `name` relative to `dir_fd` (AT_FDCWD for a whole path). With
// `follow` false a link reports itself, and `is_link` (when given) says so.
bool StatAt(int dir_fd, const char* name, bool follow, FileStatus* out, bool* is_link = nullptr);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_STAT_AT_H_
