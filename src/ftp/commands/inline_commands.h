// Handlers of the commands the interpreter answers itself (besides the
// login commands): FEAT, SYST, NOOP, MODE, OPTS, PWD, SHAK, VERS, ROOT,
// SLST, STIM, CKUP, ACCS, KILL, SUDO, CIPW, SHUT, BKUP, XSEC, SITE,
// TYPE, ABOR and the proxy link commands.
#ifndef ORVEL_FTP_COMMANDS_INLINE_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_INLINE_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

void CmdFeat(CommandContext& ctx);
void CmdSyst(CommandContext& ctx);
void CmdNoop(CommandContext& ctx);
void CmdMode(CommandContext& ctx);
void CmdOpts(CommandContext& ctx);
void CmdPwd(CommandContext& ctx);
void CmdShak(CommandContext& ctx);
void CmdVers(CommandContext& ctx);
void CmdRoot(CommandContext& ctx);
void CmdSlst(CommandContext& ctx);
void CmdStim(CommandContext& ctx);
void CmdCkup(CommandContext& ctx);
void CmdAccs(CommandContext& ctx);
void CmdKill(CommandContext& ctx);
void CmdSudo(CommandContext& ctx);
void CmdGip6(CommandContext& ctx);
void CmdCipw(CommandContext& ctx);
void CmdShut(CommandContext& ctx);
void CmdBkup(CommandContext& ctx);
void CmdXsec(CommandContext& ctx);
void CmdSite(CommandContext& ctx);
void CmdXlst(CommandContext& ctx);
void CmdXget(CommandContext& ctx);
void CmdXset(CommandContext& ctx);

// QUIT and EXIT, on the worker: the answer, then the end of the session.
void WorkerQuit(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_INLINE_COMMANDS_H_
