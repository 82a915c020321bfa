// Connection records: adding events (with the 10-day release and the
// replacement of the oldest entry) and writing the visitor-list lines.
#include "protect/net_record.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "platform/clock.h"

namespace orvel {

// Kind codes without a label of their own, including negative ones, all fall to the default "=".
const char* RecordKindLabel(int32_t kind) {
  switch (kind) {
    case kRecordKindNone:
      return "-";
    case kRecordKindBadPassword:
      return "E_Pass";
    case kRecordKindUnknown:
      return "Unknown";
    case kRecordKindOverflow:
      return "OVF";
    case kRecordKindBadFile:
      return "BadF";
    default:
      return "=";
  }
}

// When ToLocalTime fails, the text is "Out of time" and no fields are formatted. Otherwise the
// buffer of 64 bytes holds "hh:mm:ss yyyy-mm-dd", with the single space supplied by the %c
// argument.
std::string RecordTimeText(int64_t seconds) {
  platform::LocalTime t;
  if (!platform::ToLocalTime(seconds, &t)) return "Out of time";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d%c%d-%02d-%02d", t.hour, t.minute, t.second, ' ',
                t.year, t.month, t.day);
  return std::string(buf);
}

WL_NetRecord::WL_NetRecord() = default;

WL_NetRecord::~WL_NetRecord() = default;

// The entries are allocated before the lock is taken and are value-initialised, so every entry
// starts out of use. Swapping them in under the lock drops any earlier list, so a second Start
// also begins empty.
bool WL_NetRecord::Start() {
  std::unique_ptr<Entry[]> entries(new (std::nothrow) Entry[kEntries]());
  if (!entries) return false;
  WL_LockGuard hold(lock_);
  entries_ = std::move(entries);
  return true;
}

// `old` is declared before the guard, so it is destroyed after the guard. The array is therefore
// freed after the lock is released.
void WL_NetRecord::Stop() {
  std::unique_ptr<Entry[]> old;
  WL_LockGuard hold(lock_);
  old = std::move(entries_);
}

bool WL_NetRecord::started() const {
  WL_LockGuard hold(lock_);
  return entries_ != nullptr;
}

void WL_NetRecord::AddIPv4(uint32_t host_order, int32_t kind) {
  Add(platform::IpAddress::FromIpv4(host_order), kind);
}

void WL_NetRecord::AddIPv6(const platform::Ipv6Bytes& bytes, int32_t kind) {
  Add(platform::IpAddress::FromIpv6(bytes), kind);
}

// A single pass does all the work. It releases entries at least kMaxAgeSeconds old (an entry
// stamped exactly 864000 s ago goes), remembers the first free entry, and tracks the oldest live
// one. A matching live address only gets its time, kind and count renewed.
void WL_NetRecord::Add(const platform::IpAddress& address, int32_t kind) {
  WL_LockGuard hold(lock_);
  if (!entries_) return;
  const int64_t now = platform::Now();
  Entry* free_entry = nullptr;
  Entry* oldest = nullptr;
  for (int i = 0; i < kEntries; ++i) {
    Entry& entry = entries_[i];
    if (entry.in_use && now - entry.time >= kMaxAgeSeconds) {
      entry.in_use = false;
      entry.count = 0;
    }
    if (!entry.in_use) {
      if (free_entry == nullptr) free_entry = &entry;
      continue;
    }
    if (entry.address == address) {
      entry.time = now;
      entry.kind = kind;
      ++entry.count;
      return;
    }
    if (oldest == nullptr || entry.time < oldest->time) oldest = &entry;
  }
  // A free entry is preferred. If there is none, every entry was live and compared, so `oldest` is
  // set and an add never fails.
  Entry* target = free_entry != nullptr ? free_entry : oldest;
  target->address = address;
  target->kind = kind;
  target->count = 1;
  target->time = now;
  target->in_use = true;
}

size_t WL_NetRecord::WriteFtpStyle(char* buffer, size_t capacity, int max_lines) {
  return Write(buffer, capacity, max_lines, Style::kFtpWithKind);
}

size_t WL_NetRecord::WriteShort(char* buffer, size_t capacity, bool ftp, int max_lines) {
  return Write(buffer, capacity, max_lines, ftp ? Style::kShortFtp : Style::kShortHttp);
}

// The lock is taken before the argument checks. The zero byte at the start makes an empty list
// read as "". Aged entries are released here just as Add releases them.
size_t WL_NetRecord::Write(char* buffer, size_t capacity, int max_lines, Style style) {
  WL_LockGuard hold(lock_);
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = '\0';
  if (!entries_) return 0;
  const int64_t now = platform::Now();
  size_t written = 0;
  int lines = 0;
  for (int i = 0; i < kEntries; ++i) {
    // For a capacity of 500, a second line is written after 80 bytes because 420 ≥ 231. After 280
    // bytes only 220 remain, so writing stops.
    if (lines >= max_lines || capacity - written < kLineReserve) break;
    Entry& entry = entries_[i];
    if (!entry.in_use) continue;
    if (now - entry.time >= kMaxAgeSeconds) {
      entry.in_use = false;
      entry.count = 0;
      continue;
    }
    const std::string address_text = entry.address.ToText();
    const std::string time_text = RecordTimeText(entry.time);
    char* out = buffer + written;
    const size_t room = capacity - written;
    int n;
    if (style == Style::kFtpWithKind) {
      n = std::snprintf(out, room, "200-%s: %s time:%s [%s:%" PRIu64 "]\r\n", "Ftp",
                        address_text.c_str(), time_text.c_str(), RecordKindLabel(entry.kind),
                        entry.count);
    } else {
      n = std::snprintf(out, room, "200-%s: %s time:%s [%" PRIu64 "]\r\n",
                        style == Style::kShortFtp ? "Ftp" : "Http", address_text.c_str(),
                        time_text.c_str(), entry.count);
    }
    // A line never comes near the reserve; a cut one is not kept.
    if (n < 0 || static_cast<size_t>(n) >= room) {
      // Writing the zero byte at the old end drops the partial line that snprintf left.
      buffer[written] = '\0';
      break;
    }
    written += static_cast<size_t>(n);
    ++lines;
  }
  return written;
}

// The && short-circuits: the first Start that fails leaves the later lists unstarted, while the
// earlier ones stay started.
bool FtpNetRecords::StartAll() {
  return connect_ipv4.Start() && connect_ipv6.Start() && login_ipv4.Start() && login_ipv6.Start() &&
         bad_visitor.Start() && upload.Start() && download.Start();
}

void FtpNetRecords::StopAll() {
  connect_ipv4.Stop();
  connect_ipv6.Stop();
  login_ipv4.Stop();
  login_ipv6.Stop();
  bad_visitor.Stop();
  upload.Stop();
  download.Stop();
}

// As in the FTP set, a failing Start leaves the lists after it unstarted.
bool HttpNetRecords::StartAll() {
  return connect.Start() && visitor_ipv4.Start() && visitor_ipv6.Start() && long_map.Start() &&
         short_map.Start();
}

void HttpNetRecords::StopAll() {
  connect.Stop();
  visitor_ipv4.Stop();
  visitor_ipv6.Stop();
  long_map.Stop();
  short_map.Stop();
}

}  // namespace orvel
