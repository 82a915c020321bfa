// Open files for transfers: an owning handle that reads, writes, seeks,
// sizes and truncates one open file, and that a socket can send from.
#ifndef ORVEL_PLATFORM_FILE_HANDLE_H_
#define ORVEL_PLATFORM_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::platform {

enum class FileOpenMode {
  kRead,             // existing file, read only
  kWriteTruncate,    // created when missing, emptied when present
  kWriteNoTruncate,  // created when missing, contents kept (resumed uploads seek first)
  kAppend,           // created when missing, every write goes to the end
};

// An open file; closes it when destroyed. Move-only.
//
// Thread safety: one thread uses a handle at a time; the owner may hand it
// to another thread between uses.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens `path`; an invalid handle (with last_error() set) on failure. A
  // folder cannot be opened. `create_mode` as for chmod, used when the
  // file is created.
  static FileHandle Open(const std::string& path, FileOpenMode mode, unsigned create_mode = 0644);

  // open(2) flags of `mode`, O_CLOEXEC included (the platform's own
  // opening paths).
  static int OpenFlags(FileOpenMode mode);
  // Takes ownership of an open descriptor (the platform's own opening paths).
  static FileHandle Adopt(int fd) { return FileHandle(fd); }

  bool valid() const { return fd_ >= 0; }
  // The descriptor, for the socket layer's SendFile; -1 when closed.
  int fd() const { return fd_; }
  // errno of the last failed call on this handle (0 when none failed).
  int last_error() const { return last_error_; }

  // Reads up to `len` bytes at the file position: the count read, 0 at
  // the end of the file, -1 on error.
  int64_t Read(void* buffer, size_t len);
  // Reads up to `len` bytes at `offset` without moving the file position.
  int64_t ReadAt(void* buffer, size_t len, int64_t offset);
  // Writes all of `data` at the file position (the end for kAppend): true
  // when all of it was written.
  bool Write(std::string_view data);
  // Moves the file position to `offset` from the start.
  bool Seek(int64_t offset);
  // Size in bytes, -1 on error.
  int64_t Size();
  // Cuts or extends the file to `length` bytes; the position stays.
  bool Truncate(int64_t length);
  // Flushes written data to the disk.
  bool Sync();
  // Sets the last-write time (seconds since 1970); the access time stays.
  bool SetModifiedTime(int64_t seconds);
  // Closes now; false when the close reported an error (data may be lost).
  bool Close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  // Record errno; the failure result of the bool and the count calls.
  bool Fail();
  int64_t FailCount();

  int fd_ = -1;
  int last_error_ = 0;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FILE_HANDLE_H_
