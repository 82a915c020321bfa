// Quick and full file hashes.
#include "ftp/commands/file_hash.h"

#include <memory>
#include <new>

#include "core/digest.h"

namespace orvel::ftp {
namespace {

// Reads exactly `len` bytes at `offset` (several reads when the system
// hands out less); false on an error or the end of the file before that.
bool ReadExactly(platform::FileHandle& file, char* buffer, int64_t len, int64_t offset) {
  int64_t done = 0;
  while (done < len) {
    int64_t n = file.ReadAt(buffer + done, static_cast<size_t>(len - done), offset + done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

std::string FullHash(platform::FileHandle& file, int64_t size, char* buffer,
                     const std::function<bool()>& keep_going) {
  Hasher hasher(Hasher::Kind::kSha256);
  if (!hasher.ok()) return {};
  int64_t offset = 0;
  int blocks = 0;
  for (;;) {
    int64_t n = file.ReadAt(buffer, static_cast<size_t>(kHashBlockBytes), offset);
    if (n < 0) return {};
    if (n == 0) break;
    hasher.Update(buffer, static_cast<size_t>(n));
    offset += n;
    // More than was there at the start: the file grows while it is read.
    if (offset > size) return {};
    if (++blocks % kHashBlocksPerCheck == 0 && keep_going && !keep_going()) return {};
  }
  if (offset != size) return {};
  return hasher.FinishHex();
}

std::string QuickHash(platform::FileHandle& file, int64_t size, char* buffer) {
  Hasher hasher(Hasher::Kind::kSha256);
  if (!hasher.ok()) return {};
  const int64_t offsets[] = {0, size / 2 - kHashBlockBytes / 2, size - kHashBlockBytes};
  for (int64_t offset : offsets) {
    if (!ReadExactly(file, buffer, kHashBlockBytes, offset)) return {};
    hasher.Update(buffer, static_cast<size_t>(kHashBlockBytes));
  }
  return hasher.FinishHex();
}

}  // namespace

std::string HashOpenFile(platform::FileHandle& file, HashKind kind,
                         const std::function<bool()>& keep_going) {
  if (!file.valid()) return {};
  const int64_t size = file.Size();
  if (size < 0) return {};
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kHashBlockBytes]);
  if (!buffer) return {};
  std::string hex;
  if (kind == HashKind::kQuick && size > kQuickHashWholeLimit) {
    hex = QuickHash(file, size, buffer.get());
  } else {
    hex = FullHash(file, size, buffer.get(), kind == HashKind::kFull ? keep_going : nullptr);
  }
  // A file that changed its size while it was read has no hash.
  if (!hex.empty() && file.Size() != size) return {};
  return hex;
}

}  // namespace orvel::ftp
