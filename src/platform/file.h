// Files and folders: the only place that opens, stats, writes and removes
// files by path. Paths are UTF-8 POSIX paths; callers check validity.
#ifndef ORVEL_PLATFORM_FILE_H_
#define ORVEL_PLATFORM_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::platform {

// Reads at most `max_bytes` of the file into `out`. False when it cannot be
// opened or is not a regular file; a FIFO or device is refused without
// blocking.
bool ReadFile(const std::string& path, std::string* out, size_t max_bytes = 64u << 20);

// Writes `data` whole to a temporary file beside `path`, then renames it over
// `path`, so a crash never leaves a half-written file. `mode` as for chmod.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

// Appends `data` to the file (created with `mode` when missing). Opened and
// closed in this call. `*written` (when given) gets the count of bytes that
// reached the file, which a failed append (a disk filling up) may leave
// between 0 and all of them.
bool AppendFile(const std::string& path, std::string_view data, unsigned mode = 0644,
                size_t* written = nullptr);

// Truncates the file to zero length, creating it if missing.
bool TruncateFile(const std::string& path);

bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
// The folder exists and the process may read, write and enter it.
bool IsAccessibleDirectory(const std::string& path);
// The folder exists and the process may list and enter it.
bool IsReadableDirectory(const std::string& path);
// The file exists and the process may read it.
bool IsReadableFile(const std::string& path);
// Size in bytes, -1 when it cannot be read.
int64_t FileSize(const std::string& path);
bool MakeDirectories(const std::string& path, unsigned mode = 0755);
bool RemoveFile(const std::string& path);

// The folder `path` with every link in it resolved, ending in "/"; empty
// when it cannot be resolved. Configured roots (shares, backup folders) go
// through this once, when they are loaded.
std::string ResolvedFolder(const std::string& path);

// Makes a named pipe (mode 0600); tests plant one where a file is expected.
bool MakeFifo(const std::string& path);

// Folder of the running executable, ending in "/"; empty when unknown.
std::string ExecutableDir();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FILE_H_
