// Push folders: PUSH copies a file of the session's backup folder into the
// server's open push dir (the folder of the first share marked 8888), PCUT
// moves it there, PRMF removes a pushed file, PRMA (administrators) empties
// the push dir. A push lands under its name only when whole.
#ifndef ORVEL_FTP_COMMANDS_PUSH_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_PUSH_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

void CmdPushName(CommandContext& ctx);  // PUSH, PCUT, PRMF
void CmdPrma(CommandContext& ctx);
void WorkerPush(WorkerContext& ctx);  // PUSH, PCUT (by the slot's code)
void WorkerPrmf(WorkerContext& ctx);
void WorkerPrma(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_PUSH_COMMANDS_H_
