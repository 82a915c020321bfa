// WL_Orveld: the server object. It owns every table, log, pool, lock and
// service of the server (the FTP families, the background services behind
// the ServerService face, the housekeeping thread), and runs the one start
// and the one stop of a process in their fixed order.
#ifndef ORVEL_SERVER_ORVELD_H_
#define ORVEL_SERVER_ORVELD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "config/accounts.h"
#include "config/proxies.h"
#include "config/settings.h"
#include "config/shares.h"
#include "core/lock.h"
#include "core/log.h"
#include "core/mem_pool.h"
#include "core/thread_control.h"
#include "core/wait_mutex.h"
#include "ftp/data/fixed_port_service.h"
#include "ftp/ftp_shared.h"
#include "ftp/session/ftp_family.h"
#include "http/http_service.h"
#include "platform/power.h"
#include "protect/ip_firewall.h"
#include "protect/net_record.h"
#include "server/ddns_runner.h"
#include "server/mail_sender.h"
#include "server/orveld_hooks.h"
#include "server/server_service.h"
#include "services/address_watch.h"
#include "services/disk_io_daemon.h"
#include "services/disk_jobs.h"
#include "services/message_board.h"
#include "services/port_mapper.h"
#include "services/search_daemon.h"
#include "services/search_index.h"
#include "services/timer_backup.h"
#include "services/upnp_gateway.h"

namespace orvel {

// One per process. Start() and Stop() are called once each, from the
// service main thread; everything else happens on the threads they start.
class WL_Orveld {
 public:
  // `base_dir` is the folder the configuration lives in, ending in "/".
  explicit WL_Orveld(std::string base_dir);
  virtual ~WL_Orveld();
  WL_Orveld(const WL_Orveld&) = delete;
  WL_Orveld& operator=(const WL_Orveld&) = delete;

  // Runs the start sequence. On failure `error` gets -3 or -4 from the first
  // step, else 0, and the message is in the main log when it was open.
  bool Start(int* error);
  // Runs the stop sequence. False when the session tables are missing.
  bool Stop();

  const std::string& base_dir() const { return base_dir_; }
  const Settings& settings() const { return settings_; }
  WL_Log& main_log() { return main_log_; }
  // The line of the step that failed the start (empty before a failure),
  // for the service's status.
  const std::string& start_failure() const { return start_failure_; }
  // A problem the start met without failing (a log that cannot be
  // written), for the service's status; empty when none.
  const std::string& start_warning() const { return start_warning_; }
  // The HTTP share service: its map table, memory link and state for the
  // FTP map commands and status replies.
  http::WL_OrvHttpSvr& http_service() { return http_; }

 private:
  friend class OrveldHooks;  // reads the services' figures, passes requests on

  bool Fail(const char* message);
  // A bind refused for want of the right to listen below 1024 gets a line
  // that says so.
  void ExplainBindFailure(uint16_t port, int system_error);
  // Fail, with the TLS context's reason as the start's failure line.
  bool FailWithTlsProblem(const char* message);
  void Log(const char* text);
  void DrawServerNonce();
  void RenewServerNonceIfIdle();
  void Housekeeping();
  void DaemonTasks();
  // The timed shutdown and the keep-awake request of a daemon pass.
  void PowerTasks();
  // The address watch (while mail, which asks it itself, is off) and the
  // DDNS command.
  void AddressTasks(int64_t now);
  // The source address towards a fixed public IPv6 address.
  static bool ProbeIpv6Source(platform::Endpoint* source);
  std::string BuildGreeting() const;
  // The start sequence, in its order. Each returning bool has written its
  // failure line when it returns false.
  bool AllocateScratch();
  void LoadConfiguration();
  void OpenMainLog();
  void CreateFtpFamilies();
  bool CreateSessionResources();
  bool StartPoolsAndProtection();
  bool StartSharedServices();
  bool StartFixedDataPort();
  bool StartHttpService();
  // config/report.txt: what this start loaded.
  void WriteReport();
  // The folder the logs go to: Log_Path when set, else the base folder.
  std::string LogFolder() const;
  bool OpenFtpListeners();
  bool CreateFtpTlsContexts();
  bool StartDaemons();
  bool StartFtpThreads();
  bool StartLateServices();
  // Router mappings: the mapper's thread, and a listener's port for it.
  void StartPortMapper();
  void MapListenerPort(const char* format, uint16_t port);
  // The TLS context of family 0 (IPv4) or 1 (IPv6); false when it could not
  // be made.
  bool CreateFtpTlsContext(int family_index);
  // Every service in start order; the stop sequence asks them in turn.
  void RequestServiceStops();
  bool AnyServiceThreadRunning() const;
  // Body of the housekeeping thread: log flushes, daemon tasks, nonce.
  void HousekeepingLoop(const ThreadControl& tcb);

  const std::string base_dir_;
  std::string start_failure_;
  std::string start_warning_;
  std::string tls_problem_;  // why the first FTP TLS context failed

  Settings settings_;
  AccountTable accounts_;
  ShareTable shares_;
  ProxyTable proxies_;

  WL_Log main_log_;
  WL_WaitMutex shared_wake_;  // search daemon and timer backup
  WL_MemXPool ftp_pool_;
  WL_MMemXPool global_pool_;

  WL_IPFireWall ftp_firewall_{FirewallKind::kFtp};
  WL_IPFireWall http_firewall_{FirewallKind::kHttp};
  FtpNetRecords ftp_records_;
  HttpNetRecords http_records_;
  bool records_started_ = false;

  WL_Lock slot_lock_;
  WL_Lock delegation_lock_;
  WL_Lock account_lock_;
  WL_Lock proxy_lock_;

  // The router's port forwarding while UPnP mapping is on. Before
  // everything that may hold a passive port's mapping (the sessions), so
  // that it is there for their last release.
  services::RouterGateway upnp_gateway_;
  services::PortMapper port_mapper_{&upnp_gateway_};

  ftp::FtpShared ftp_shared_;
  OrveldHooks hooks_{this};  // the commands' door to the services below
  // The machine's power (recorded only in test builds and under tests).
  std::unique_ptr<platform::PowerControl> power_control_ = platform::MakePowerControl();
  int64_t timed_shutdown_checked_ = 0;  // housekeeping thread
  std::unique_ptr<ftp::FtpFamily> ftp_[2];  // IPv4, IPv6
  std::unique_ptr<char[]> scratch_[2];      // interpreter scratch buffers

  // The HTTP share service: started after the fixed data port service and
  // stopped after the firewall in the stop sequence, outside the services
  // below (its threads end in its own stop step, not with the daemons).
  http::WL_OrvHttpSvr http_{&http_firewall_, &http_records_};

  // The copy jobs of RCPY and the daemon that runs them (its thread is
  // disk_io_daemon_ below).
  services::DiskJobQueue disk_jobs_;
  services::DiskIoDaemon disk_io_{&disk_jobs_};
  // The search cache and the daemon that rebuilds it (its thread is
  // search_daemon_ below).
  services::SearchCache search_cache_;
  services::SearchDaemon search_{&search_cache_, &shares_, &shared_wake_};
  // The folder mirror the timer backup thread (timer_backup_ below) runs.
  services::TimerBackup backup_;

  // The message board (in memory only, empty at every start).
  services::WL_BBSBoard board_;

  // The background services (the FTP threads live in FtpFamily). Those
  // whose work is still to come start nothing yet.
  // The fixed data port service: started in its own step, its listener
  // threads stopped with the others through the face below.
  ftp::WL_EFtpCon fixed_port_;
  ForwardingService fixed_data_port_{"fixed data port", [this] { fixed_port_.RequestStop(); },
                                     [this] { return fixed_port_.Running(); }};
  ThreadService search_daemon_;
  ThreadService disk_io_daemon_;
  ThreadService housekeeping_;
  ThreadService timer_backup_;
  MailSender mail_sender_;
  DdnsRunner ddns_command_{&settings_};
  // The machine's IPv6 addresses as the daemon tasks last saw them.
  services::AddressWatch address_watch_;
  // The router mappings' thread (port_mapper_ above).
  ThreadService upnp_;
  IdleService power_{"power"};
  ServerService* services_[9] = {&fixed_data_port_, &search_daemon_, &disk_io_daemon_,
                                 &housekeeping_,    &timer_backup_,  &mail_sender_,
                                 &ddns_command_,    &upnp_,          &power_};

  std::atomic<uint64_t> server_nonce_{0};
  int64_t nonce_renewed_at_ = 0;
  std::atomic<uint8_t> stopping_{0};

  // Housekeeping state (housekeeping thread).
  int64_t last_log_flush_ms_ = 0;
  int64_t last_tick_advance_ms_ = 0;
  int housekeeping_ticks_ = 0;
};

}  // namespace orvel

#endif  // ORVEL_SERVER_ORVELD_H_
