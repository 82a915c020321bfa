// The command interpreter: takes complete lines out of each session's
// receive buffer, maps the word through the command table, checks the login
// rule and runs the inline handler or delegates to the command worker.
#ifndef ORVEL_FTP_SESSION_INTERPRETER_H_
#define ORVEL_FTP_SESSION_INTERPRETER_H_

#include <string_view>

#include "ftp/commands/command_context.h"
#include "ftp/commands/command_table.h"
#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

class FamilyView;

// Runs the interpreter over every used slot of `family` (daemon thread).
// Returns the number of lines handled.
int Interpret(FamilyView& family);

// Runs the command of `ctx.row` after its login rule has been checked: the
// inline handler, else a hand-over to the worker handler, else "500 Unknown
// command" for a word this server does not serve.
void RunCommand(CommandContext& ctx);

// Handles one command line (without CR LF, leading blanks removed).
// Exposed for tests.
void DispatchLine(FamilyView& family, SessionSlot& slot, std::string_view line);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_INTERPRETER_H_
