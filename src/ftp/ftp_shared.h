// What the FTP service gets from the server object: settings, tables, logs,
// locks, the firewall and records, server-wide numbers and the door to
// the background services (ServerHooks). Handed over by reference so the FTP code builds
// and tests without the whole server.
#ifndef ORVEL_FTP_FTP_SHARED_H_
#define ORVEL_FTP_FTP_SHARED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "config/accounts.h"
#include "config/proxies.h"
#include "config/settings.h"
#include "http/map_commands.h"
#include "config/shares.h"
#include "ftp/admin_state.h"
#include "core/atomic64.h"
#include "core/lock.h"
#include "core/log.h"
#include "core/mem_pool.h"
#include "protect/ip_firewall.h"
#include "protect/net_record.h"
#include "services/disk_io_daemon.h"
#include "services/disk_jobs.h"
#include "services/message_board.h"
#include "ftp/server_hooks.h"

namespace orvel::ftp {

class FamilyView;
class WL_EFtpCon;

// Server-wide counters shown by status commands and used by XSEC.
struct FtpCounters {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> failed_logins{0};
  std::atomic<uint64_t> proof_logins{0};
  std::atomic<int64_t> last_accept_time{0};
  std::atomic<int64_t> last_session_end{0};
};

// Everything here outlives the FTP service. Settings and tables are written
// only during the start and read without locks afterwards; the account
// bookkeeping is written under `account_lock`.
struct FtpShared {
  const Settings* settings = nullptr;
  WL_Log* main_log = nullptr;
  AccountTable* accounts = nullptr;
  WL_Lock* account_lock = nullptr;
  const ShareTable* shares = nullptr;
  ProxyTable* proxies = nullptr;
  WL_Lock* proxy_lock = nullptr;
  WL_IPFireWall* firewall = nullptr;       // the FTP instance
  WL_IPFireWall* http_firewall = nullptr;  // cleared by CIPW and a login
  FtpNetRecords* records = nullptr;        // null when records are off
  WL_Lock* slot_lock = nullptr;
  WL_Lock* delegation_lock = nullptr;

  // Both families' services (null when a family is off); KILL reaches
  // across families.
  FamilyView* families[2] = {nullptr, nullptr};
  FtpCounters counters[2];  // IPv4, IPv6

  // File transfers: the pool of 512 KB transfer blocks (null: the heap)
  // and the server-wide byte and disk failure counters.
  WL_MemXPool* transfer_pool = nullptr;
  WL_Atomic64 bytes_downloaded;
  WL_Atomic64 bytes_uploaded;
  std::atomic<uint64_t> disk_read_failures{0};
  std::atomic<uint64_t> disk_write_failures{0};
  // Joint-transfer blocks whose checksum did not match.
  std::atomic<uint32_t> joint_checksum_errors{0};

  std::atomic<uint64_t>* server_nonce = nullptr;
  uint32_t server_counter = 0;
  std::string greeting;
  std::atomic<uint8_t>* stopping = nullptr;

  // The fixed data port service (null: none; its ports read 0).
  WL_EFtpCon* fixed_port = nullptr;
  std::function<bool()> http_running;
  // The HTTP share service as the map commands see it (a stopped service
  // when none is set).
  std::function<http::MapService()> map_service;

  // The disk I/O daemon's job queue (RCPY) and its counters (jobs done,
  // copy read and write failures, for the status replies); null: no daemon.
  services::DiskJobQueue* disk_jobs = nullptr;
  const services::DiskIoCounters* disk_io_counters = nullptr;

  // The message board of GBBS, ABBS, DBBS (null: none).
  services::WL_BBSBoard* board = nullptr;

  // The background services as commands see them (null: none, every
  // request refused and every figure 0; see Hooks()).
  ServerHooks* hooks = nullptr;

  // Status and administration commands: the in-memory records, the HTTP
  // service and its visitor lists (null when off), the global memory pool,
  // the server's start time and base folder (snapshot files), the hash
  // counters.
  AdminState admin;
  HttpNetRecords* http_records = nullptr;
  WL_MMemXPool* global_pool = nullptr;
  int64_t start_time = 0;
  std::string base_dir;
  std::atomic<uint64_t> quick_hashes{0};
  std::atomic<uint64_t> full_hashes{0};
  // The server's logs that DLOG empties (the main log is above).
  WL_Log* http_log = nullptr;

  int log_level() const { return settings->log_level; }
  ServerHooks& Hooks() const {
    static IdleServerHooks idle;
    return hooks ? *hooks : idle;
  }
  bool Stopping() const { return stopping && stopping->load() != 0; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_FTP_SHARED_H_
