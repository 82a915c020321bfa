/*
 * Keeps the board's two rings of messages and formats them as a reply. Add writes one slot of one
 * ring under that ring's lock. List walks the administrators' ring and then the users' ring, each
 * under its own lock only, so a writer can change the second ring while the first is being listed.
 * A ring refuses writes until Start has made it.
 */
#include "services/message_board.h"

#include <cstring>

namespace orvel::services {
namespace {

constexpr size_t kListRoomFloor = 19;

// Bytes from 0x80 upward pass, so UTF-8 text is accepted.
bool HasControlBytes(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Appends `text` when it fits whole; false otherwise.
bool Append(char* buffer, size_t size, size_t* length, std::string_view text) {
  // The >= keeps one byte for the terminating NUL: with size 100 and length 80, a 20-byte text is
  // refused and a 19-byte one fits.
  if (*length + text.size() >= size) return false;
  std::memcpy(buffer + *length, text.data(), text.size());
  *length += text.size();
  buffer[*length] = '\0';
  return true;
}

}  // namespace

void WL_BBSBoard::Start(bool bbs_enable) {
  enabled_ = false;
  if (!bbs_enable) return;
  for (Ring& ring : rings_) {
    WL_LockGuard hold(ring.lock);
    for (auto& entry : ring.entries) entry.fill('\0');
    ring.used.fill(false);
    ring.position = 0;
    ring.made = true;
  }
  enabled_ = rings_[0].made && rings_[1].made;
}

void WL_BBSBoard::Destroy() {
  enabled_ = false;
  for (Ring& ring : rings_) {
    WL_LockGuard hold(ring.lock);
    ring.made = false;
  }
}

bool WL_BBSBoard::Add(bool administrator, std::string_view text) {
  if (text.empty() || text.size() > kMaxText || HasControlBytes(text)) return false;
  // Ring 0 belongs to administrators; the position wraps modulo 8, so the ninth write replaces the
  // first.
  Ring& ring = rings_[administrator ? 0 : 1];
  WL_LockGuard hold(ring.lock);
  if (!ring.made) return false;
  auto& entry = ring.entries[ring.position];
  std::memcpy(entry.data(), text.data(), text.size());
  entry[text.size()] = '\0';
  ring.used[ring.position] = true;
  ring.position = (ring.position + 1) % kEntries;
  return true;
}

void WL_BBSBoard::Clear() {
  for (Ring& ring : rings_) {
    WL_LockGuard hold(ring.lock);
    for (auto& entry : ring.entries) entry.fill('\0');
    ring.used.fill(false);
    ring.position = 0;
  }
}

void WL_BBSBoard::ListRing(Ring& ring, char* buffer, size_t size, size_t* length) {
  WL_LockGuard hold(ring.lock);
  for (int k = 0; k < kEntries; ++k) {
    // Starting at `position`, the slot written longest ago, gives oldest-first order even after
    // the ring has wrapped.
    const uint32_t i = (ring.position + k) % kEntries;
    if (!ring.used[i] || ring.entries[i][0] == '\0') continue;
    // The ring stops once 19 bytes or fewer remain, and also at the first line that does not fit
    // whole.
    if (size - *length <= kListRoomFloor) return;
    const std::string line = "200-" + std::string(ring.entries[i].data()) + "\r\n";
    if (!Append(buffer, size, length, line)) return;
  }
}

int WL_BBSBoard::List(char* buffer, size_t size) {
  if (buffer == nullptr || size < kMinListSize) return -1;
  size_t length = 0;
  buffer[0] = '\0';
  if (!enabled_) {
    Append(buffer, size, &length, "550 BBS is disabled\r\n");
    return static_cast<int>(length);
  }
  ListRing(rings_[0], buffer, size, &length);
  // The results of these Appends are not checked, so in a short buffer the separator or the final
  // line may be left out; the returned length excludes the NUL.
  Append(buffer, size, &length, "200-========\r\n");
  ListRing(rings_[1], buffer, size, &length);
  Append(buffer, size, &length, "200 .\r\n");
  return static_cast<int>(length);
}

}  // namespace orvel::services
