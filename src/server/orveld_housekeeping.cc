// The housekeeping thread of the server: the timed flush of the session
// memory logs and the main log, and every 40 ticks of about half a second
// the daemon tasks (the renewal of the server nonce, the expiry of the
// memory account, the timed shutdown and the keep-awake request; the
// address watch and mail join with their services).
#include <bit>

#include "core/secure_random.h"
#include "ftp/memory_account.h"
#include "core/log_level.h"
#include <cstring>

#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "services/power_rules.h"
#include "platform/thread.h"
#include "server/orveld.h"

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
  const bool address_changed = AddressTasks(platform::Now());
  RenewServerNonceIfIdle();
  mail_sender_.DaemonPass(platform::Now(), address_changed);
  ftp::ExpireMemoryAccount(ftp_shared_, platform::Now());
  PowerTasks();
}

bool WL_Orveld::ProbeIpv6Source(platform::NetAddress* source) {
  // Any globally routed address works; nothing is sent to it.
  static const uint8_t kTarget[16] = {0x24, 0x00, 0xcb, 0x00, 0x20, 0x48, 0x00, 0x01,
                                      0,    0,    0,    0,    0x68, 0x10, 0xc4, 0x01};
  platform::NetAddress target;
  target.family = 6;
  std::memcpy(target.bytes, kTarget, 16);
  return platform::SourceAddressFor(target, source);
}

bool WL_Orveld::AddressTasks(int64_t now) {
  if (!address_watch_seeded_) {
    // The addresses mailed last time (config/sendmail.txt) are not new.
    address_watch_.Seed(mail_sender_.stored_addresses());
    address_watch_seeded_ = true;
  }
  const std::vector<platform::NetAddress> local = platform::LocalAddresses(6);
  const bool changed = address_watch_.Watch(false, settings_.ipv6_antidhcpv6, local,
                                            &WL_Orveld::ProbeIpv6Source, now);
  if (!settings_.ddnscmd_enable || ddns_command_.Running()) return changed;
  bool no_public = false;
  const std::string command = address_watch_.DdnsCommandIfDue(settings_, local, now, &no_public);
  if (no_public && LogAt(settings_.log_level, 2)) {
    Log("Warning : failed to find ipv6 address for ddns\r\n");
  }
  if (command.empty()) return changed;
  if (!ddns_command_.Run(command)) {
    Log("Error: failed to start sendddns thread\r\n");
  } else if (LogAt(settings_.log_level, 2)) {
    // The command line may hold the update service's key: only its program
    // goes to the log.
    const std::string program = command.substr(0, command.find(' '));
    main_log_.Printf(WL_Log::kWithTime, "[DDNS] success start ddns thread: cmd=%s\r\n",
                     program.c_str());
  }
  return changed;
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
  if (services::KeepAwakeWanted(settings_, in)) power_control_->HoldAwake();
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
