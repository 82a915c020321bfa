// WL_EFtpCon, the fixed data port service: one listener per address family
// on a well-known port, where clients open the data connections of sessions
// that registered with CONN or CONS. A connection first identifies itself
// with a 43-byte line (slot index and session key, from the control
// connection's address); the service then hands it to the session's wait
// entry, where the session's command worker takes it. Unidentified
// connections wait in a pending table of the listener thread, with limits
// per address and a connect time-out; identified ones the worker did not
// take are dropped after the wait time-out. Its own log is config/elog.txt.
#ifndef ORVEL_FTP_DATA_FIXED_PORT_SERVICE_H_
#define ORVEL_FTP_DATA_FIXED_PORT_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "core/log.h"
#include "core/thread_control.h"
#include "ftp/data/fixed_port_table.h"
#include "platform/socket.h"

namespace orvel::ftp {

// The service's settings, as the start hands them over.
struct FixedPortConfig {
  bool ipv4 = false;
  bool ipv6 = false;
  uint16_t port4 = 2020;
  uint16_t port6 = 2020;
  int64_t connect_timeout = 100;  // seconds a connection may take to identify
  int64_t wait_timeout = 310;     // seconds an identified connection waits
  bool log = false;               // config/elog.txt
  bool debug = false;             // debug messages, log written at once
  bool upnp = false;              // the router mapping of the IPv4 port
  int send_timeout = 0;           // seconds; 0: none
  int64_t flush_interval = 0;     // log flush interval; 0: the log's own
  std::string log_folder;         // ends in "/"

  // The clamps of the service itself (beyond those of the settings file).
  static FixedPortConfig FromSettings(const Settings& s, const std::string& log_folder);
};

// Extra pending connections one address may have beyond its waiting entries.
inline constexpr int kFixedSurplusPerAddress = 12;
inline constexpr int kFixedPendingEntries = 64;

// Error numbers of Start.
inline constexpr int kFixedErrorSocket = 1;
inline constexpr int kFixedErrorBind = 2;
inline constexpr int kFixedErrorListen = 3;
inline constexpr int kFixedErrorThread = 4;

// Thread safety: Configure, Start and Stop run on the server's start and
// stop thread; everything else may be called from any thread while the
// service runs (the tables have their own locks, the counters are atomic).
class WL_EFtpCon {
 public:
  WL_EFtpCon() = default;
  ~WL_EFtpCon();
  WL_EFtpCon(const WL_EFtpCon&) = delete;
  WL_EFtpCon& operator=(const WL_EFtpCon&) = delete;

  void Configure(const FixedPortConfig& config);
  // Opens the log, binds and listens on the port of every enabled family
  // and starts the listener threads. False with `*error` (kFixedError...)
  // and last_system_error() when a step failed; Stop then cleans up.
  bool Start(int* error);
  // Asks the listener threads to end; does not wait.
  void RequestStop();
  bool Running() const;
  // After the threads have ended: closes the listeners, the pending and
  // wait entries and the log.
  void Stop();

  // The family's fixed data port, or 0 when its listener does not run.
  uint16_t FixedPort(int family) const;
  int last_system_error() const { return last_system_error_; }
  const FixedPortConfig& config() const { return config_; }

  // The wait entries, for the sessions. Each is refused (false, nothing)
  // when that family's listener does not run.
  bool AddEntry(int family, int index, const platform::Endpoint& client, std::string_view key,
                bool protect, bool response, uint16_t key_number, WL_WaitMutex* wake);
  void RemoveEntry(int family, int index);
  bool IsConnected(int family, int index) const;
  FixedReadiness Readiness(int family, int index, std::string_view key) const;
  TakeResult Take(int family, int index, std::string_view key, platform::Socket* out);

  // Figures: identified connections and refused ones per family, entries
  // in use per family.
  int64_t identified(int family) const { return listener(family).identified.load(); }
  int64_t refused(int family) const { return listener(family).refused.load(); }
  int ActiveEntries(int family) const;

  WL_Log& log() { return log_; }

 private:
  struct Pending {
    bool in_use = false;
    platform::Socket socket;
    int64_t accept_time = 0;
    platform::Endpoint client;
    size_t received = 0;
    char buffer[kIdentLineBytes] = {};
  };
  struct Listener {
    int family = 4;
    uint16_t port = 0;
    platform::Socket socket;
    ThreadControl tcb;
    FixedPortTable table;
    std::atomic<uint8_t> running{0};  // the listener is up: entries may be added
    std::atomic<uint8_t> purge{0};    // a waiting entry went: look for orphans
    std::atomic<int64_t> identified{0};
    std::atomic<int64_t> refused{0};
    // The listener thread's own.
    Pending pending[kFixedPendingEntries];
    int64_t last_sweep = 0;
  };

  const Listener& listener(int family) const { return family == 6 ? v6_ : v4_; }
  Listener& listener(int family) { return family == 6 ? v6_ : v4_; }
  bool OpenListener(Listener& l, int* error);
  void ListenLoop(Listener& l);
  void AcceptAll(Listener& l);
  void AcceptOne(Listener& l, platform::Socket socket, const platform::Endpoint& peer);
  void ReadPending(Listener& l);
  void FinishIdentification(Listener& l, int pending_index);
  void Refuse(Listener& l, int pending_index);
  void PurgeOrphans(Listener& l);
  void Sweep(Listener& l);
  int PendingCount(const Listener& l) const;
  bool LogOn() const { return log_.is_open(); }
  void LogF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DebugF(const char* format, ...) __attribute__((format(printf, 2, 3)));

  FixedPortConfig config_;
  WL_Log log_;
  Listener v4_;
  Listener v6_;
  int last_system_error_ = 0;
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_FIXED_PORT_SERVICE_H_
