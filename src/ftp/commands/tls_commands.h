// The TLS commands of the control connection: AUTH (switch to TLS), PBSZ and
// PROT (protection of the data channel), and CCC and CDC (refused: TLS is
// never turned off again).
#ifndef ORVEL_FTP_COMMANDS_TLS_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_TLS_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

void CmdAuth(CommandContext& ctx);
void CmdPbsz(CommandContext& ctx);
void CmdProt(CommandContext& ctx);
void CmdCcc(CommandContext& ctx);  // CCC and CDC

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_TLS_COMMANDS_H_
