// The server's answers to the commands' requests and figure queries.
#include "server/orveld_hooks.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "server/orveld.h"
#include "services/mail_report.h"

namespace orvel {

// Every request here reaches the server's private members through friendship and runs on the
// calling command's thread. The requests that need a background thread (rescan, search, backup)
// first ask whether its ThreadService is running and return false when it is not, so the command
// can report that the service is off. The figure queries read counters directly and gather HTTP
// detail only while the HTTP service runs.
void OrveldHooks::MailNow() { server_->mail_sender_.MailNow(); }

void OrveldHooks::KeepAwake() { server_->power_control_->HoldAwake(); }

// The force flag from the settings applies only to hibernate and sleep; power off and restart
// always pass false.
bool OrveldHooks::Power(ftp::PowerRequest request) {
  // What is in the logs reaches the disk before the machine goes down.
  server_->main_log_.Flush();
  server_->http_.log().Flush();
  const bool force = server_->settings_.hibernate_forcemode;
  switch (request) {
    case ftp::PowerRequest::kPowerOff:
      return server_->power_control_->Act(platform::PowerAction::kPowerOff, false);
    case ftp::PowerRequest::kRestart:
      return server_->power_control_->Act(platform::PowerAction::kReboot, false);
    case ftp::PowerRequest::kHibernate:
      return server_->power_control_->Act(platform::PowerAction::kHibernate, force);
    case ftp::PowerRequest::kSleep:
      return server_->power_control_->Act(platform::PowerAction::kSuspend, force);
  }
  // Reached only for a request value outside the four cases, which is then refused.
  return false;
}

bool OrveldHooks::Rescan() {
  if (!server_->search_daemon_.Running()) return false;
  server_->search_.RequestScan();
  return true;
}

bool OrveldHooks::Search(std::string_view key, int level, size_t limit,
                         std::vector<ftp::SearchFound>* folders,
                         std::vector<ftp::SearchFound>* files) {
  if (!server_->search_daemon_.Running()) return false;
  // The server's stop flag goes to the cache, so a long search can end once the stop sequence sets
  // it. The callback appends to the caller's vectors without clearing them, and folders always get
  // size 0.
  server_->search_cache_.Search(
      key, level, limit, &server_->stopping_,
      [&](const std::vector<services::SearchHit>& found_folders,
          const std::vector<services::SearchHit>& found_files) {
        for (const services::SearchHit& h : found_folders) {
          folders->push_back(ftp::SearchFound{std::string(h.path), true, 0});
        }
        for (const services::SearchHit& h : found_files) {
          files->push_back(ftp::SearchFound{std::string(h.path), false, h.size});
        }
      });
  return true;
}

bool OrveldHooks::BackUpNow() {
  if (!server_->timer_backup_.Running()) return false;
  server_->backup_.RunNow();
  return true;
}

std::string OrveldHooks::Ipv6Address() {
  platform::Endpoint source;
  // With this setting, only the address the system would send from counts, and the list of local
  // addresses is not consulted.
  if (server_->settings_.ipv6_antidhcpv6) {
    return server_->ProbeIpv6Source(&source) ? source.ToText() : std::string();
  }
  std::vector<platform::Endpoint> public6;
  for (const platform::Endpoint& a : platform::LocalAddresses(6)) {
    services::Ipv6Bytes b;
    std::memcpy(b.data(), a.bytes, 16);
    if (services::IsPublicIpv6(b)) public6.push_back(a);
  }
  // For example, one public address gives that address. With two, when the probe returns the
  // second, the second is given; when the probe fails or matches neither, the first is given. With
  // none, the result is an empty string.
  if (public6.size() == 1) return public6.front().ToText();
  // Several: the one the system would send from, when it is among them.
  if (server_->ProbeIpv6Source(&source)) {
    for (const platform::Endpoint& a : public6) {
      if (std::memcmp(a.bytes, source.bytes, 16) == 0) return a.ToText();
    }
  }
  return public6.empty() ? std::string() : public6.front().ToText();
}

ftp::ServiceFigures OrveldHooks::Services() {
  ftp::ServiceFigures f;
  f.search_running = server_->search_daemon_.Running();
  f.search_scan_seconds = server_->search_cache_.scan_seconds();
  f.disk_io_running = server_->disk_io_daemon_.Running();
  f.mail_running = server_->mail_sender_.sending();
  const int64_t changed = server_->address_watch_.last_change();
  // A last change of zero or less means no change was seen, and address_hours keeps its default.
  // Otherwise a clock set back clamps to 0 hours, and 7300 seconds since the change gives 2 hours.
  if (changed > 0) {
    f.address_hours = static_cast<int>(std::max<int64_t>(0, platform::Now() - changed) / 3600);
  }
  const services::BackupCounters& backup = server_->backup_.counters();
  f.backup_running = server_->timer_backup_.Running();
  f.backup_busy = backup.busy.load() != 0;
  f.backup_bytes = static_cast<int64_t>(backup.bytes.load());
  f.backup_count = static_cast<int>(backup.runs.load());
  return f;
}

ftp::HttpFigures OrveldHooks::Http() {
  http::WL_OrvHttpSvr& http = server_->http_;
  ftp::HttpFigures f;
  f.present = true;
  f.running = http.running();
  f.bytes_sent = http.bytes_sent();
  f.accepted_v4 = http.accepted(4);
  f.accepted_v6 = http.accepted(6);
  f.refused_no_session = http.refused_no_session();
  // With the service stopped, only the lifetime counters and present are filled, and the session,
  // map, port and pool figures keep their defaults.
  if (!f.running) return f;
  f.sessions_v4 = http.CountSessions(4);
  f.sessions_v6 = http.CountSessions(6);
  f.session_count = http.session_count();
  f.parked_threads = http.parked_threads();
  f.map_size = http.map_table().size();
  f.map_in_use = http.map_table().CountInUse();
  f.map_long_time = http.map_table().CountLongTime();
  f.bound_port_v4 = http.bound_port(4);
  f.bound_port_v6 = http.bound_port(6);
  f.pool_free_blocks = http.pool_free_blocks();
  f.pool_total_blocks = http.pool_total_blocks();
  f.pool_allocations = http.pool_allocations();
  f.pool_heap_fallbacks = http.pool_heap_fallbacks();
  return f;
}

std::vector<http::HttpSessionInfo> OrveldHooks::HttpSessions() {
  http::WL_OrvHttpSvr& http = server_->http_;
  if (!http.running()) return {};
  return http.ActiveSessions();
}

void* OrveldHooks::TakeHttpPoolBlock(size_t size) {
  http::WL_OrvHttpSvr& http = server_->http_;
  // A null block tells the caller the pool is not available while the service is stopped.
  return http.running() ? http.TakePoolBlock(size) : nullptr;
}

void OrveldHooks::GiveHttpPoolBlock(void* block) { server_->http_.GivePoolBlock(block); }

services::PortMapping OrveldHooks::MapPassivePort(std::string description, uint16_t port,
                                                  std::string internal_client) {
  // The mapping is made at once on this thread through the port mapper, rather than queued for the
  // mapper's thread.
  return server_->port_mapper_.MapNow(std::move(description), port, std::move(internal_client));
}

}  // namespace orvel
