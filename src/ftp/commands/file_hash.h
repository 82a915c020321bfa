// The file hashes of Q256 and F256: SHA-256 over a whole open file (full)
// or, for a file above 3 MiB, over its first, middle and last MiB (quick).
// Socket-free; the command side hands in what may stop a long hash.
#ifndef ORVEL_FTP_COMMANDS_FILE_HASH_H_
#define ORVEL_FTP_COMMANDS_FILE_HASH_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_handle.h"

namespace orvel::ftp {

inline constexpr int64_t kHashBlockBytes = 1024 * 1024;
inline constexpr int64_t kQuickHashWholeLimit = 0x300000;
// The full hash asks `keep_going` after this many blocks.
inline constexpr int kHashBlocksPerCheck = 16;

enum class HashKind { kQuick, kFull };

// The 64 lower-case hex digits of the hash of `file`, or empty when it
// failed: a read error, a short read, a file whose size changed while it
// was read, or `keep_going` returning false (asked after every 16 blocks of
// a full hash; a quick hash never asks). `keep_going` may be empty.
std::string HashOpenFile(platform::FileHandle& file, HashKind kind,
                         const std::function<bool()>& keep_going);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_FILE_HASH_H_
