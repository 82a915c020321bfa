// WL_Log: a plain-text log file written through one in-memory buffer that
// goes to disk in whole pieces (on a full buffer, on the timed flush, at
// close). When the file cannot be written the buffer is dropped before it
// overflows, so a log never blocks its writers or grows without bound.
#ifndef ORVEL_CORE_LOG_H_
#define ORVEL_CORE_LOG_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/lock.h"
#include "core/log_time.h"

namespace orvel {

// Thread-safe: every operation takes the log's lock, which is held for the
// copy of a line and for the whole of a flush.
class WL_Log {
 public:
  static constexpr size_t kMinCapacity = 512 * 1024;
  static constexpr size_t kMaxCapacity = 10 * 1024 * 1024;
  // Longest text accepted with kLimit.
  static constexpr size_t kLineLimit = 18000;
  // Room kept free beside a text for its prefix and line end; a write that
  // would cut into it flushes first.
  static constexpr size_t kWriteReserve = 2176;
  // A buffer that cannot be written is dropped once it is this close to full.
  static constexpr size_t kLossMargin = 0x4800;
  static constexpr int64_t kDefaultFlushInterval = 480;

  // Write flags.
  static constexpr int kWithTime = 1;  // begin with the local time prefix
  static constexpr int kLineEnd = 2;   // append "\r\n"
  static constexpr int kLimit = 4;     // refuse texts over kLineLimit bytes

  WL_Log() = default;
  virtual ~WL_Log();
  WL_Log(const WL_Log&) = delete;
  WL_Log& operator=(const WL_Log&) = delete;

  // Closes what was open (flushing it), then opens `path` with a buffer of
  // `capacity` bytes clamped to 512 KB..10 MB that starts with "\r\n\r\n".
  // The file itself is first touched by a flush. False when the buffer
  // cannot be allocated.
  bool Open(const std::string& path, size_t capacity);

  // Adds `text` to the buffer. Refused (false) when the log is closed, the
  // text is empty, it is longer than kLineLimit with kLimit, or it does not
  // fit even after a flush. In debug mode every write is flushed at once.
  bool Write(std::string_view text, int flags = kWithTime);
  // Formats like printf, then writes as above.
  bool Printf(int flags, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Appends the buffer to the file and empties it. When the file cannot be
  // written the buffer is kept, unless it is within kLossMargin of full:
  // then its lines are dropped. False when something could not be written.
  bool Flush();
  // Flushes when the buffer is at least two thirds full or the flush
  // interval has passed since the last flush.
  void TimedFlush();
  // Truncates the file to zero length (the buffer is kept).
  bool Clear();
  // The file's size in whole megabytes (0 when it does not exist).
  int64_t SizeMb() const;
  // Flushes and frees the buffer; later writes are refused until Open().
  void Close();

  void SetDebug(bool on) { debug_.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool debug() const { return debug_.load(std::memory_order_relaxed) != 0; }
  // Seconds between timed flushes; values below 1 are ignored.
  void SetFlushInterval(int64_t seconds);
  int64_t flush_interval() const { return flush_interval_.load(std::memory_order_relaxed); }

  bool is_open() const { return open_.load(std::memory_order_acquire) != 0; }
  size_t capacity() const;
  // Bytes waiting in the buffer.
  size_t fill() const;
  std::string path() const;

 private:
  bool FlushLocked();

  mutable WL_Lock lock_;
  std::atomic<uint8_t> open_{0};
  std::atomic<uint8_t> debug_{0};
  std::atomic<int64_t> flush_interval_{kDefaultFlushInterval};
  // Guarded by lock_:
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  int64_t last_flush_ = 0;
  LogTimeText time_text_;
  std::string path_;
};

}  // namespace orvel

#endif  // ORVEL_CORE_LOG_H_
