// The IP firewall's tables: admission checks, failure counting, sweeping of
// aged records, and the clamps applied when the firewall starts.
#include "protect/ip_firewall.h"

#include <cstring>
#include <new>

#include "platform/clock.h"

namespace orvel {

WL_IPFireWall::WL_IPFireWall(FirewallKind kind) : kind_(kind) {}

WL_IPFireWall::~WL_IPFireWall() { Stop(); }

void WL_IPFireWall::Configure(const FirewallConfig& config) {
  ipv4_enabled_ = !config.disable_ipv4;
  ipv6_enabled_ = !config.disable_ipv6;
  prefix_block_ = config.prefix6_block;
  const int64_t tries = config.max_try_times;
  // The HTTP limit is 2 x tries + 3: a setting of 5 gives 13, while a missing key (0) gives 3,
  // which Start lifts to its fallback of 12; FTP's 0 falls back to 10.
  max_tries_ = kind_ == FirewallKind::kHttp ? 2 * tries + 3 : tries;
  record_lifetime_ = config.max_record_sec;
  sweep_gap_ = config.loop_gap_sec;
  list_size_ = config.list_num;
}

bool WL_IPFireWall::Start() {
  // Stop clears ready first, so checks made while Start runs find no table and admit everything.
  Stop();

  // Each of the four settings is clamped the same way: below its minimum it takes the fallback,
  // which can lie above the minimum, and above its maximum it takes the maximum; the result is
  // written back for the getters. A list size of 0 or 50 becomes 72, and 2000 becomes 1280.
  uint32_t size = list_size_;
  if (size < kListMin) {
    size = kListFallback;
  } else if (size > kListMax) {
    size = kListMax;
  }
  list_size_ = size;

  int64_t lifetime = record_lifetime_;
  if (lifetime < kLifetimeMin) {
    lifetime = kLifetimeFallback;
  } else if (lifetime > kLifetimeMax) {
    lifetime = kLifetimeMax;
  }
  record_lifetime_ = lifetime;

  int64_t tries = max_tries_;
  if (tries < kTriesMin) {
    tries = kind_ == FirewallKind::kHttp ? kHttpTriesFallback : kFtpTriesFallback;
  } else if (tries > kTriesMax) {
    tries = kTriesMax;
  }
  max_tries_ = tries;

  int64_t gap = sweep_gap_;
  if (gap < kGapMin) {
    gap = kGapFallback;
  } else if (gap > kGapMax) {
    gap = kGapMax;
  }
  sweep_gap_ = gap;

  // Both tables take this time as their last sweep, so the first sweep falls due one gap after
  // Start.
  const int64_t now = platform::Now();
  if (ipv4_enabled_ && !AllocateTable(ipv4_, size, now)) {
    Stop();
    return false;
  }
  // A failed IPv6 allocation also frees the IPv4 table just made, leaving the instance not ready.
  if (ipv6_enabled_ && !AllocateTable(ipv6_, size, now)) {
    Stop();
    return false;
  }
  // Set only after every enabled table is in place; this release store pairs with the acquire load
  // in TableFor.
  ready_.store(true, std::memory_order_release);
  return true;
}

void WL_IPFireWall::Stop() {
  ready_.store(false, std::memory_order_release);
  FreeTable(ipv4_);
  FreeTable(ipv6_);
}

// The array is allocated before the lock is taken, so other threads wait only for the pointer
// swap; nothrow turns an allocation failure into a false return.
bool WL_IPFireWall::AllocateTable(Table& table, uint32_t size, int64_t now) {
  // Value-initialised: every record starts zeroed and out of use.
  std::unique_ptr<Record[]> records(new (std::nothrow) Record[size]());
  if (!records) return false;
  WL_LockGuard hold(table.lock);
  table.records = std::move(records);
  table.size = size;
  table.last_sweep = now;
  return true;
}

void WL_IPFireWall::FreeTable(Table& table) {
  // The records are moved out under the lock and destroyed when old leaves scope, after the lock
  // is released.
  std::unique_ptr<Record[]> old;
  {
    WL_LockGuard hold(table.lock);
    old = std::move(table.records);
    table.size = 0;
  }
}

// A null result makes both checks admit, CountBlocked return 0, IsFull return false and the
// updates do nothing.
WL_IPFireWall::Table* WL_IPFireWall::TableFor(bool is_ipv4) {
  if (!ready_.load(std::memory_order_acquire)) return nullptr;
  if (is_ipv4) return ipv4_enabled_ ? &ipv4_ : nullptr;
  return ipv6_enabled_ ? &ipv6_ : nullptr;
}

// With the prefix block, 2001:db8::1 and 2001:db8::2 match, so one own record serves the whole
// /64.
bool WL_IPFireWall::KeysMatch(const platform::Ipv6Bytes& a, const platform::Ipv6Bytes& b,
                              bool is_ipv4) const {
  // With the prefix block an IPv6 client is known by its /64 network.
  const size_t length = (!is_ipv4 && prefix_block_) ? 8 : 16;
  return std::memcmp(a.data(), b.data(), length) == 0;
}

// Shared /64 records are skipped here, so Forget and ResetTries never touch them.
int64_t WL_IPFireWall::FindInUse(const Table& table, const platform::Ipv6Bytes& key,
                                 bool is_ipv4) const {
  for (uint32_t i = 0; i < table.size; ++i) {
    const Record& record = table.records[i];
    if (record.in_use && !record.prefix && KeysMatch(record.key, key, is_ipv4)) return i;
  }
  return -1;
}

int64_t WL_IPFireWall::FindCounting(const Table& table, const platform::Ipv6Bytes& key,
                                    bool is_ipv4) const {
  const int64_t own = FindInUse(table, key, is_ipv4);
  // An own record wins over the /64's record, and the shared record is looked up only for IPv6
  // without the prefix block.
  if (own >= 0 || !UsesPrefixRecords(is_ipv4)) return own;
  return FindPrefixRecord(table, key);
}

int64_t WL_IPFireWall::FindPrefixRecord(const Table& table, const platform::Ipv6Bytes& key) const {
  for (uint32_t i = 0; i < table.size; ++i) {
    const Record& record = table.records[i];
    // Only the first 8 bytes are compared; RecordFailure zeroes the last 8 bytes of a shared
    // record's key.
    if (record.in_use && record.prefix && std::memcmp(record.key.data(), key.data(), 8) == 0) {
      return i;
    }
  }
  return -1;
}

uint32_t WL_IPFireWall::RecordsInPrefix(const Table& table, const platform::Ipv6Bytes& key) const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < table.size; ++i) {
    const Record& record = table.records[i];
    // Only own records are counted, so a /64 with 8 own records and a shared record reports 8.
    if (record.in_use && !record.prefix && std::memcmp(record.key.data(), key.data(), 8) == 0) {
      ++count;
    }
  }
  return count;
}

int64_t WL_IPFireWall::SlotForNewRecord(const Table& table) const {
  const int64_t tries = max_tries_;
  int64_t oldest = -1;
  for (uint32_t i = 0; i < table.size; ++i) {
    const Record& record = table.records[i];
    // A free slot is taken at once, before any older record is weighed.
    if (!record.in_use) return i;
    // Blocks are never evicted, whatever their age; among the rest the smallest time wins, the
    // first found on ties.
    if (record.tries >= tries) continue;
    if (oldest < 0 || record.time < table.records[oldest].time) oldest = i;
  }
  return oldest;
}

bool WL_IPFireWall::Admits(const Table& table, const platform::Ipv6Bytes& key, bool is_ipv4,
                           bool age_test, int64_t now) const {
  const int64_t lifetime = record_lifetime_;
  const int64_t tries = max_tries_;
  // Under the age test a record counts while now - time <= lifetime: with 200 s, a failure 200 s
  // ago counts and one 201 s ago does not.
  auto counts = [&](const Record& record) {
    return record.in_use && (!age_test || now - record.time <= lifetime);
  };
  const int64_t found = FindCounting(table, key, is_ipv4);
  // A known address is judged only by its own tries: with a limit of 10 it is refused at 10 and
  // admitted at 9; an aged record falls through and the address is treated as unknown.
  if (found >= 0 && counts(table.records[found])) return table.records[found].tries < tries;
  // Unknown: refused only while every slot holds a block (under attack);
  // any other record would give its place to this address.
  for (uint32_t i = 0; i < table.size; ++i) {
    const Record& record = table.records[i];
    if (!counts(record) || record.tries < tries) return true;
  }
  return false;
}

void WL_IPFireWall::SweepIfDue(Table& table, int64_t now) {
  // A clock set back makes the sweep due at once.
  if (now >= table.last_sweep && now - table.last_sweep < sweep_gap_.load()) return;
  // The sweep time is renewed before the scan, so after a clock set back the gap restarts from the
  // new time.
  table.last_sweep = now;
  const int64_t lifetime = record_lifetime_;
  for (uint32_t i = 0; i < table.size; ++i) {
    Record& record = table.records[i];
    if (!record.in_use) continue;
    // A time in the future, left by a clock set back, is pulled to now, so the record ages from
    // here and does not wait for the clock to catch up.
    if (record.time > now) record.time = now;
    // A zeroed Record frees the slot: with a 200 s lifetime, a record last failed at 1000 goes at
    // the first sweep at 1200 or later.
    if (now - record.time >= lifetime) record = Record();
  }
}

bool WL_IPFireWall::CheckConnect(const platform::IpAddress& address) {
  const bool is_ipv4 = address.is_ipv4();
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return true;
  WL_LockGuard hold(table->lock);
  // Rechecked under the lock because Stop may have freed the table after TableFor saw ready; a
  // freed table admits.
  if (!table->records) return true;
  return Admits(*table, address.Bytes16(), is_ipv4, true, platform::Now());
}

bool WL_IPFireWall::CheckLogin(const platform::IpAddress& address) {
  const bool is_ipv4 = address.is_ipv4();
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return true;
  WL_LockGuard hold(table->lock);
  if (!table->records) return true;
  const int64_t now = platform::Now();
  // The check after the sweep has no age test, so records that aged since the last sweep still
  // count until the next one.
  SweepIfDue(*table, now);
  return Admits(*table, address.Bytes16(), is_ipv4, false, now);
}

void WL_IPFireWall::RecordFailure(const platform::IpAddress& address) {
  const bool is_ipv4 = address.is_ipv4();
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return;
  WL_LockGuard hold(table->lock);
  if (!table->records) return;
  const int64_t now = platform::Now();
  platform::Ipv6Bytes key = address.Bytes16();
  bool prefix = false;
  int64_t found = FindInUse(*table, key, is_ipv4);
  // The /64 route is taken only for an address with no own record; an address that has one keeps
  // counting on it even when its /64 is full.
  if (found < 0 && UsesPrefixRecords(is_ipv4) &&
      RecordsInPrefix(*table, key) >= kRecordsPerPrefix) {
    // The /64 has its share of the table: the address counts on the /64.
    prefix = true;
    // With 8 own records in 2001:db8::/64, a first failure of 2001:db8::9 becomes key 2001:db8::
    // and is counted on that /64 record.
    std::memset(key.data() + 8, 0, 8);
    found = FindPrefixRecord(*table, key);
  }
  if (found >= 0) {
    Record& record = table->records[found];
    // Tries stop at the limit, but the time is renewed on each failure, so a block that keeps
    // failing within its lifetime is never swept.
    if (record.tries < max_tries_.load()) ++record.tries;
    record.time = now;
    return;
  }
  // A new record starts at 1 try; if the slot held another address, that address's count is lost.
  const int64_t slot = SlotForNewRecord(*table);
  // Every record is a block: the address goes unrecorded.
  if (slot < 0) return;
  Record& record = table->records[slot];
  // The slot is marked out of use while its fields are rewritten and marked in use last.
  record.in_use = false;
  record.key = key;
  record.prefix = prefix;
  record.tries = 1;
  record.time = now;
  record.in_use = true;
}

bool WL_IPFireWall::Forget(const platform::IpAddress& address) {
  const bool is_ipv4 = address.is_ipv4();
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return false;
  WL_LockGuard hold(table->lock);
  if (!table->records) return false;
  // The address's own record only: clearing by the /64 would let one
  // client's login wipe a neighbour's failures, or the /64's shared count.
  const int64_t found = FindInUse(*table, address.Bytes16(), is_ipv4);
  if (found < 0) return false;
  table->records[found] = Record();
  return true;
}

void WL_IPFireWall::ResetTries(const platform::IpAddress& address) {
  const bool is_ipv4 = address.is_ipv4();
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return;
  WL_LockGuard hold(table->lock);
  if (!table->records) return;
  const int64_t found = FindInUse(*table, address.Bytes16(), is_ipv4);
  // Only the tries go to 0; the time and slot stay, so the record is no longer a block, can be
  // taken for a new address and ages out as before.
  if (found >= 0) table->records[found].tries = 0;
}

// Records are cleared in place and the tables keep their size; a disabled family or a stopped
// instance has no table and is skipped.
void WL_IPFireWall::ClearAll() {
  for (bool is_ipv4 : {true, false}) {
    Table* table = TableFor(is_ipv4);
    if (table == nullptr) continue;
    WL_LockGuard hold(table->lock);
    for (uint32_t i = 0; i < table->size; ++i) {
      if (table->records[i].in_use) table->records[i] = Record();
    }
  }
}

int WL_IPFireWall::CountBlocked(bool is_ipv4) {
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return 0;
  WL_LockGuard hold(table->lock);
  const int64_t tries = max_tries_;
  int blocked = 0;
  for (uint32_t i = 0; i < table->size; ++i) {
    const Record& record = table->records[i];
    if (record.in_use && record.tries >= tries) ++blocked;
  }
  return blocked;
}

// Age is not considered, so this can report full while CheckConnect, which skips aged records,
// would still admit an unknown address.
bool WL_IPFireWall::IsFull(bool is_ipv4) {
  Table* table = TableFor(is_ipv4);
  if (table == nullptr) return false;
  WL_LockGuard hold(table->lock);
  if (!table->records) return false;
  const int64_t tries = max_tries_;
  for (uint32_t i = 0; i < table->size; ++i) {
    const Record& record = table->records[i];
    if (!record.in_use || record.tries < tries) return false;
  }
  return true;
}

}  // namespace orvel
