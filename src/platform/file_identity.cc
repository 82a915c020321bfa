// File identities from stat(2) and fstat(2); descriptors duplicated with
// F_DUPFD_CLOEXEC.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvel::platform {
namespace {

// Only regular files get an identity; for anything else `out` is left untouched and false comes
// back.
bool FromStat(const struct stat& st, FileIdentity* out) {
  if (!S_ISREG(st.st_mode)) return false;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  // The seconds are widened to 64 bits before scaling, so 2 s and 500 ns give 2000000500 without
  // overflow.
  out->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

bool PathIdentity(const std::string& path, FileIdentity* out) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && FromStat(st, out);
}

bool HandleIdentity(const FileHandle& file, FileIdentity* out) {
  struct stat st;
  return file.valid() && ::fstat(file.fd(), &st) == 0 && FromStat(st, out);
}

FileHandle DuplicateHandle(const FileHandle& file) {
  if (!file.valid()) return FileHandle();
  // The copy is close-on-exec, so programs launched later do not inherit it; a negative result
  // gives an invalid handle.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? FileHandle() : FileHandle::Adopt(fd);
}

}  // namespace orvel::platform
