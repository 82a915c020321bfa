// Folder access checks on POSIX.
#include "platform/folder_access.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvel::platform {

bool IsReadableDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace orvel::platform
