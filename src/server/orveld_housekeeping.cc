// The housekeeping thread of the server: the timed flush of the session
// memory logs and the main log, and every 40 ticks of about half a second
// the daemon tasks (the renewal of the server nonce, the expiry of the
// memory account, the timed shutdown and the keep-awake request, the
// address watch with the DDNS command and the mail's due check).
#include <bit>

#include "core/log_level.h"
#include "core/secure_random.h"
#include "ftp/admin/memory_account.h"
#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "platform/thread.h"
#include "server/orveld.h"
#include "services/power_rules.h"

namespace orvel {
namespace {

constexpr int64_t kHousekeepingFlushMs = 15000;
constexpr int64_t kHousekeepingWaitMs = 100;
constexpr int kDaemonTaskTicks = 40;
constexpr int64_t kNonceRenewSeconds = 1800;
constexpr int64_t kNonceQuietSeconds = 280;

}  // namespace

void WL_Orveld::HousekeepingLoop(const ThreadControl& tcb) {
  while (!tcb.StopRequested()) {
    Housekeeping();
    platform::SleepMs(kHousekeepingWaitMs);
  }
}

void WL_Orveld::Housekeeping() {
  int64_t now = platform::TickMs();
  if (now - last_log_flush_ms_ >= kHousekeepingFlushMs) {
    last_log_flush_ms_ = now;
    for (auto& f : ftp_) {
      for (int i = 0; i < f->used_slots(); ++i) {
        if (f->slot(i).mem_log) f->slot(i).mem_log->TimedDrain();
      }
    }
    main_log_.TimedFlush();
  }
  if (now - last_tick_advance_ms_ > 500) {
    last_tick_advance_ms_ = now;
    if (++housekeeping_ticks_ >= kDaemonTaskTicks) {
      housekeeping_ticks_ = 0;
      DaemonTasks();
    }
  }
}

void WL_Orveld::DaemonTasks() {
  AddressTasks(platform::Now());
  RenewServerNonceIfIdle();
  const services::MailReason mail = mail_sender_.DaemonPass(platform::Now());
  if (mail == services::MailReason::kAddressChanged && settings_.removelongmap_onipchange &&
      http_.running()) {
    // Links handed out for the old address would lead nowhere now.
    http_.map_table().RemoveAllLongTime();
  }
  ftp::ExpireMemoryAccount(ftp_shared_, platform::Now());
  PowerTasks();
}

bool WL_Orveld::ProbeIpv6Source(platform::Endpoint* source) {
  return services::ProbeInternetSource(source);
}

void WL_Orveld::AddressTasks(int64_t now) {
  const std::vector<platform::Endpoint> local = platform::LocalAddresses(6);
  // Without mail nobody waits for a change; the watch still keeps the time
  // of the last one for the status replies.
  if (!settings_.enable_sendmail) {
    address_watch_.Watch(false, settings_.ipv6_antidhcpv6, local, &WL_Orveld::ProbeIpv6Source,
                         now);
  }
  if (!settings_.ddnscmd_enable || ddns_command_.Running()) return;
  bool no_public = false;
  const std::string command = address_watch_.DdnsCommandIfDue(settings_, local, now, &no_public);
  if (no_public && LogAt(settings_.log_level, 2)) {
    Log("Warning : failed to find ipv6 address for ddns\r\n");
  }
  if (command.empty()) return;
  if (!ddns_command_.Run(command)) {
    Log("Error: failed to start sendddns thread\r\n");
  } else if (LogAt(settings_.log_level, 2)) {
    // The command line may hold the update service's key: only its program
    // goes to the log.
    const std::string program = command.substr(0, command.find(' '));
    main_log_.Printf(WL_Log::kWithTime, "[DDNS] success start ddns thread: cmd=%s\r\n",
                     program.c_str());
  }
}

void WL_Orveld::PowerTasks() {
  const bool ftp_in_use = ftp_[0]->sessions_in_use() + ftp_[1]->sessions_in_use() > 0;
  const int64_t now = platform::Now();
  platform::LocalTime local;
  if (platform::ToLocalTime(now, &local) &&
      services::TimedShutdownDue(settings_, now, local.weekday, local.hour, ftp_in_use,
                                 &timed_shutdown_checked_)) {
    if (LogAt(settings_.log_level, kLogBasic)) Log("[System] Server shutdown by timer!\r\n");
    main_log_.Flush();
    // A refused request is asked again at the next evaluation of the hour.
    hooks_.Power(ftp::PowerRequest::kPowerOff);
  }
  services::AwakeInputs in;
  in.ftp_in_use = ftp_in_use;
  in.http_active = http_.running() && http_.CountSessions(4) + http_.CountSessions(6) > 0;
  in.fixed_port_waiting = fixed_port_.ActiveEntries(4) + fixed_port_.ActiveEntries(6) > 0;
  services::KeepAwakePass(settings_, in, http_.running() ? &http_.awake_flag() : nullptr,
                          power_control_.get());
}

void WL_Orveld::RenewServerNonceIfIdle() {
  if (!settings_.timeruprandom_enable) return;
  int64_t now = platform::Now();
  if (now - nonce_renewed_at_ < kNonceRenewSeconds) return;
  for (int i = 0; i < 2; ++i) {
    if (ftp_[i]->sessions_in_use() > 0) return;
    if (ftp_shared_.families[i] != nullptr &&
        now - ftp_shared_.counters[i].last_accept_time.load() < kNonceQuietSeconds) {
      return;
    }
  }
  uint64_t n = std::rotl(server_nonce_.load(), 13);
  n ^= static_cast<uint64_t>(platform::TickMs());
  n = std::rotl(n, 7) + static_cast<uint64_t>(platform::TickMs());
  n ^= SecureRandom64();
  if (n < 100000) n += 92180;
  server_nonce_ = n;
  nonce_renewed_at_ = now;
}

}  // namespace orvel
