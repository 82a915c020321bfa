// The buffered file log: the write and flush rules, the timed flush, and
// the loss of a buffer that cannot reach its file.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/file.h"

namespace orvel {

WL_Log::~WL_Log() { Close(); }

bool WL_Log::Open(const std::string& path, size_t capacity) {
  WL_LockGuard hold(lock_);
  Close();
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  buffer_.reset(new (std::nothrow) char[capacity]);
  if (!buffer_) return false;
  capacity_ = capacity;
  path_ = path;
  std::memcpy(buffer_.get(), "\r\n\r\n", 4);
  fill_ = 4;
  last_flush_ = platform::Now();
  open_.store(1, std::memory_order_release);
  return true;
}

bool WL_Log::Write(std::string_view text, int flags) {
  if (text.empty() || ((flags & kLimit) && text.size() > kLineLimit)) return false;
  WL_LockGuard hold(lock_);
  if (!is_open()) return false;
  if (fill_ + text.size() + kWriteReserve >= capacity_) FlushLocked();
  std::string_view prefix;
  if (flags & kWithTime) prefix = time_text_.For(platform::Now());
  const size_t end = (flags & kLineEnd) ? 2 : 0;
  if (prefix.size() + text.size() + end > capacity_ - fill_) return false;
  char* out = buffer_.get() + fill_;
  if (!prefix.empty()) {
    std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
  }
  std::memcpy(out, text.data(), text.size());
  out += text.size();
  if (end) std::memcpy(out, "\r\n", 2);
  fill_ += prefix.size() + text.size() + end;
  if (debug()) FlushLocked();
  return true;
}

bool WL_Log::Printf(int flags, const char* format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (n <= 0) return false;
  if (static_cast<size_t>(n) < sizeof(small)) {
    return Write(std::string_view(small, static_cast<size_t>(n)), flags);
  }
  // Longer than the stack buffer: format again into one of the full size,
  // unless the limit would refuse it anyway.
  if ((flags & kLimit) && static_cast<size_t>(n) > kLineLimit) return false;
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  return Write(big, flags);
}

bool WL_Log::Flush() {
  WL_LockGuard hold(lock_);
  return FlushLocked();
}

bool WL_Log::FlushLocked() {
  if (!is_open() || fill_ == 0) return true;
  last_flush_ = platform::Now();
  size_t written = 0;
  if (platform::AppendFile(path_, std::string_view(buffer_.get(), fill_), 0644, &written)) {
    fill_ = 0;
    return true;
  }
  // What reached the file before a disk filled up is not written again: the
  // later try goes on from where this one stopped.
  if (written > 0 && written <= fill_) {
    std::memmove(buffer_.get(), buffer_.get() + written, fill_ - written);
    fill_ -= written;
  }
  // Keep the lines for a later try while there is room; a buffer about to
  // overflow is given up so that the writers never stall.
  if (fill_ + kLossMargin >= capacity_) fill_ = 0;
  return false;
}

void WL_Log::TimedFlush() {
  WL_LockGuard hold(lock_);
  if (!is_open()) return;
  if (fill_ * 3 >= capacity_ * 2 || platform::Now() - last_flush_ >= flush_interval()) {
    FlushLocked();
  }
}

bool WL_Log::Clear() {
  WL_LockGuard hold(lock_);
  if (path_.empty()) return false;
  return platform::TruncateFile(path_);
}

int64_t WL_Log::SizeMb() const {
  std::string file = path();
  if (file.empty()) return 0;
  int64_t size = platform::FileSize(file);
  return size < 0 ? 0 : size / 1048576;
}

void WL_Log::Close() {
  WL_LockGuard hold(lock_);
  if (!is_open()) return;
  FlushLocked();
  open_.store(0, std::memory_order_release);
  buffer_.reset();
  capacity_ = 0;
  fill_ = 0;
}

void WL_Log::SetFlushInterval(int64_t seconds) {
  if (seconds >= 1) flush_interval_.store(seconds, std::memory_order_relaxed);
}

size_t WL_Log::capacity() const {
  WL_LockGuard hold(lock_);
  return capacity_;
}

size_t WL_Log::fill() const {
  WL_LockGuard hold(lock_);
  return fill_;
}

std::string WL_Log::path() const {
  WL_LockGuard hold(lock_);
  return path_;
}

}  // namespace orvel
