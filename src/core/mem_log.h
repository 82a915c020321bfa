// WL_MemLog: one FTP session's memory log. It gathers the session's lines
// in a 64 KB buffer and hands them to the main log in one piece, so the busy
// paths of a session stay off the main log's lock.
#ifndef ORVEL_CORE_MEM_LOG_H_
#define ORVEL_CORE_MEM_LOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/lock.h"
#include "core/log_time.h"

namespace orvel {

class WL_Log;

// Thread-safe. Lock order: a drain holds this log's lock while it writes to
// the target, so the target's lock is always taken second and never the
// other way round. Drains that find the lock taken by another thread skip:
// the writer holding it drains as needed.
class WL_MemLog {
 public:
  static constexpr size_t kBufferSize = 65536;
  // Texts of this many bytes or more are refused.
  static constexpr size_t kLineLimit = 18000;
  static constexpr size_t kMaxText = kBufferSize - 2048;
  // Room kept free beside a text; a write that would cut into it drains first.
  static constexpr size_t kWriteReserve = 1152;
  static constexpr int64_t kDrainSeconds = 480;
  // A timed drain needs at least this much waiting.
  static constexpr size_t kTimedDrainBytes = 512;
  // A drain with this much or less waiting does nothing.
  static constexpr size_t kDrainMinBytes = 10;

  WL_MemLog() = default;
  virtual ~WL_MemLog();
  WL_MemLog(const WL_MemLog&) = delete;
  WL_MemLog& operator=(const WL_MemLog&) = delete;

  // Allocates the buffer and ties it to `target` (not owned, must outlive
  // this object or the next Detach()). False when the buffer cannot be had.
  bool Attach(WL_Log* target);
  // Drains what is left and frees the buffer; the target is kept, so later
  // lines go straight to it.
  void Detach();

  // Adds the time prefix and `text` (which carries its own line end). With
  // no buffer the line goes straight to the target with prefix and limit.
  bool Write(std::string_view text);

  // Hands everything waiting (more than 10 bytes) to the target in one piece.
  void Drain();
  // Drains when kDrainSeconds have passed since the last drain and at least
  // kTimedDrainBytes are waiting.
  void TimedDrain();

  size_t fill() const;

 private:
  void DrainLocked();

  mutable WL_Lock lock_;
  // Guarded by lock_:
  WL_Log* target_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t fill_ = 0;
  int64_t last_drain_ = 0;
  LogTimeText time_text_;
};

}  // namespace orvel

#endif  // ORVEL_CORE_MEM_LOG_H_
