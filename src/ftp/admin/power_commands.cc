/*
 * POWR on two threads. The interpreter-side gate lets an administrator with NetClose_Enable
 * through only when at most one FTP session and no HTTP session is in use. The worker reads the
 * argument as a clamped number, replies, marks its own session killed and asks the server hooks
 * for hibernate (1) or sleep (any other number).
 */
#include "ftp/admin/power_commands.h"

#include <algorithm>
#include <limits>

#include "config/c_scan.h"
#include "ftp/session/family_view.h"
#include "platform/thread.h"

namespace orvel::ftp {

int PowrNumber(std::string_view argument) {
  // Read wide and held at the ends of int: a huge number must not wrap
  // into 1 (hibernate) or 0 where it asked for sleep.
  int64_t n = 0;
  if (!ScanInt64(argument, &n) || n == 0) return 1;
  return static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max()));
}

PowerRequest PowrRequest(int number) {
  return number == 1 ? PowerRequest::kHibernate : PowerRequest::kSleep;
}

void CmdPowr(CommandContext& ctx) {
  if (!ctx.slot.admin.load() || !ctx.settings().netclose_enable) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  int ftp_in_use = 0;
  for (FamilyView* f : ctx.shared.families) {
    if (f != nullptr) ftp_in_use += f->sessions_in_use();
  }
  const HttpFigures http = ctx.shared.Hooks().Http();
  if (ftp_in_use > 1 || http.sessions_v4 + http.sessions_v6 > 0) {
    ctx.Reply("450 found active user\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerPowr(WorkerContext& ctx) {
  const int n = PowrNumber(ctx.slot.argument);
  ctx.ReplyF("200 Command OK [%d]\r\n", n);
  // The reply goes out before the session is killed and the power request is made.
  ctx.slot.Kill();
  platform::SleepMs(1);
  ctx.shared.Hooks().Power(PowrRequest(n));
}

}  // namespace orvel::ftp
