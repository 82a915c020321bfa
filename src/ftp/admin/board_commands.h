// GBBS, ABBS, DBBS: the message board's commands.
#ifndef ORVEL_FTP_ADMIN_BOARD_COMMANDS_H_
#define ORVEL_FTP_ADMIN_BOARD_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Interpreter gate of all three: BBS_Enable on and the board enabled, else
// "500 Unknown command"; then delegated.
void CmdBoard(CommandContext& ctx);
void WorkerGbbs(WorkerContext& ctx);
void WorkerAbbs(WorkerContext& ctx);
void WorkerDbbs(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_BOARD_COMMANDS_H_
