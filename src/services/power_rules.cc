/*
 * Carries out the timed-shutdown check and the keep-awake request at the end of a daemon pass,
 * from the settings and what is busy.
 */
#include "services/power_rules.h"

namespace orvel::services {

namespace {
constexpr int64_t kTimedShutdownGapSeconds = 100;
}  // namespace

bool TimedShutdownDue(const Settings& s, int64_t now, int weekday, int hour, bool ftp_in_use,
                      int64_t* last_check) {
  if (s.timer_shutdown <= 0) return false;
  // Skipped when the last evaluation is under 100 seconds old: last 5000, now 5099 skips; now 5100
  // evaluates. A now below last_check is never skipped.
  if (now >= *last_check && now - *last_check < kTimedShutdownGapSeconds) return false;
  *last_check = now;
  if (!s.timer_forceshutdown && ftp_in_use) return false;
  if (s.timer_shutdown >= 2 && (weekday == 0 || weekday == 6)) return false;
  for (int32_t h : s.timer_hours) {
    // Negative hours are empty slots of timer_hours and never match.
    if (h >= 0 && h == hour) return true;
  }
  return false;
}

bool KeepAwakeWanted(const Settings& s, const AwakeInputs& in) {
  if (!s.enable_winsleepmode) return true;
  return s.proxy_enable || s.enable_sendmail || s.ddnscmd_enable || in.ftp_in_use ||
         in.http_active || in.fixed_port_waiting;
}

void KeepAwakePass(const Settings& s, const AwakeInputs& in, std::atomic<uint8_t>* http_awake,
                   platform::PowerControl* power) {
  if (!KeepAwakeWanted(s, in)) {
    // Cleared only when nothing is busy; no call to `power` withdraws a request made earlier.
    if (http_awake != nullptr) *http_awake = 0;
    return;
  }
  if (http_awake != nullptr) *http_awake = 1;
  power->HoldAwake();
}

}  // namespace orvel::services
