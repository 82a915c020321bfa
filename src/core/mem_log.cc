// The session memory log: refusal limits, the drain-before-write rules and
// the drains that hand whole buffers to the main log.
#include "core/mem_log.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "platform/clock.h"

namespace orvel {
namespace {

// Allocated a little larger than used, as a guard against off-by-one slips.
constexpr size_t kSpare = 64;

// The line limit is the only length check of Write; it keeps texts below
// kMaxText as well.
static_assert(WL_MemLog::kLineLimit <= WL_MemLog::kMaxText);

}  // namespace

WL_MemLog::~WL_MemLog() { Detach(); }

bool WL_MemLog::Attach(WL_Log* target) {
  WL_LockGuard hold(lock_);
  if (target == nullptr) return false;
  if (buffer_) DrainLocked();
  target_ = target;
  if (!buffer_) buffer_.reset(new (std::nothrow) char[kBufferSize + kSpare]);
  if (!buffer_) return false;
  fill_ = 0;
  last_drain_ = platform::Now();
  return true;
}

void WL_MemLog::Detach() {
  WL_LockGuard hold(lock_);
  if (!buffer_) return;
  DrainLocked();
  buffer_.reset();
  fill_ = 0;
}

bool WL_MemLog::Write(std::string_view text) {
  WL_LockGuard hold(lock_);
  if (!buffer_) {
    if (target_ == nullptr) return false;
    return target_->Write(text, WL_Log::kWithTime | WL_Log::kLimit);
  }
  if (text.empty() || text.size() >= kLineLimit) return false;
  const int64_t now = platform::Now();
  if ((now - last_drain_ >= kDrainSeconds && fill_ >= kTimedDrainBytes) ||
      fill_ + text.size() + kWriteReserve >= kBufferSize) {
    DrainLocked();
  }
  std::string_view prefix = time_text_.For(now);
  if (fill_ + prefix.size() + text.size() > kBufferSize) return false;
  std::memcpy(buffer_.get() + fill_, prefix.data(), prefix.size());
  fill_ += prefix.size();
  std::memcpy(buffer_.get() + fill_, text.data(), text.size());
  fill_ += text.size();
  return true;
}

void WL_MemLog::Drain() {
  WL_TryLockGuard hold(lock_);
  if (hold.locked()) DrainLocked();
}

void WL_MemLog::TimedDrain() {
  WL_TryLockGuard hold(lock_);
  if (!hold.locked() || !buffer_) return;
  if (platform::Now() - last_drain_ >= kDrainSeconds && fill_ >= kTimedDrainBytes) DrainLocked();
}

void WL_MemLog::DrainLocked() {
  if (!buffer_ || fill_ <= kDrainMinBytes) return;
  if (target_ != nullptr) target_->Write(std::string_view(buffer_.get(), fill_), 0);
  fill_ = 0;
  last_drain_ = platform::Now();
}

size_t WL_MemLog::fill() const {
  WL_LockGuard hold(lock_);
  return fill_;
}

}  // namespace orvel
