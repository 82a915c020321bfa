// The IP firewall: per address family, a fixed table of client addresses that
// recently failed. An address is refused once its failures reach the try
// limit (a block), until its record ages out.
//
// The table must not let a few hostile addresses crowd out everyone else:
// when it is full, a new address takes the place of the least recently seen
// record that is not a block; and one IPv6 /64 holds at most
// kRecordsPerPrefix records of single addresses, its further addresses are
// counted together on one record of the whole /64. Only a table whose every
// record is a live block means the server is under attack; then every
// address without a record is refused.
#ifndef ORVEL_PROTECT_IP_FIREWALL_H_
#define ORVEL_PROTECT_IP_FIREWALL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/lock.h"
#include "platform/ip_address.h"

namespace orvel {

// The firewall keys of section OrvSvrSet as the settings file holds them
// (a missing key reads as 0). The caller fills it; Configure derives the
// instance's values from it and Start clamps them.
struct FirewallConfig {
  bool disable_ipv4 = false;   // Ipwall_Disableipv4
  bool disable_ipv6 = false;   // Ipwall_Disableipv6
  int32_t max_try_times = 0;   // Ipwall_Maxtrytimes
  int64_t max_record_sec = 0;  // Ipwall_Maxrecordsec
  int64_t loop_gap_sec = 0;    // Ipwall_Loopgapsec
  uint32_t list_num = 0;       // Ipwall_Listnum
  bool prefix6_block = false;  // Ipwall_Prefix6Block
};

// Which of the server's two firewalls an instance is. They share the keys and
// differ only in the try limit: the HTTP one allows 2 x Ipwall_Maxtrytimes + 3
// and falls back to 12 tries instead of 10.
enum class FirewallKind { kFtp, kHttp };

// Thread-safety: CheckConnect, CheckLogin, RecordFailure, Forget, ResetTries,
// ClearAll, CountBlocked and IsFull may be called from any number of threads
// at once, also while Start or Stop runs. Each family's table is guarded by
// its own lock, and no operation holds both locks at once. Configure is
// called by the owner before Start, while no other thread uses the instance.
class WL_IPFireWall {
 public:
  // Limits applied by Start.
  static constexpr uint32_t kListMin = 64, kListFallback = 72, kListMax = 1280;
  static constexpr int64_t kLifetimeMin = 30, kLifetimeFallback = 72, kLifetimeMax = 720;
  static constexpr int64_t kTriesMin = 6, kTriesMax = 72;
  static constexpr int64_t kFtpTriesFallback = 10, kHttpTriesFallback = 12;
  static constexpr int64_t kGapMin = 3, kGapFallback = 12, kGapMax = 60;
  // Records of single addresses one IPv6 /64 may hold (without the prefix
  // block); its other addresses share a record of the /64.
  static constexpr uint32_t kRecordsPerPrefix = 8;

  // Constructed values, kept when the settings file cannot be read: both
  // families on, prefix block off, 8 tries, 160 records, 200 s, 15 s.
  explicit WL_IPFireWall(FirewallKind kind);
  virtual ~WL_IPFireWall();

  WL_IPFireWall(const WL_IPFireWall&) = delete;
  WL_IPFireWall& operator=(const WL_IPFireWall&) = delete;

  // Takes over the settings; they take effect at the next Start.
  void Configure(const FirewallConfig& config);

  // Frees any previous tables, clamps the settings, and allocates a zeroed
  // table per enabled family. False when a table cannot be allocated; the
  // instance then stays not ready (and so lets everything through).
  bool Start();
  // Clears ready and frees both tables.
  void Stop();

  // Admission of a new connection (no sweep, aged records do not count):
  // false refuses the address, when its record (its own, else its /64's) is
  // a block, or when it has none and every record is a live block.
  bool CheckConnect(const platform::IpAddress& address);
  // Admission before a login; sweeps the table first when a sweep is due,
  // then as CheckConnect over every record in use.
  bool CheckLogin(const platform::IpAddress& address);
  // Counts one failure of the address (up to the try limit) and renews its
  // time. A new address takes a free slot, else the place of the least
  // recently seen record that is not a block; it is dropped silently when
  // every record is a block. An IPv6 address whose /64 holds
  // kRecordsPerPrefix records already is counted on the /64's record.
  void RecordFailure(const platform::IpAddress& address);
  // Removes the address's own record (never its /64's shared record). True
  // when one was removed.
  bool Forget(const platform::IpAddress& address);
  // Sets the tries of the address's own record back to 0; the record stays.
  void ResetTries(const platform::IpAddress& address);
  // Removes every record of both families.
  void ClearAll();
  // Records of the family whose tries reached the limit, whatever their age.
  int CountBlocked(bool is_ipv4);
  // True when every slot of the family's table holds a block: under attack.
  bool IsFull(bool is_ipv4);

  FirewallKind kind() const { return kind_; }
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool ipv4_enabled() const { return ipv4_enabled_.load(); }
  bool ipv6_enabled() const { return ipv6_enabled_.load(); }
  bool prefix_block() const { return prefix_block_.load(); }
  // After Start these are the clamped values in force.
  uint32_t max_tries() const { return static_cast<uint32_t>(max_tries_.load()); }
  uint32_t list_size() const { return list_size_.load(); }
  int64_t record_lifetime() const { return record_lifetime_.load(); }
  int64_t sweep_gap() const { return sweep_gap_.load(); }

 private:
  struct Record {
    bool in_use = false;
    bool prefix = false;  // counts the addresses of an IPv6 /64 (key: the /64)
    uint32_t tries = 0;
    int64_t time = 0;  // seconds since 1970 of the last failure
    platform::Ipv6Bytes key{};
  };

  struct Table {
    WL_Lock lock;
    std::unique_ptr<Record[]> records;  // guarded by lock; null when not kept
    uint32_t size = 0;                  // guarded by lock
    int64_t last_sweep = 0;             // guarded by lock
  };

  // The family's table when the instance is ready and the family is on.
  Table* TableFor(bool is_ipv4);
  bool KeysMatch(const platform::Ipv6Bytes& a, const platform::Ipv6Bytes& b, bool is_ipv4) const;
  // The address's own in-use record, or -1. Needs the table's lock.
  int64_t FindInUse(const Table& table, const platform::Ipv6Bytes& key, bool is_ipv4) const;
  // The in-use record that counts the address: its own, else the shared
  // record of its /64; -1 when none. Needs the table's lock.
  int64_t FindCounting(const Table& table, const platform::Ipv6Bytes& key, bool is_ipv4) const;
  // The shared record of the /64 of `key`, or -1. Needs the table's lock.
  int64_t FindPrefixRecord(const Table& table, const platform::Ipv6Bytes& key) const;
  // The admission of both checks; `age_test` leaves aged records out.
  bool Admits(const Table& table, const platform::Ipv6Bytes& key, bool is_ipv4, bool age_test,
              int64_t now) const;
  // A slot for a new record: a free one, else the least recently seen
  // record that is not a block; -1 when every record is a block.
  int64_t SlotForNewRecord(const Table& table) const;
  // Own records of addresses of the /64 of `key`. Needs the table's lock.
  uint32_t RecordsInPrefix(const Table& table, const platform::Ipv6Bytes& key) const;
  bool UsesPrefixRecords(bool is_ipv4) const { return !is_ipv4 && !prefix_block_.load(); }
  // Sweeps when due. Needs the table's lock.
  void SweepIfDue(Table& table, int64_t now);
  void FreeTable(Table& table);
  bool AllocateTable(Table& table, uint32_t size, int64_t now);

  const FirewallKind kind_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> ipv4_enabled_{true};
  std::atomic<bool> ipv6_enabled_{true};
  std::atomic<bool> prefix_block_{false};
  // Raw until Start clamps them.
  std::atomic<int64_t> max_tries_{8};
  std::atomic<uint32_t> list_size_{160};
  std::atomic<int64_t> record_lifetime_{200};
  std::atomic<int64_t> sweep_gap_{15};

  Table ipv4_;
  Table ipv6_;
};

}  // namespace orvel

#endif  // ORVEL_PROTECT_IP_FIREWALL_H_
