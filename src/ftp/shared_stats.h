// Server-wide FTP figures: per-family connection counters, bytes moved, disk
// and checksum failures, hash counts. Written by sessions and workers
// (atomics), read by the status replies.
#ifndef ORVEL_FTP_SHARED_STATS_H_
#define ORVEL_FTP_SHARED_STATS_H_

#include <atomic>
#include <cstdint>

#include "core/atomic64.h"

namespace orvel::ftp {

// Counters shown by status commands and used by XSEC.
struct FtpCounters {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> failed_logins{0};
  std::atomic<uint64_t> proof_logins{0};
  std::atomic<int64_t> last_accept_time{0};
  std::atomic<int64_t> last_session_end{0};
};

struct FtpStats {
  FtpCounters counters[2];  // IPv4, IPv6

  WL_Atomic64 bytes_downloaded;
  WL_Atomic64 bytes_uploaded;
  std::atomic<uint64_t> disk_read_failures{0};
  std::atomic<uint64_t> disk_write_failures{0};
  // Joint-transfer blocks whose checksum did not match.
  std::atomic<uint32_t> joint_checksum_errors{0};

  std::atomic<uint64_t> quick_hashes{0};
  std::atomic<uint64_t> full_hashes{0};
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SHARED_STATS_H_
