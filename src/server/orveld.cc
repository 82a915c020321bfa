// The server object's start and stop sequences and the bodies of the
// threads it owns directly (housekeeping in orveld_housekeeping.cc).
#include "server/orveld.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/ini_rw.h"
#include "core/log_level.h"
#include "core/secure_random.h"
#include "core/thread_message.h"
#include "ftp/session/control_tls.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/tls.h"
#include "server/server_report.h"

namespace orvel {
namespace {

constexpr size_t kMainLogCapacity = 0x200000;
constexpr size_t kScratchBytes = 3201;

bool AnyTlsConfigured(const Settings& s) {
  return (s.ftpssl_ipv4 > 0 && s.ipv4_enable) || (s.ftpssl_ipv6 > 0 && s.ipv6_enable) ||
         s.http_ipv4ssl || s.http_ipv6ssl || s.tls_sendmail;
}

bool FtpOrHttpTlsConfigured(const Settings& s) {
  return (s.ftpssl_ipv4 > 0 && s.ipv4_enable) || (s.ftpssl_ipv6 > 0 && s.ipv6_enable) ||
         s.http_ipv4ssl || s.http_ipv6ssl;
}

}  // namespace

WL_Orveld::WL_Orveld(std::string base_dir)
    : base_dir_(std::move(base_dir)),
      // The search cache's scans; the stop closes the shared wake object.
      search_daemon_("search daemon",
                     [this](const ThreadControl& tcb) { search_.Run(tcb, &stopping_); }),
      // The copy jobs of RCPY; a stop request comes with a wake message.
      disk_io_daemon_(
          "disk io daemon",
          [this](const ThreadControl& tcb) { disk_io_.Run(tcb, &stopping_); },
          [](const ThreadControl& tcb) { PostThreadMessage(tcb.thread_id.load(), kMsgWake); }),
      housekeeping_("housekeeping",
                    [this](const ThreadControl& tcb) { HousekeepingLoop(tcb); }),
      timer_backup_(
          "timer backup", [this](const ThreadControl& tcb) { backup_.Run(tcb); },
          [this](const ThreadControl&) { backup_.RequestStop(); }),
      mail_sender_(&settings_, &main_log_, base_dir_, &address_watch_, [this] {
        services::MailBodyInputs in;
        in.start_time = ftp_shared_.start_time;
        in.ftp_port4 = settings_.port_service;
        in.ftp_port6 = settings_.port_serviceipv6;
        in.http_port4 = settings_.http_serviceport;
        in.http_port6 = settings_.http_serviceportipv6;
        in.firewall_full4 = ftp_firewall_.ready() && ftp_firewall_.IsFull(true);
        in.firewall_full6 = ftp_firewall_.ready() && ftp_firewall_.IsFull(false);
        return in;
      }),
      upnp_(
          "upnp", [this](const ThreadControl& tcb) { port_mapper_.Run(tcb); },
          [this](const ThreadControl&) { port_mapper_.Wake(); }) {
  ResetToBuiltIn(&settings_, base_dir_);
  ftp_shared_.settings = &settings_;
  ftp_shared_.main_log = &main_log_;
  ftp_shared_.accounts = &accounts_;
  ftp_shared_.account_lock = &account_lock_;
  ftp_shared_.shares = &shares_;
  ftp_shared_.proxies = &proxies_;
  ftp_shared_.proxy_lock = &proxy_lock_;
  ftp_shared_.firewall = &ftp_firewall_;
  ftp_shared_.http_firewall = &http_firewall_;
  ftp_shared_.slot_lock = &slot_lock_;
  ftp_shared_.delegation_lock = &delegation_lock_;
  ftp_shared_.transfer_pool = &ftp_pool_;
  ftp_shared_.server_nonce = &server_nonce_;
  ftp_shared_.stopping = &stopping_;
  ftp_shared_.http_running = [this] { return http_.running(); };
  ftp_shared_.map_service = [this] { return http_.map_service(); };
  ftp_shared_.disk_jobs = &disk_jobs_;
  ftp_shared_.disk_io_counters = &disk_io_.counters();
  ftp_shared_.board = &board_;
  ftp_shared_.hooks = &hooks_;
  ftp_shared_.http_records = &http_records_;
  ftp_shared_.http_log = &http_.log();
  ftp_shared_.global_pool = &global_pool_;
  ftp_shared_.fixed_port = &fixed_port_;
  ftp_shared_.base_dir = base_dir_;
}

WL_Orveld::~WL_Orveld() = default;

void WL_Orveld::Log(const char* text) {
  if (main_log_.is_open()) main_log_.Write(text, WL_Log::kWithTime);
}

bool WL_Orveld::Fail(const char* message) {
  Log(message);
  if (start_failure_.empty()) {
    start_failure_ = message;
    while (!start_failure_.empty() &&
           (start_failure_.back() == '\n' || start_failure_.back() == '\r')) {
      start_failure_.pop_back();
    }
  }
  return false;
}

bool WL_Orveld::FailWithTlsProblem(const char* message) {
  Fail(message);
  if (!tls_problem_.empty()) start_failure_ = tls_problem_;
  return false;
}

void WL_Orveld::ExplainBindFailure(uint16_t port, int system_error) {
  if (system_error != EACCES || port >= 1024) return;
  char line[200];
  std::snprintf(line, sizeof(line),
                "Error: port %u is below 1024 and the service may not listen there "
                "(no CAP_NET_BIND_SERVICE): start it as orveld.service or choose a port "
                "from 1024",
                static_cast<unsigned>(port));
  start_failure_ = line;
  Log((start_failure_ + "\r\n").c_str());
}

void WL_Orveld::DrawServerNonce() {
  // The nonce is mixed into the login proofs, so it comes from the secure
  // generator; the floor keeps it a large number as clients expect.
  uint64_t nonce = SecureRandom64();
  nonce ^= std::rotl(static_cast<uint64_t>(platform::Now()), 17);
  nonce += platform::CurrentThreadId() % 65000000u;
  nonce ^= std::rotl(static_cast<uint64_t>(platform::TickMs()), 29);
  if (nonce < 10000) nonce += 82110;
  server_nonce_ = nonce;
  nonce_renewed_at_ = platform::Now();
  ftp_shared_.start_time = nonce_renewed_at_;
  uint32_t counter = static_cast<uint32_t>(~static_cast<uint64_t>(platform::TickMs()) ^ nonce);
  counter ^= static_cast<uint32_t>(SecureRandom64());
  if (counter < 80000000u) counter += 17530861u;
  ftp_shared_.server_counter = counter;
}

std::string WL_Orveld::BuildGreeting() const {
  char buf[501];
  std::snprintf(buf, sizeof(buf), "220 Orvel service %d.%02d.%d[w] %s|%llx\r\n", 3, 80, 1,
                "Orvel home file server, (c) the Orvel developers",
                static_cast<unsigned long long>(settings_.code_shake));
  return buf;
}

bool WL_Orveld::Start(int* error) {
  if (error) *error = 0;
  if (!AllocateScratch()) {
    if (error) *error = -3;
    return false;
  }
  DrawServerNonce();
  LoadConfiguration();
  OpenMainLog();
  CreateFtpFamilies();
  return CreateSessionResources() && StartPoolsAndProtection() && StartSharedServices() &&
         OpenFtpListeners() && CreateFtpTlsContexts() && StartDaemons() && StartFtpThreads() &&
         StartLateServices();
}

bool WL_Orveld::AllocateScratch() {
  for (auto& scratch : scratch_) {
    if (!scratch) scratch.reset(new (std::nothrow) char[kScratchBytes]);
    if (!scratch) return false;
    std::memset(scratch.get(), 0, kScratchBytes);
  }
  return true;
}

void WL_Orveld::LoadConfiguration() {
  // Settings with the corrections of the start, then the tables that
  // depend on them; mail and backup state come with their services.
  LoadSettings(base_dir_ + std::string(kSettingsFile), base_dir_, &settings_);
  ApplyStartCorrections(&settings_);
  LoadShares(base_dir_ + std::string(kShareFile), &shares_);
  LoadAccounts(base_dir_ + std::string(kAccountFile), settings_, &accounts_);
  LoadProxies(base_dir_ + std::string(kProxyFile), &proxies_);
  if (settings_.timeout_logflush >= 60 && settings_.timeout_logflush <= 3000) {
    main_log_.SetFlushInterval(settings_.timeout_logflush);
  }
}

std::string WL_Orveld::LogFolder() const {
  return settings_.log_path.empty() ? base_dir_ : settings_.log_path;
}

void WL_Orveld::OpenMainLog() {
  // LoadSettings already turned a negative Log_Level into 0.
  if (!LogAt(settings_.log_level, kLogBasic)) return;
  std::string folder = LogFolder();
  platform::MakeDirectories(folder + "config", 0755);
  if (settings_.debugmode_enable) main_log_.SetDebug(true);
  main_log_.Open(folder + "config/xlog.txt", kMainLogCapacity);
  Log("Orveld service starting\r\n");
  // The log is written at its first flush; a folder the service cannot
  // write would lose it without a word, so it is said now (the service's
  // status, and standard error for the journal).
  if (!platform::AppendFile(folder + "config/xlog.txt", "")) {
    start_warning_ = "Error: the service cannot write its log " + folder +
                     "config/xlog.txt (the folder is not writable by its user): no log is kept";
  }
}

void WL_Orveld::CreateFtpFamilies() {
  // The families exist from here on, with the corrected settings.
  ftp_shared_.greeting = BuildGreeting();
  ftp_[0] = std::make_unique<ftp::FtpFamily>(4, &ftp_shared_);
  ftp_[1] = std::make_unique<ftp::FtpFamily>(6, &ftp_shared_);
  if (settings_.ipv4_enable) ftp_shared_.families[0] = ftp_[0].get();
  if (settings_.ipv6_enable) ftp_shared_.families[1] = ftp_[1].get();
}

bool WL_Orveld::CreateSessionResources() {
  // Memory logs and wait objects of the used slots.
  if (LogAt(settings_.log_level, kLogBasic)) {
    if (!ftp_[0]->CreateMemoryLogs() || !ftp_[1]->CreateMemoryLogs()) {
      return Fail("Error: service failed to malloc memory logs\r\n");
    }
  }
  if (!ftp_[0]->CreateWaitObjects() || !ftp_[1]->CreateWaitObjects() || !shared_wake_.Init(72)) {
    return Fail("Error: service failed to malloc mutex lock\r\n");
  }
  return true;
}

bool WL_Orveld::StartPoolsAndProtection() {
  const bool global_pool_ready =
      global_pool_.Init(settings_.globalmempool_small, settings_.globalmempool_middle,
                        settings_.globalmempool_big, settings_.globalmempool_large);
  if (!global_pool_ready) Log("Waring: service failed to start global memory pool\r\n");
  int blocks = static_cast<int>(settings_.ftpmempool_blocks);
  if (blocks > 0) {
    int workers = settings_.threadpool_ftpipv4 + settings_.threadpool_ftpipv6 + 1;
    if (blocks < workers) blocks = workers;
    if (blocks > 32 && blocks > 2 * settings_.user_max) blocks = 2 * settings_.user_max + 1;
    ftp_pool_.Init(blocks);
  }
  FirewallConfig fw;
  fw.disable_ipv4 = settings_.ipwall_disableipv4;
  fw.disable_ipv6 = settings_.ipwall_disableipv6;
  fw.max_try_times = settings_.ipwall_maxtrytimes;
  fw.max_record_sec = settings_.ipwall_maxrecordsec;
  fw.loop_gap_sec = settings_.ipwall_loopgapsec;
  fw.list_num = settings_.ipwall_listnum;
  fw.prefix6_block = settings_.ipwall_prefix6block;
  ftp_firewall_.Configure(fw);
  ftp_firewall_.Start();
  // The HTTP firewall and the HTTP visitor lists start with the HTTP service.
  http_firewall_.Configure(fw);
  board_.Start(settings_.bbs_enable);
  if (settings_.iprecord_enable) {
    records_started_ = ftp_records_.StartAll();
    if (records_started_) ftp_shared_.records = &ftp_records_;
  }
  return true;
}

bool WL_Orveld::StartSharedServices() {
  // The TLS library and the certificate files, then the fixed data port
  // (always on), the HTTP share server and the report file.
  if (AnyTlsConfigured(settings_)) platform::InitTlsLibrary();
  if (FtpOrHttpTlsConfigured(settings_)) {
    bool ftp_missing = settings_.tls_certificatefile.empty() || settings_.tls_privatekeyfile.empty();
    bool http_missing = (settings_.http_ipv4ssl || settings_.http_ipv6ssl) &&
                        (settings_.httptls_certificatefile.empty() ||
                         settings_.httptls_privatekeyfile.empty());
    if (ftp_missing || http_missing) {
      Log("Waring: service failed to find certificate file for TLS\r\n");
    }
  }
  StartPortMapper();
  if (!StartFixedDataPort()) return false;
  // The fixed data port's IPv4 listener is forwarded by the router once it listens.
  if (settings_.ipv4_enable) MapListenerPort("Orveld_FixDPort4_%u", fixed_port_.config().port4);
  if (!StartHttpService()) return false;
  if (!settings_.report_disable) WriteReport();
  return true;
}

bool WL_Orveld::StartFixedDataPort() {
  // Log_Level 0 keeps the service's log off as well.
  fixed_port_.Configure(ftp::FixedPortConfig::FromSettings(settings_, LogFolder()));
  int error = 0;
  if (fixed_port_.Start(&error)) return true;
  const int system_error = fixed_port_.last_system_error();
  fixed_port_.Stop();
  char line[96];
  std::snprintf(line, sizeof(line), "Error: failed to start fix data connect service:%d(%d)\r\n",
                -401, error);
  Fail(line);
  const ftp::FixedPortConfig& c = fixed_port_.config();
  ExplainBindFailure(c.ipv4 ? c.port4 : c.port6, system_error);
  // The service reports the system's reason (a port in use) as its exit code.
  if (system_error != 0) platform::SetLastPlatformError(system_error);
  return false;
}

void WL_Orveld::WriteReport() {
  ReportInputs in;
  in.settings = &settings_;
  in.accounts = &accounts_;
  in.shares = &shares_;
  in.proxies = &proxies_;
  const http::HttpServiceConfig& http = http_.config();
  in.http_ipv4 = http.ipv4;
  in.http_ipv6 = http.ipv6;
  in.http_nettype4 = http.nettype4;
  in.http_nettype6 = http.nettype6;
  in.http_log_level = http.log_level;
  in.http_sessions = http.session_count;
  in.ftp_firewall_started = ftp_firewall_.ready();
  in.ftp_firewall_ipv4 = ftp_firewall_.ipv4_enabled();
  in.ftp_firewall_ipv6 = ftp_firewall_.ipv6_enabled();
  in.http_firewall_started = http_firewall_.ready();
  in.http_firewall_ipv4 = http_firewall_.ipv4_enabled();
  in.http_firewall_ipv6 = http_firewall_.ipv6_enabled();
  // Simple mode is the administrator tool's; the server reads it for this
  // line only.
  WL_IniRW ini;
  if (ini.Open(base_dir_ + std::string(kSettingsFile))) {
    in.simple_mode = ini.GetInt(kSecSimple, "Mode_GuestSimplest", 0) != 0;
  }
  in.base_dir = base_dir_;
  in.now = platform::Now();
  const std::string report = BuildServerReport(in, static_cast<uint64_t>(platform::TickMs()));
  // It names the accounts and the sign code: for the owner's eyes only.
  platform::WriteFileAtomic(base_dir_ + "config/report.txt", report, 0600);
}

bool WL_Orveld::StartHttpService() {
  // It serves the families FTP serves.
  if (!settings_.ipv4_enable && !settings_.ipv6_enable) return true;
  http_.Configure(http::HttpConfigFromSettings(settings_, LogFolder()));
  http_.SetKeepAwake([this] { hooks_.KeepAwake(); });
  int error = 0;
  if (http_.Start(&error)) {
    if (settings_.ipv4_enable) MapListenerPort("Orveld_HttpPort4_%u", http_.config().port4);
    return true;
  }
  const int system_error = http_.last_system_error();
  http_.Stop();
  char line[96];
  std::snprintf(line, sizeof(line), "Error: failed to start web service:%d(%d)\r\n", error,
                http_.internal_error());
  // The service reports the system's reason (a port in use) as its exit code.
  Fail(line);
  uint16_t http_port = 65535;
  if (settings_.ipv4_enable) http_port = std::min(http_port, settings_.http_serviceport);
  if (settings_.ipv6_enable) http_port = std::min(http_port, settings_.http_serviceportipv6);
  ExplainBindFailure(http_port, system_error);
  if (system_error != 0) platform::SetLastPlatformError(system_error);
  return false;
}

bool WL_Orveld::OpenFtpListeners() {
  std::string message;
  const uint16_t ports[2] = {settings_.port_service, settings_.port_serviceipv6};
  const bool enabled[2] = {settings_.ipv4_enable, settings_.ipv6_enable};
  for (int i = 0; i < 2; ++i) {
    if (!enabled[i] || ftp_[i]->OpenListener(ports[i], &message)) continue;
    const int system_error = platform::LastPlatformError();
    Fail(message.c_str());
    ExplainBindFailure(ports[i], system_error);
    platform::SetLastPlatformError(system_error);
    return false;
  }
  return true;
}

bool WL_Orveld::CreateFtpTlsContexts() {
  // A TLS that is only offered and cannot be had is logged; a required one
  // fails the start.
  if (settings_.ftpssl_ipv4 > 0 && settings_.ipv4_enable && !CreateFtpTlsContext(0)) {
    Log("SSL_Error: SSL_Ipv4  , init ctx failed\r\n");
    if (settings_.ftpssl_ipv4 == 2) return FailWithTlsProblem("Error: SSL_Ipv4 ,init ctx failed\r\n");
  }
  if (settings_.ftpssl_ipv6 > 0 && settings_.ipv6_enable && !CreateFtpTlsContext(1)) {
    Log("SSL_Error: SSL_Ipv6  , init ctx failed\r\n");
    if (settings_.ftpssl_ipv6 == 2) return FailWithTlsProblem("Error: SSL_Ipv6 ,init ctx failed\r\n");
  }
  return true;
}

bool WL_Orveld::StartDaemons() {
  search_.Configure(settings_.file_hidesysrdly, settings_.search_level > 0,
                    settings_.timeout_poolrefresh);
  if (!settings_.search_disable && !search_daemon_.Start()) {
    return Fail("Error: failed to start pool daemon thread\r\n");
  }
  if (!disk_io_daemon_.Start()) return Fail("Error: failed to start disk io daemon thread\r\n");
  // Housekeeping: log flushes, the daemon tasks, the nonce renewal.
  last_log_flush_ms_ = last_tick_advance_ms_ = platform::TickMs();
  if (!housekeeping_.Start()) return Fail("Error: failed to start housekeeping thread\r\n");
  return true;
}

bool WL_Orveld::StartFtpThreads() {
  if (settings_.ipv4_enable) {
    if (!ftp_[0]->StartDaemonThread()) return Fail("Error: failed to start ipv4 daemon thread\r\n");
    if (!ftp_[0]->StartListenThread()) return Fail("Error: failed to start ipv4 listen thread\r\n");
    MapListenerPort("Orveld_ServicePort4_%u", settings_.port_service);
  }
  if (settings_.ipv6_enable) {
    if (!ftp_[1]->StartDaemonThread()) return Fail("Error: failed to start ipv6 daemon thread\r\n");
    if (!ftp_[1]->StartListenThread()) return Fail("Error: failed to start ipv6 listen thread\r\n");
  }
  if (!settings_.ipv4_enable && !settings_.ipv6_enable) {
    return Fail("Error: bad setting found , ipv4 and ipv4 are disabled\r\n");
  }
  return true;
}

bool WL_Orveld::StartLateServices() {
  // The timer backup runs only when it is on and has a complete pair; a
  // settings change takes a restart. It cannot stop the server's start.
  const services::BackupOptions backup = services::BackupOptions::From(settings_);
  if (settings_.enable_backup && backup.AnyPair()) {
    backup_.Configure(backup, base_dir_ + "config/bktime.txt", &main_log_);
    if (!timer_backup_.Start()) Log("Error: failed to start timer backup thread\r\n");
  }
  if (!mail_sender_.Start()) Log("Error: failed to start sendmail thread\r\n");
  // Then the power service, which has no step of its own yet.
  power_.Start();
  return true;
}

void WL_Orveld::StartPortMapper() {
  // Only when mappings are wanted is there a mapper at all; its thread
  // makes the listeners' mappings as their steps ask, so that a router
  // that does not answer never holds up the start.
  if (!UpnpWanted(settings_)) return;
  port_mapper_.Configure(&main_log_, settings_.log_level);
  if (!upnp_.Start()) {
    Log("Waring: service failed to start upnp thread\r\n");
    port_mapper_.Close();
  }
}

void WL_Orveld::MapListenerPort(const char* format, uint16_t port) {
  if (!port_mapper_.enabled()) return;
  char description[64];
  std::snprintf(description, sizeof(description), format, static_cast<unsigned>(port));
  port_mapper_.AddListener(description, port);
}

bool WL_Orveld::CreateFtpTlsContext(int family_index) {
  std::string error;
  std::unique_ptr<platform::TlsContext> context = ftp::CreateFtpTlsContext(settings_, &error);
  if (context == nullptr) {
    if (LogAt(settings_.log_level, kLogCommands)) {
      main_log_.Printf(WL_Log::kWithTime, "[TLS-SSL] %s context: %s\r\n",
                       family_index == 1 ? "Ipv6" : "Ipv4", error.c_str());
    }
    // The reason (a certificate or key file missing or unreadable) in one
    // line for the owner: in the log at every level and in the status.
    if (tls_problem_.empty()) {
      tls_problem_ = "Error: FTP over TLS is not available: " + error +
                     " (TLS_certificatefile and TLS_privatekeyfile in config/set.ini must name "
                     "readable files)";
      Log((tls_problem_ + "\r\n").c_str());
      if (start_warning_.empty()) start_warning_ = tls_problem_;
    }
    return false;
  }
  ftp_[family_index]->SetTlsContext(std::move(context));
  return true;
}

void WL_Orveld::RequestServiceStops() {
  for (ServerService* service : services_) service->RequestStop();
}

bool WL_Orveld::AnyServiceThreadRunning() const {
  for (const auto& f : ftp_) {
    if (f && f->ThreadsRunning()) return true;
  }
  for (const ServerService* service : services_) {
    if (service->Running()) return true;
  }
  return false;
}

bool WL_Orveld::Stop() {
  if (!ftp_[0] || !ftp_[1]) return false;
  stopping_ = 1;
  const bool full = LogAt(settings_.log_level, kLogTraffic);
  // The disk I/O daemon first, then every other service thread.
  disk_io_daemon_.RequestStop();
  auto request_all = [this] {
    for (auto& f : ftp_) f->RequestThreadStop();
    RequestServiceStops();
  };
  request_all();
  // Listening sockets and wake objects, so that no thread stays asleep.
  for (auto& f : ftp_) f->ShutdownListener();
  shared_wake_.Close();
  for (auto& f : ftp_) f->ReleaseWakeObjects();
  // A mail transfer in progress will be cut here once the mail service exists.
  // Every service thread ends before the workers are stopped.
  for (int pass = 0; AnyServiceThreadRunning(); ++pass) {
    request_all();
    platform::SleepMs(pass % 3);
  }
  if (full) Log("Orveld service exit: stop main thread!\r\n");
  for (auto& f : ftp_) f->StopWorkers();
  for (auto& f : ftp_) f->ReleaseWakeObjects();
  if (full) Log("Orveld service exit: success call lock callback\r\n");
  bool alive = true;
  while (alive) {
    alive = false;
    for (auto& f : ftp_) alive = f->WorkersAlive() || alive;
    if (alive) platform::YieldThread();
  }
  // Services in reverse order of their start.
  if (full) Log("Orveld service exit: stop data thread!\r\n");
  fixed_port_.Stop();
  if (full) Log("Orveld service exit: stop fixed data port thread!\r\n");
  ftp_firewall_.Stop();
  if (full) Log("Orveld service exit: stop ipwall!\r\n");
  http_.Stop();
  if (full) {
    Log("Orveld service exit: stop http service thread!\r\n");
    main_log_.Flush();
  }
  if (full) Log("Orveld service exit: stop cache thread!\r\n");
  // Memory logs and wait objects, then the tables.
  for (auto& f : ftp_) {
    f->DrainAndDeleteLogs();
    f->DeleteWaitObjects();
  }
  if (records_started_) {
    ftp_records_.StopAll();
  }
  for (auto& f : ftp_) f->ResetAllSlots();
  for (auto& f : ftp_) f->CloseListener();
  platform::SleepMs(1);
  shares_.shares.clear();
  board_.Destroy();
  for (auto& f : ftp_) f->SetTlsContext(nullptr);
  platform::ReleaseTlsThreadState();
  power_control_->ReleaseAwake();
  if (full) Log("Orveld service exit: free memory!\r\n");
  if (LogAt(settings_.log_level, kLogBasic)) Log("Orveld service exit: done!\r\n");
  main_log_.Close();
  ftp_pool_.Destroy();
  return true;
}

}  // namespace orvel
