// Open files for transfers on POSIX descriptors (O_CLOEXEC, EINTR retried).
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fault_injection.h"

namespace orvel::platform {

FileHandle::~FileHandle() { Close(); }

// Setting `other` to -1 keeps its destructor from closing the descriptor that now belongs to this
// handle.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), last_error_(other.last_error_) {}

// The self-check keeps Close from closing the handle's own descriptor before it is taken back.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    last_error_ = other.last_error_;
  }
  return *this;
}

// kRead has no O_CREAT, so opening a missing file for reading fails with ENOENT instead of
// creating it.
int FileHandle::OpenFlags(FileOpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case FileOpenMode::kWriteTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case FileOpenMode::kWriteNoTruncate:
      flags |= O_WRONLY | O_CREAT;
      break;
    case FileOpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  return flags;
}

FileHandle FileHandle::Open(const std::string& path, FileOpenMode mode, unsigned create_mode) {
  const int flags = OpenFlags(mode);
  FileHandle file;
  // A due open fault returns an invalid handle carrying the rule's errno, without calling open.
  if (int error = DueFaultPath(FaultPoint::kFileOpen, path.c_str()); error != 0) {
    file.last_error_ = error;
    return file;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.last_error_ = errno;
    return file;
  }
  // Opening a folder read-only succeeds on POSIX; transfers want files only.
  struct stat st;
  int error = 0;
  // When fstat fails or the descriptor is a folder, the descriptor is closed here, so an invalid
  // handle never owns one.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) {
    file.last_error_ = error;
    ::close(fd);
    return file;
  }
  file.fd_ = fd;
  return file;
}

// Both helpers read errno, so they must be called straight after the failing call, before anything
// else can change errno.
bool FileHandle::Fail() {
  last_error_ = errno;
  return false;
}

int64_t FileHandle::FailCount() {
  last_error_ = errno;
  return -1;
}

int64_t FileHandle::Read(void* buffer, size_t len) {
  // The fault is checked once per call, before the loop. errno is set so that FailCount records
  // the rule's errno as last_error().
  if (int error = DueFault(FaultPoint::kFileRead, fd_); error != 0) {
    errno = error;
    return FailCount();
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer, len);
    if (n >= 0) return n;
    if (errno != EINTR) return FailCount();
  }
}

int64_t FileHandle::ReadAt(void* buffer, size_t len, int64_t offset) {
  if (int error = DueFault(FaultPoint::kFileRead, fd_); error != 0) {
    errno = error;
    return FailCount();
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, len, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return FailCount();
  }
}

// Short writes advance and loop. Under file_short_write, the first write puts half the data in the
// file. The loop's next write then fails with the rule's errno, leaving the file at half the size.
bool FileHandle::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = WriteChecked(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool FileHandle::Seek(int64_t offset) {
  // A negative offset is refused with EINVAL before any system call.
  if (offset < 0) {
    last_error_ = EINVAL;
    return false;
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Fail();
  return true;
}

int64_t FileHandle::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return FailCount();
  return static_cast<int64_t>(st.st_size);
}

bool FileHandle::Truncate(int64_t length) {
  if (length < 0) {
    last_error_ = EINVAL;
    return false;
  }
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR) return Fail();
  }
}

bool FileHandle::Sync() {
  if (int error = DueFault(FaultPoint::kFileSync, fd_); error != 0) {
    errno = error;
    return Fail();
  }
  if (::fsync(fd_) != 0) return Fail();
  return true;
}

bool FileHandle::SetModifiedTime(int64_t seconds) {
  // With UTIME_OMIT in tv_nsec, the access time is left as it is and its tv_sec is ignored.
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return Fail();
  return true;
}

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  // `fd_` is cleared before the close, so the handle is invalid even when the close fails. A
  // second Close returns true.
  int fd = std::exchange(fd_, -1);
  // close() is not retried on EINTR: Linux has released the descriptor.
  if (::close(fd) != 0 && errno != EINTR) return Fail();
  return true;
}

}  // namespace orvel::platform
