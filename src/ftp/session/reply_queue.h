// The replies of one FTP session that its control connection could not
// take at once: kept in order behind the part that went out, sent on when
// the connection has room again, and bounded, so that a client that never
// reads costs the server neither a waiting thread nor memory without end.
#ifndef ORVEL_FTP_SESSION_REPLY_QUEUE_H_
#define ORVEL_FTP_SESSION_REPLY_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lock.h"

namespace orvel::ftp {

// The control connection as the queue sees it: it takes what it can,
// without waiting.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Takes a leading part of `bytes`: the count taken (0 when there was no
  // room), or -1 when the connection failed. Sets `*wants_read` when it can
  // write again only after reading (a TLS connection in a renegotiation).
  // After a call that took less than everything, the next call must begin
  // with the bytes that were not taken (a TLS layer may have encrypted them
  // already and sends them from its own copy).
  virtual int64_t Take(std::string_view bytes, bool* wants_read) = 0;
};

// Thread-safe: replies come from the daemon thread and from the session's
// worker. The queue's lock is held while bytes go to the sink, so two
// replies never interleave and the sink (a TLS connection) is written by
// one thread at a time.
class ReplyQueue {
 public:
  // Most bytes that may wait. Far more than any client that reads its
  // replies ever leaves behind beside the socket buffers.
  static constexpr size_t kMaxBytes = 64 * 1024;

  enum class Result {
    kSent,      // everything is on the connection, nothing waits
    kQueued,    // a rest waits, and nothing waited before: the socket must be watched now
    kAppended,  // waits behind bytes that were already waiting
    kOverflow,  // more than kMaxBytes would wait: nothing is kept, the session must end
    kFailed,    // the connection failed: the session must end
  };

  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Sends `text` at once when nothing waits and the sink takes it, else
  // keeps what is left behind what waits. `now` in seconds.
  Result Send(std::string_view text, int64_t now, ReplySink& sink);

  // Sends what waits, as far as the sink takes it: kSent when nothing waits
  // any more, kQueued while some still waits, kFailed.
  Result Flush(int64_t now, ReplySink& sink);

  // Bytes wait (read without the lock, for the daemon's poll).
  bool Pending() const { return pending_.load(std::memory_order_acquire); }
  // The last attempt could go on only after a read: a writable socket will
  // not help.
  bool WaitsForRead() const { return waits_for_read_.load(std::memory_order_acquire); }
  // Bytes have waited, without one of them going out, for more than
  // `limit_seconds` up to `now`.
  bool Stalled(int64_t now, int64_t limit_seconds) const;
  size_t waiting_bytes() const;

  // Drops what waits (the session is over).
  void Clear();

 private:
  // Hands the waiting bytes to the sink once. Lock held.
  Result FlushLocked(int64_t now, ReplySink& sink);
  void SetPendingLocked();

  mutable WL_Lock lock_;
  // Guarded by lock_: the bytes not yet sent are bytes_[head_, end).
  std::string bytes_;
  size_t head_ = 0;
  int64_t last_progress_ = 0;  // seconds: when waiting began or bytes last went out
  std::atomic<bool> pending_{false};
  std::atomic<bool> waits_for_read_{false};
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_REPLY_QUEUE_H_
