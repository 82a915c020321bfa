// The memory link's text, arming and one-time use.
#include "http/memory_link.h"

#include <cinttypes>

#include "config/text_util.h"
#include "core/secure_random.h"
#include "http/format.h"

namespace orvel::http {

MemoryLink::MemoryLink() { Reset(); }

void MemoryLink::Reset() {
  // The top 32 bits of the random draw become the high half; a draw below 100 is raised by 3207,
  // so the high half is never under 100.
  uint64_t high = SecureRandom64() >> 32;
  if (high < 100) high += 3207;
  // The low half is all ones, so the hex text always ends in "ffffffff": a high half of 0x1a2b
  // gives "1a2bffffffff/fx_0_0.m_e_m__P".
  const uint64_t value = (high << 32) | 0xFFFFFFFFULL;
  WL_LockGuard guard(lock_);
  text_ = FormatText("%" PRIx64 "/fx_0_0.m_e_m__%c", value, 'P');
  // A new text starts disarmed, so an arming from before the reset cannot be taken.
  armed_ = false;
}

// Arming again replaces the client and restarts the window but keeps the text.
std::string MemoryLink::Arm(const platform::IpAddress& client, int64_t now) {
  WL_LockGuard guard(lock_);
  armed_ = true;
  armed_time_ = now;
  client_ = client;
  return text_;
}

bool MemoryLink::TryTake(std::string_view path, const platform::IpAddress& client, int64_t now) {
  WL_LockGuard guard(lock_);
  // A rejected request leaves the link armed for the right client.
  if (!armed_ || !EqualsIgnoreCase(path, text_) || !(client == client_)) return false;
  // The window includes its end: armed at 100, a request at 160 passes and one at 161 fails.
  if (now - armed_time_ > kMemoryLinkSeconds) return false;
  armed_ = false;
  return true;
}

bool MemoryLink::DisarmIfStale(int64_t now) {
  WL_LockGuard guard(lock_);
  if (armed_ && now - armed_time_ > kMemoryLinkSeconds) armed_ = false;
  return armed_;
}

bool MemoryLink::armed() {
  WL_LockGuard guard(lock_);
  return armed_;
}

std::string MemoryLink::text() {
  WL_LockGuard guard(lock_);
  return text_;
}

}  // namespace orvel::http
