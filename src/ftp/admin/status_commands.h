// The administrator's status commands: INFO, INFM, HINF, the session lists
// FSLS and HSLS, SNAP, VFUL, the visitor lists, NMAL and DLOG. The gates run
// on the daemon thread; the replies are built by the session's worker.
#ifndef ORVEL_FTP_ADMIN_STATUS_COMMANDS_H_
#define ORVEL_FTP_ADMIN_STATUS_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Logged-in administrators go on to the worker; others get
// "550 Unknown command".
void CmdAdminStatus(CommandContext& ctx);
// DLOG's gate: an administrator, NetClose_Enable on, Disable_logclean off.
void CmdDlog(CommandContext& ctx);

void WorkerInfo(WorkerContext& ctx);
void WorkerInfm(WorkerContext& ctx);
void WorkerHinf(WorkerContext& ctx);
void WorkerFsls(WorkerContext& ctx);
void WorkerHsls(WorkerContext& ctx);
void WorkerSnap(WorkerContext& ctx);
void WorkerVful(WorkerContext& ctx);
// VFLS, VFCL, VHLS, VBLS, WNLS, WLLS, FDLS, FULS (by the command's code).
void WorkerVisitorList(WorkerContext& ctx);
void WorkerNmal(WorkerContext& ctx);
void WorkerDlog(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_STATUS_COMMANDS_H_
