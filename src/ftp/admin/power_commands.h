// POWR: the administrator puts the computer to sleep or hibernates it.
// (SHUT and SITE SHUT live with the other inline words.)
#ifndef ORVEL_FTP_ADMIN_POWER_COMMANDS_H_
#define ORVEL_FTP_ADMIN_POWER_COMMANDS_H_

#include <string_view>

#include "ftp/commands/command_context.h"
#include "ftp/server_hooks.h"

namespace orvel::ftp {

// The suspend kind of POWR's argument: a missing, unscannable or 0 number
// gives 1 (hibernate); 1 hibernates and any other number sleeps. A number
// beyond int is held at its end, never wrapped.
int PowrNumber(std::string_view argument);
PowerRequest PowrRequest(int number);

// Interpreter gate: an administrator with NetClose_Enable and no other
// session in use (FTP of either family, HTTP); then delegated.
void CmdPowr(CommandContext& ctx);
// Worker: answers, marks the session for closing and asks for the sleep.
void WorkerPowr(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_POWER_COMMANDS_H_
