// Connection records: a fixed list of the 16 most recent client addresses of
// one kind of event (connections, logins, bad logins, uploads, downloads,
// HTTP visits), each with its time, a count and the kind of its last event,
// written out as the lines of the visitor-list replies.
#ifndef ORVEL_PROTECT_NET_RECORD_H_
#define ORVEL_PROTECT_NET_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/lock.h"
#include "platform/ip_address.h"

namespace orvel {

// Kind codes of a recorded event.
inline constexpr int32_t kRecordKindNone = 0;         // "-": a plain event, or the server was full
inline constexpr int32_t kRecordKindBadPassword = 1;  // "E_Pass": wrong password
inline constexpr int32_t kRecordKindUnknown = 2;      // "Unknown": refused or other failed login
inline constexpr int32_t kRecordKindOverflow = 3;     // "OVF": missing or over-long password
inline constexpr int32_t kRecordKindBadFile = 4;      // "BadF"

// The label written for a kind code ("=" for codes without one).
const char* RecordKindLabel(int32_t kind);

// Local time text "hh:mm:ss yyyy-mm-dd" of `seconds`, or "Out of time".
std::string RecordTimeText(int64_t seconds);

// Thread-safety: every operation may be called from any thread; the entries
// are guarded by the list's own lock. Start and Stop too, though the owner
// normally calls them while no other thread uses the list.
class WL_NetRecord {
 public:
  static constexpr int kEntries = 16;
  // Entries this old are released (10 days).
  static constexpr int64_t kMaxAgeSeconds = 864000;
  // A list write stops when less capacity than this remains.
  static constexpr size_t kLineReserve = 231;

  WL_NetRecord();
  virtual ~WL_NetRecord();

  WL_NetRecord(const WL_NetRecord&) = delete;
  WL_NetRecord& operator=(const WL_NetRecord&) = delete;

  // Allocates and clears the entries; false when allocation fails.
  bool Start();
  // Frees the entries. Adds do nothing and writes write nothing until the
  // next Start.
  void Stop();
  bool started() const;

  void AddIPv4(uint32_t host_order, int32_t kind);
  void AddIPv6(const platform::Ipv6Bytes& bytes, int32_t kind);
  void Add(const platform::IpAddress& address, int32_t kind);

  // Writes "200-Ftp: <address> time:<time> [<kind label>:<count>]\r\n" per
  // live entry into `buffer`, at most `max_lines` lines, stopping when fewer
  // than kLineReserve bytes of `capacity` remain. Returns the bytes written;
  // the text is followed by a zero byte when room remains for it.
  size_t WriteFtpStyle(char* buffer, size_t capacity, int max_lines);
  // The same with "200-Ftp: <address> time:<time> [<count>]\r\n" ("Http"
  // when `ftp` is false).
  size_t WriteShort(char* buffer, size_t capacity, bool ftp, int max_lines);

 private:
  struct Entry {
    bool in_use = false;
    int32_t kind = 0;
    platform::IpAddress address;
    int64_t time = 0;
    uint64_t count = 0;
  };

  enum class Style { kFtpWithKind, kShortFtp, kShortHttp };
  size_t Write(char* buffer, size_t capacity, int max_lines, Style style);

  mutable WL_Lock lock_;
  std::unique_ptr<Entry[]> entries_;  // guarded by lock_; null while stopped
};

// The FTP side's lists, started when Iprecord_Enable is set.
struct FtpNetRecords {
  WL_NetRecord connect_ipv4;  // every accepted control connection (VFCL)
  WL_NetRecord connect_ipv6;
  WL_NetRecord login_ipv4;  // every completed login (VFLS)
  WL_NetRecord login_ipv6;
  WL_NetRecord bad_visitor;  // refused connections and failed logins (VBLS)
  WL_NetRecord upload;       // FULS
  WL_NetRecord download;     // FDLS

  bool StartAll();
  void StopAll();
};

// The HTTP side's lists, started when Iprecord_Enable is set.
struct HttpNetRecords {
  WL_NetRecord connect;       // accepted connections, with Record_Loginip
  WL_NetRecord visitor_ipv4;  // VHLS
  WL_NetRecord visitor_ipv6;
  WL_NetRecord long_map;   // long-time link downloads (WLLS)
  WL_NetRecord short_map;  // short-time link downloads (WNLS)

  bool StartAll();
  void StopAll();
};

}  // namespace orvel

#endif  // ORVEL_PROTECT_NET_RECORD_H_
