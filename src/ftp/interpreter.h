// The command interpreter: takes complete lines out of each session's
// receive buffer, maps the word through the command table, checks the login
// rule and runs the inline handler or delegates to the command worker.
#ifndef ORVEL_FTP_INTERPRETER_H_
#define ORVEL_FTP_INTERPRETER_H_

#include <string_view>

#include "ftp/command_table.h"
#include "ftp/ftp_shared.h"
#include "ftp/session_slot.h"

namespace orvel::ftp {

class FtpFamily;

// What a command handler sees. Lives on the daemon thread's stack for the
// length of one command.
struct CommandContext {
  FtpFamily& family;
  FtpShared& shared;
  SessionSlot& slot;
  const CommandRow& row;
  std::string_view argument;  // trimmed; may be empty

  const Settings& settings() const { return *shared.settings; }
  bool Reply(std::string_view text);
  bool ReplyF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Kills the session without a reply.
  void Kill() { slot.Kill(); }
};

// Runs the interpreter over every used slot of `family` (daemon thread).
// Returns the number of lines handled.
int Interpret(FtpFamily& family);

// Hands the current command to the slot's worker with `kind`; the argument
// is copied into the slot. Kills the session when the worker cannot be told.
bool Delegate(CommandContext& ctx, int kind);

// Handles one command line (without CR LF, leading blanks removed).
// Exposed for tests.
void DispatchLine(FtpFamily& family, SessionSlot& slot, std::string_view line);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_INTERPRETER_H_
