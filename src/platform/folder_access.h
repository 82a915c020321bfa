// Folder access checks that the configuration readers need beyond file.h:
// whether the process may list and enter a folder.
#ifndef ORVEL_PLATFORM_FOLDER_ACCESS_H_
#define ORVEL_PLATFORM_FOLDER_ACCESS_H_

#include <string>

namespace orvel::platform {

// The path names a folder that the process may read and enter.
bool IsReadableDirectory(const std::string& path);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FOLDER_ACCESS_H_
