// The housekeeping thread of the server: the timed flush of the session
// memory logs and the main log, and every 40 ticks of about half a second
// the daemon tasks (the renewal of the server nonce and the expiry of the
// memory account; the address
// watch, keep-awake, mail and timed shutdown join with their services).
#include <bit>

#include "core/secure_random.h"
#include "ftp/memory_account.h"
#include "platform/clock.h"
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
  // The address watch, keep-awake, mail and timed shutdown tasks join here
  // with their services.
  RenewServerNonceIfIdle();
  ftp::ExpireMemoryAccount(ftp_shared_, platform::Now());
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
