// Login: USER and the password commands (plain text and the proofs that do
// not send the password), the challenge and signature commands, and what a
// successful login copies into the session.
#ifndef ORVEL_FTP_COMMANDS_LOGIN_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_LOGIN_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Inline (daemon thread).
void CmdUser(CommandContext& ctx);
void CmdUsig(CommandContext& ctx);
void CmdUrnd(CommandContext& ctx);
void CmdMkey(CommandContext& ctx);
void CmdAutl(CommandContext& ctx);
void CmdSalt(CommandContext& ctx);
void CmdRspc(CommandContext& ctx);
void CmdTempPassword(CommandContext& ctx);  // GTPD, MTPS
void CmdPass(CommandContext& ctx);          // PASS, PASA: the interpreter part
void CmdPas56(CommandContext& ctx);         // PAS5, PAS6: the interpreter part

// Worker part (kind 6).
void WorkerPass(WorkerContext& ctx);  // PASS, PASA
void WorkerPas5(WorkerContext& ctx);
void WorkerPas6(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_LOGIN_COMMANDS_H_
