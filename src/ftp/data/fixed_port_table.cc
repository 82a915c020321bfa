// The fixed data port's wait-session table, the identification line and
// the registration token and key.
#include "ftp/data/fixed_port_table.h"

#include <bit>
#include <cstdio>

#include "auth/fixed_port_key.h"
#include "config/c_scan.h"
#include "core/secure_random.h"

namespace orvel::ftp {
namespace {

// -1 for any other character ends the digit loops.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only comparison; Identify uses it so the key matches regardless of case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// "%Nx": at most `width` characters of an optional sign, 0x and digits.
bool ScanHexWidth(std::string_view text, size_t* pos, size_t width, uint64_t* out) {
  size_t p = *pos;
  while (p < text.size() && IsCSpace(text[p])) ++p;
  // Width 0 means no limit.
  const size_t end = width == 0 ? text.size() : std::min(text.size(), p + width);
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  // The prefix is skipped only when a hex digit follows inside the width, so "0xg" reads just the
  // 0 and stops at the x.
  if (p + 1 < end && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
      p + 2 < end && HexValue(text[p + 2]) >= 0) {
    p += 2;
  }
  uint64_t value = 0;
  bool any = false;
  bool overflow = false;
  while (p < end && HexValue(text[p]) >= 0) {
    // Any of the top four bits set means the next shift would lose digits.
    if (value >> 60) overflow = true;
    value = (value << 4) | static_cast<uint64_t>(HexValue(text[p]));
    any = true;
    ++p;
  }
  if (!any) return false;
  if (overflow) value = UINT64_MAX;
  *out = negative ? (~value + 1) : value;
  *pos = p;
  return true;
}

}  // namespace

bool ScanHex64(std::string_view text, uint64_t* out) {
  size_t pos = 0;
  return ScanHexWidth(text, &pos, 0, out);
}

IdentLine ParseIdentLine(std::string_view received) {
  IdentLine line;
  // A line of the wrong length gets only its text, and parsed stays false.
  if (received.size() != kIdentLineBytes) {
    line.text = std::string(received);
    return line;
  }
  line.line_ok = received[41] == '\r' && received[42] == '\n';
  // With CRLF at bytes 41 and 42 the body is the first 41 bytes; otherwise all 43 are scanned.
  std::string_view body = line.line_ok ? received.substr(0, 41) : received;
  line.text = std::string(body);
  size_t pos = 0;
  uint64_t index = 0;
  // At most eight hex characters, so a positive index fits the 32 bits it is cast to; the rest
  // goes to CScanner for the key word, with 33 as its limit.
  if (!ScanHexWidth(body, &pos, 8, &index)) return line;
  CScanner rest(body.substr(pos));
  if (!rest.Word(33, &line.key)) return line;
  line.index = static_cast<uint32_t>(index);
  line.parsed = true;
  return line;
}

std::string FixedPortKey(uint64_t value, uint64_t token) {
  return auth::FixedPortSessionKey(value, token);
}

uint64_t FixedPortToken(int slot_index, int64_t now, int64_t tick_ms, uint32_t server_counter) {
  // The token ends up in the session key, which guards the data connection:
  // its bits come from the secure generator; time, slot and counters are
  // mixed in so that two registrations never share one by chance.
  uint64_t t = std::rotl(static_cast<uint64_t>(now), 6) ^ SecureRandom64();
  uint32_t low = static_cast<uint32_t>(t) + 15u * static_cast<uint32_t>(slot_index);
  low ^= static_cast<uint32_t>(tick_ms);
  uint32_t high = static_cast<uint32_t>(t >> 32) ^ server_counter;
  // Each half ends at least 100: e.g. a low half of 50 with tick_ms 1000 becomes 50 + 1000 + 261 =
  // 1311.
  if (low < 100) low += static_cast<uint32_t>(tick_ms % 54321) + 261;
  if (high < 100) high += static_cast<uint32_t>(tick_ms % 54321) + 261;
  return (static_cast<uint64_t>(high) << 32) | low;
}

// ---------------------------------------------------------------------------

void FixedPortTable::Free(Entry& e) {
  // Closing here means a connection never taken is dropped with its entry; client and
  // timed_out_key stay, and callers decide whether to clear the latter.
  e.socket.Close();
  e.active = false;
  e.protect = false;
  e.response = false;
  e.state = kFixedFree;
  e.key_number = 0;
  e.time = 0;
  e.key.clear();
  e.wake = nullptr;
}

bool FixedPortTable::Add(int index, const platform::Endpoint& client, std::string_view key,
                         bool protect, bool response, uint16_t key_number, WL_WaitMutex* wake,
                         int64_t now) {
  if (!InRange(index) || key.size() != kFixedKeyChars) return false;
  WL_LockGuard guard(lock_);
  Entry& e = entries_[index];
  Free(e);
  // A new registration forgets the slot's timed-out key, so Readiness cannot report kTimedOut for
  // it.
  e.timed_out_key.clear();
  e.protect = protect;
  e.response = response;
  e.key_number = key_number;
  e.client = client;
  e.key = std::string(key);
  e.wake = wake;
  e.time = now;
  e.state = kFixedWaiting;
  e.active = true;
  return true;
}

bool FixedPortTable::Remove(int index, uint16_t* key_number, bool* was_active) {
  if (!InRange(index)) return false;
  WL_LockGuard guard(lock_);
  Entry& e = entries_[index];
  if (key_number != nullptr) *key_number = e.key_number;
  if (was_active != nullptr) *was_active = e.active;
  // True only when no connection had arrived yet, which is when pending connections may have
  // become orphans.
  const bool was_waiting = e.active && e.state == kFixedWaiting;
  Free(e);
  e.timed_out_key.clear();
  return was_waiting;
}

bool FixedPortTable::IsActiveWithKey(int index, std::string_view key) const {
  if (!InRange(index)) return false;
  WL_LockGuard guard(lock_);
  const Entry& e = entries_[index];
  return e.active && e.key == key;
}

bool FixedPortTable::IsActive(int index) const {
  if (!InRange(index)) return false;
  WL_LockGuard guard(lock_);
  return entries_[index].active;
}

bool FixedPortTable::IsConnected(int index) const {
  if (!InRange(index)) return false;
  WL_LockGuard guard(lock_);
  const Entry& e = entries_[index];
  return e.active && e.state == kFixedConnected && e.socket.valid();
}

FixedReadiness FixedPortTable::Readiness(int index, std::string_view key) const {
  // An empty key is rejected first; kTimedOut needs the slot inactive with the key of the entry
  // SweepConnected dropped, so a session can tell an expired connection from a registration that
  // is gone.
  if (key.empty() || !InRange(index)) return FixedReadiness::kNone;
  WL_LockGuard guard(lock_);
  const Entry& e = entries_[index];
  if (e.active && e.key == key) return FixedReadiness::kReady;
  if (!e.active && e.timed_out_key == key) return FixedReadiness::kTimedOut;
  return FixedReadiness::kInactive;
}

int FixedPortTable::WaitingFor(const platform::Endpoint& client) const {
  WL_LockGuard guard(lock_);
  int n = 0;
  for (const Entry& e : entries_) {
    if (e.active && e.state == kFixedWaiting && e.client.SameHost(client)) ++n;
  }
  return n;
}

int FixedPortTable::ActiveCount() const {
  WL_LockGuard guard(lock_);
  int n = 0;
  for (const Entry& e : entries_) n += e.active ? 1 : 0;
  return n;
}

bool FixedPortTable::Identify(int index, const platform::Endpoint& client, std::string_view key,
                              bool failed, platform::Socket* socket, int64_t now,
                              const std::function<bool(std::string_view)>& respond) {
  // Keys of at least kFixedKeyChars characters are accepted, and only that prefix is compared,
  // case-insensitively.
  if (!InRange(index) || key.size() < kFixedKeyChars) return false;
  WL_LockGuard guard(lock_);
  Entry& e = entries_[index];
  if (!e.active || e.state != kFixedWaiting || !e.client.SameHost(client) ||
      !EqualsIgnoringCase(e.key, key.substr(0, kFixedKeyChars))) {
    return false;
  }
  // The answer goes out before the failed check, so an entry that wants an answer gets it even on
  // a failed line.
  if (e.response) {
    char answer[16];
    std::snprintf(answer, sizeof(answer), e.protect ? "234 %04x\r\n" : "200 %04x\r\n",
                  static_cast<unsigned>(e.key_number));
    if (!respond(answer)) failed = true;
  }
  if (failed) return false;
  // Only on success is the socket moved out; on false the caller's pending slot still owns it.
  e.socket = std::move(*socket);
  // The time restarts here, so the wait time-out counts from identification.
  e.time = now;
  e.state = kFixedConnected;
  if (e.wake != nullptr) e.wake->Release();
  return true;
}

TakeResult FixedPortTable::Take(int index, std::string_view key, platform::Socket* out) {
  if (!InRange(index)) return TakeResult::kInactive;
  WL_LockGuard guard(lock_);
  Entry& e = entries_[index];
  if (!e.active) return TakeResult::kInactive;
  // kWaiting until the listener has handed over a connection.
  if (e.state != kFixedConnected || !e.socket.valid()) return TakeResult::kWaiting;
  if (e.key != key) {
    // A wrong key frees the entry, closing its connection.
    Free(e);
    return TakeResult::kWrongKey;
  }
  *out = std::move(e.socket);
  // Freeing after the move lets each registration hand out a single connection.
  Free(e);
  return TakeResult::kTaken;
}

std::vector<FixedPortTable::Timeout> FixedPortTable::SweepConnected(int64_t now,
                                                                   int64_t wait_seconds) {
  std::vector<Timeout> dropped;
  WL_LockGuard guard(lock_);
  for (int i = 0; i < kFixedPortEntries; ++i) {
    Entry& e = entries_[i];
    if (!e.active || e.state != kFixedConnected) continue;
    // An entry is dropped once its wait exceeds wait_seconds or its time lies in the future; e.g.
    // with 310 seconds, one identified at second 1000 stays through 1310 and goes at 1311.
    if (now - e.time <= wait_seconds && e.time <= now) continue;
    dropped.push_back({i, e.client});
    std::string key = std::move(e.key);
    Free(e);
    // The key is kept so that Readiness can report kTimedOut to the session.
    e.timed_out_key = std::move(key);
  }
  return dropped;
}

void FixedPortTable::Clear() {
  WL_LockGuard guard(lock_);
  for (Entry& e : entries_) {
    Free(e);
    e.timed_out_key.clear();
  }
}

}  // namespace orvel::ftp
