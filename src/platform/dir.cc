// Folder enumeration and file status on POSIX (statx for the birth time).
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/stat_at.h"

namespace orvel::platform {

// Queries `name` relative to `dir_fd` (AT_FDCWD for the working directory); `follow` decides
// whether a final symbolic link is resolved. On failure it returns false and leaves `out` and
// `is_link` unwritten.
bool StatAt(int dir_fd, const char* name, bool follow, FileStatus* out, bool* is_link) {
  struct statx stx;
  std::memset(&stx, 0, sizeof(stx));
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  if (is_link != nullptr) *is_link = S_ISLNK(stx.stx_mode);
  if (S_ISDIR(stx.stx_mode)) {
    out->kind = EntryKind::kFolder;
  } else if (S_ISREG(stx.stx_mode)) {
    out->kind = EntryKind::kFile;
  } else {
    out->kind = EntryKind::kOther;
  }
  // Only regular files report a size; folders and other kinds get 0.
  out->size = out->kind == EntryKind::kFile ? static_cast<int64_t>(stx.stx_size) : 0;
  out->change_time = stx.stx_mtime.tv_sec;
  // The birth time is used only when the kernel says it filled it in; file systems without one
  // report the mtime instead.
  out->birth_time = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  return true;
}

bool StatPath(const std::string& path, FileStatus* out) {
  if (path.empty()) return false;
  return StatAt(AT_FDCWD, path.c_str(), true, out);
}

bool ReadFolder(const std::string& path, std::vector<DirEntry>* out) {
  out->clear();
  if (path.empty()) return false;
  // O_DIRECTORY makes the open fail for a path that is not a folder, for example a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the DIR takes over `fd`; on failure it stays ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    const char* name = ent->d_name;
    // Skips exactly "." and ".."; other dot names such as ".dot" are kept and marked hidden below.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    // Links are followed, so a dangling link or an entry removed meanwhile fails here and gets the
    // default status: kOther, size and times 0.
    if (!StatAt(::dirfd(dir), name, true, &entry.status)) entry.status = FileStatus{};
    // The type from readdir saves a second query. Only when the file system reports DT_UNKNOWN is
    // a non-following query made; if that also fails, `link` stays false.
    if (ent->d_type != DT_UNKNOWN) {
      entry.link = ent->d_type == DT_LNK;
    } else {
      FileStatus own;
      StatAt(::dirfd(dir), name, false, &own, &entry.link);
    }
    out->push_back(std::move(entry));
  }
  ::closedir(dir);  // closes fd too
  return true;
}

bool MakeFolder(const std::string& path) {
  return !path.empty() && ::mkdir(path.c_str(), 0755) == 0;
}

bool RemoveFolder(const std::string& path) {
  return !path.empty() && ::rmdir(path.c_str()) == 0;
}

// access() checks with the real user and group IDs, not the effective ones.
bool IsAccessible(const std::string& path, bool write) {
  return !path.empty() && ::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0;
}

}  // namespace orvel::platform
