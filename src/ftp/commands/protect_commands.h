// Command protection on the wire: CINT and NEXP (checked on the daemon
// thread, carried out on the worker), the interpreter's note of a protected
// command's argument as received, and the worker's check before it carries
// a protected command out.
#ifndef ORVEL_FTP_COMMANDS_PROTECT_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_PROTECT_COMMANDS_H_

#include <string_view>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

void CmdCintNexp(CommandContext& ctx);
void WorkerCint(WorkerContext& ctx);
void WorkerNexp(WorkerContext& ctx);

// Interpreter, before a command line of `word` runs: keeps the argument a
// proof must cover when the word is a protected command.
void NoteProtectedArgument(SessionSlot& slot, std::string_view word, std::string_view argument);

// Worker, before the handler of `word`: true when the command may go on.
// A failed check has answered, reset the data state and marked the session
// for closing.
bool PassesCommandProtection(WorkerContext& ctx, std::string_view word);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_PROTECT_COMMANDS_H_
