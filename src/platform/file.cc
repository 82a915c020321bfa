// Files and folders on POSIX.
#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "platform/fault_injection.h"

namespace orvel::platform {
namespace {

// Each pass writes what is left and drops the part written. A short write, including a
// file_short_write fault's half, just loops, and EINTR is retried. `*written` is added to and
// never reset, so the caller must zero it; on failure it holds the bytes written before the error.
bool WriteAll(int fd, std::string_view data, size_t* written = nullptr) {
  while (!data.empty()) {
    ssize_t n = WriteChecked(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    if (written != nullptr) *written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// `out` is cleared first, so every failure leaves it empty.
bool ReadFile(const std::string& path, std::string* out, size_t max_bytes) {
  out->clear();
  if (int error = DueFaultPath(FaultPoint::kFileOpen, path.c_str()); error != 0) {
    errno = error;
    return false;
  }
  // O_NONBLOCK so that a FIFO put where a file is expected cannot hang the
  // open waiting for a writer; the type check below then refuses it. Reads
  // from a regular file ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  // The read stops at `max_bytes` even when the file is longer, and still reports success. For
  // example, a 100000-byte file asks for 65536 bytes, then 34464, then gets 0 at the end of the
  // file.
  while (out->size() < max_bytes) {
    size_t want = std::min(sizeof(buf), max_bytes - out->size());
    const int fault = DueFault(FaultPoint::kFileRead, fd);
    ssize_t n = fault == 0 ? ::read(fd, buf, want) : -1;
    if (n < 0) {
      // An injected read failure is never retried, even if errno happens to be EINTR. It always
      // ends the read.
      if (fault == 0 && errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // The process id in the temporary name keeps two processes saving the same path apart. The name
  // still contains path + ".tmp", which is what the fault rules match.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  if (DueFaultPath(FaultPoint::kFileOpen, tmp.c_str()) != 0) return false;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  bool ok = WriteAll(fd, data) && DueFault(FaultPoint::kFileSync, fd) == 0 && ::fsync(fd) == 0;
  // The close runs even after a failed write, so the descriptor is always released. A close error
  // also fails the save.
  ok = (::close(fd) == 0) && ok;
  // On any failure the temporary file is removed, so `path` keeps its old contents and no stray
  // file remains.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool AppendFile(const std::string& path, std::string_view data, unsigned mode, size_t* written) {
  // This zeroes `*written` because WriteAll only adds to it.
  if (written != nullptr) *written = 0;
  if (DueFaultPath(FaultPoint::kFileOpen, path.c_str()) != 0) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, written);
  return (::close(fd) == 0) && ok;
}

bool TruncateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAccessibleDirectory(const std::string& path) {
  // access checks the process's real user and group, not the effective ones.
  return IsDirectory(path) && ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

bool IsReadableDirectory(const std::string& path) {
  return IsDirectory(path) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

bool IsReadableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// This creates each prefix that ends at a "/", then the whole path. For "a/b/c" it makes "a",
// "a/b" and "a/b/c". The empty prefix of an absolute path is skipped. EEXIST is tolerated in case
// a folder appears between the check and mkdir. The last IsDirectory catches a prefix that exists
// as a plain file.
bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && !IsDirectory(cur)) {
      if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  return IsDirectory(path);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::string ResolvedFolder(const std::string& path) {
  if (path.empty()) return std::string();
  // With a null buffer, realpath allocates the result, which is freed with std::free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string folder(real);
  std::free(real);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink does not add a terminating null, so the string is built from the returned count.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  return p.substr(0, slash + 1);
}

}  // namespace orvel::platform
