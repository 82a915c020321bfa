// The per-session reply queue.
#include "ftp/session/reply_queue.h"

namespace orvel::ftp {

ReplyQueue::Result ReplyQueue::Send(std::string_view text, int64_t now, ReplySink& sink) {
  WL_LockGuard hold(lock_);
  if (head_ < bytes_.size()) {
    // Behind what waits, never ahead of it; the socket is watched already.
    if (bytes_.size() - head_ + text.size() > kMaxBytes) {
      bytes_.clear();
      head_ = 0;
      SetPendingLocked();
      return Result::kOverflow;
    }
    bytes_.append(text);
    return Result::kAppended;
  }
  bool wants_read = false;
  int64_t taken = text.empty() ? 0 : sink.Take(text, &wants_read);
  if (taken < 0) return Result::kFailed;
  size_t done = static_cast<size_t>(taken);
  if (done >= text.size()) return Result::kSent;
  if (text.size() - done > kMaxBytes) return Result::kOverflow;
  bytes_.assign(text.substr(done));
  head_ = 0;
  last_progress_ = now;
  waits_for_read_.store(wants_read, std::memory_order_release);
  SetPendingLocked();
  return Result::kQueued;
}

ReplyQueue::Result ReplyQueue::Flush(int64_t now, ReplySink& sink) {
  WL_LockGuard hold(lock_);
  return FlushLocked(now, sink);
}

ReplyQueue::Result ReplyQueue::FlushLocked(int64_t now, ReplySink& sink) {
  if (head_ >= bytes_.size()) return Result::kSent;
  bool wants_read = false;
  int64_t taken = sink.Take(std::string_view(bytes_).substr(head_), &wants_read);
  if (taken < 0) return Result::kFailed;
  waits_for_read_.store(wants_read, std::memory_order_release);
  if (taken > 0) {
    head_ += static_cast<size_t>(taken);
    last_progress_ = now;
  }
  if (head_ >= bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= bytes_.size() / 2) {
    // What went out is dropped once it is the larger part; the rest moves
    // to the front (the sink allows the bytes to move).
    bytes_.erase(0, head_);
    head_ = 0;
  }
  SetPendingLocked();
  return head_ < bytes_.size() ? Result::kQueued : Result::kSent;
}

bool ReplyQueue::Stalled(int64_t now, int64_t limit_seconds) const {
  if (!Pending()) return false;
  WL_LockGuard hold(lock_);
  return head_ < bytes_.size() && now - last_progress_ > limit_seconds;
}

size_t ReplyQueue::waiting_bytes() const {
  WL_LockGuard hold(lock_);
  return bytes_.size() - head_;
}

void ReplyQueue::Clear() {
  WL_LockGuard hold(lock_);
  // The memory goes back too: a slot may wait long for its next session.
  std::string().swap(bytes_);
  head_ = 0;
  last_progress_ = 0;
  waits_for_read_.store(false, std::memory_order_release);
  SetPendingLocked();
}

void ReplyQueue::SetPendingLocked() {
  pending_.store(head_ < bytes_.size(), std::memory_order_release);
}

}  // namespace orvel::ftp
