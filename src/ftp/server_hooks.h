// ServerHooks: the one door from the FTP commands to the server's background
// services. The server implements it (server/orveld_hooks.*); commands ask
// it to act (mail now, keep awake, power, rescan, back up now) and read the
// figures the status replies show, and never see a service object. Unit
// tests hand the commands a recording fake (ftp/server_hooks_fake.h).
#ifndef ORVEL_FTP_SERVER_HOOKS_H_
#define ORVEL_FTP_SERVER_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_service.h"
#include "services/port_mapper.h"

namespace orvel::ftp {

// What a power request asks of the machine.
enum class PowerRequest {
  kPowerOff,   // SHUT, SITE SHUT, the timed shutdown
  kRestart,    // SHUT with an argument
  kHibernate,  // POWR 1
  kSleep,      // POWR with any other number
};

// Figures of the HTTP share service for INFO, INFM, HINF and the pool test.
struct HttpFigures {
  bool present = false;  // the server has an HTTP service at all
  bool running = false;  // started and not stopped
  int sessions_v4 = 0;   // active sessions per family
  int sessions_v6 = 0;
  int session_count = 0;  // configured session slots
  int parked_threads = 0;
  int map_size = 0;
  int map_in_use = 0;
  int map_long_time = 0;
  int64_t bytes_sent = 0;
  uint64_t accepted_v4 = 0;
  uint64_t accepted_v6 = 0;
  uint64_t refused_no_session = 0;
  uint16_t bound_port_v4 = 0;
  uint16_t bound_port_v6 = 0;
  int pool_free_blocks = 0;
  int pool_total_blocks = 0;
  uint64_t pool_allocations = 0;
  uint64_t pool_heap_fallbacks = 0;
};

// Figures of the other background services for the status replies.
struct ServiceFigures {
  bool search_running = false;
  int64_t search_scan_seconds = 0;  // how long the last scan took
  bool disk_io_running = false;
  bool mail_running = false;
  int address_hours = 0;  // whole hours since the last address change
  // Timer backup: thread running, a copy under way, bytes copied, runs.
  bool backup_running = false;
  bool backup_busy = false;
  int64_t backup_bytes = 0;
  int backup_count = 0;
};

// One entry a search found: its virtual path (a folder's ends in "/").
struct SearchFound {
  std::string path;
  bool folder = false;
  uint64_t size = 0;
};

// Thread safety: every member may be called from any command thread at any
// time while the server runs; implementations lock what they touch.
class ServerHooks {
 public:
  virtual ~ServerHooks() = default;

  // NMAL: mail the addresses at the next daemon pass (and wake a sender
  // that waits between retries).
  virtual void MailNow() = 0;
  // The first connection asks the system to keep the computer running
  // (Enable_WinSleepMode).
  virtual void KeepAwake() = 0;
  // Switches the machine off, restarts it or puts it to sleep; false when
  // the system refused. The log is flushed first.
  virtual bool Power(PowerRequest request) = 0;
  // SUDO 0: the search cache scans the shares again; false when no search
  // service runs.
  virtual bool Rescan() = 0;
  // BKUP: the timer backup runs now; false when there is none.
  virtual bool BackUpNow() = 0;
  // GIP6 on an IPv4 connection: the machine's public IPv6 address as text
  // (the probed source address, or a public local one); empty when none.
  virtual std::string Ipv6Address() = 0;
  // LIST **key: the folders and files of the search cache whose virtual
  // path holds `key` among the shares `level` may see, each in index
  // order, `limit` > 0 results at most; false (nothing found) when no
  // search service runs.
  virtual bool Search(std::string_view key, int level, size_t limit,
                      std::vector<SearchFound>* folders, std::vector<SearchFound>* files) = 0;

  virtual ServiceFigures Services() = 0;
  virtual HttpFigures Http() = 0;
  // The active HTTP sessions in slot order (empty when not running).
  virtual std::vector<http::HttpSessionInfo> HttpSessions() = 0;
  // The memory self-test borrows blocks of the HTTP session pool; null
  // when the service does not run.
  virtual void* TakeHttpPoolBlock(size_t size) = 0;
  virtual void GiveHttpPoolBlock(void* block) = 0;

  // PASV and EPSV on IPv4 while router mappings are on: asks the router
  // now to forward `port` to `internal_client`:`port` under `description`.
  // The session holds the result; it is empty when nothing was mapped.
  virtual services::PortMapping MapPassivePort(std::string description, uint16_t port,
                                               std::string internal_client) {
    (void)description, (void)port, (void)internal_client;
    return services::PortMapping();
  }
};

// The answer of a server without services: nothing acts, every figure 0.
class IdleServerHooks : public ServerHooks {
 public:
  void MailNow() override {}
  void KeepAwake() override {}
  bool Power(PowerRequest) override { return false; }
  bool Rescan() override { return false; }
  bool BackUpNow() override { return false; }
  std::string Ipv6Address() override { return std::string(); }
  bool Search(std::string_view, int, size_t, std::vector<SearchFound>*,
              std::vector<SearchFound>*) override {
    return false;
  }
  ServiceFigures Services() override { return {}; }
  HttpFigures Http() override { return {}; }
  std::vector<http::HttpSessionInfo> HttpSessions() override { return {}; }
  void* TakeHttpPoolBlock(size_t) override { return nullptr; }
  void GiveHttpPoolBlock(void*) override {}
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SERVER_HOOKS_H_
