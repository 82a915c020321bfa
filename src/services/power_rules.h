// When the server switches the computer off by itself and when it asks the
// system to keep the computer running: the decisions of the daemon tasks,
// apart from the power control that carries them out.
#ifndef ORVEL_SERVICES_POWER_RULES_H_
#define ORVEL_SERVICES_POWER_RULES_H_

#include <atomic>
#include <cstdint>

#include "config/settings.h"
#include "platform/power.h"

namespace orvel::services {

// The timed shutdown check. Evaluates at most once per 100 seconds
// (`*last_check` remembers the last evaluation; a clock that went back
// evaluates at once). True when the computer is to be switched off now:
// Timer_Shutdown is on, no FTP session is in use unless Timer_forceshutdown,
// not on a Saturday or Sunday with Timer_Shutdown 2 or more, and `hour` is
// one of the hours of Str_TimerHour. `weekday` 0 is Sunday.
bool TimedShutdownDue(const Settings& s, int64_t now, int weekday, int hour, bool ftp_in_use,
                      int64_t* last_check);

// What keeps the computer busy at the end of a daemon pass.
struct AwakeInputs {
  bool ftp_in_use = false;
  bool http_active = false;
  bool fixed_port_waiting = false;
};

// True when the pass asks the system to keep the computer running: always
// unless Enable_WinSleepMode is on, and then while proxy links, mail or the
// DDNS command are on or anything of `in` is busy.
bool KeepAwakeWanted(const Settings& s, const AwakeInputs& in);

// The keep-awake request at the end of a daemon pass. When nothing keeps
// the computer busy (KeepAwakeWanted false) the HTTP service's awake flag
// is cleared, so that its next connection asks again, and nothing is asked;
// otherwise the flag is set and `power` is asked to keep the computer
// running. No pass withdraws a request made earlier. `http_awake` may be
// null (no HTTP service).
void KeepAwakePass(const Settings& s, const AwakeInputs& in, std::atomic<uint8_t>* http_awake,
                   platform::PowerControl* power);

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_POWER_RULES_H_
