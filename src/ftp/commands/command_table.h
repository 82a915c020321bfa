// The FTP command table: one row per command word with its code, the login
// rule checked before it runs, its handlers (inline on the daemon thread,
// on the slot's command worker, or both in turn) and whether its argument
// stays out of the logs. Dispatch, the worker and FEAT read everything from
// here.
#ifndef ORVEL_FTP_COMMANDS_COMMAND_TABLE_H_
#define ORVEL_FTP_COMMANDS_COMMAND_TABLE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Who may use a command; checked by the dispatcher before the handler.
enum class LoginRule : uint8_t {
  kAny,         // no login needed (or the handler decides)
  kLoggedIn,    // else "500 Login first\r\n"
  kLoggedIn450, // else "450 Login first\r\n"
  kAdmin,       // logged in administrator, else "550 Unknown command\r\n"
};

struct CommandRow {
  const char* word;  // upper case, 3 or 4 letters
  int code;
  LoginRule login;
  // Inline handler; runs on the daemon thread. For a command that goes on
  // on the worker it does the interpreter part and delegates (or answers a
  // refusal).
  InlineHandler handler = nullptr;
  // Worker handler, run by the slot's worker for the delegated command.
  // Without an inline handler the dispatcher delegates at once; without
  // either the command is not available ("500 Unknown command").
  WorkerHandler worker = nullptr;
  // Password commands: the argument is logged as "****".
  bool hides_argument = false;
  // Words of standard clients: known only to standard sessions while
  // Ftp_StdClients is on; otherwise the word is an unknown command.
  bool standard = false;
};

// The row of `word` (any case, 3 or 4 letters), or the row of the unknown
// command (code 131). The rows of standard clients are found only when
// `standard_session` is set (StandardSession).
const CommandRow& LookupCommand(std::string_view word, bool standard_session = false);

// The word has a row with a handler: what FEAT and HELP announce.
bool CommandAvailable(std::string_view word, bool standard_session);

// Every available word, in table order.
std::vector<std::string_view> AvailableWords(bool standard_session);

// The row of a code whose command was delegated (the worker looks its
// handler up here); the unknown row for codes without a word.
const CommandRow& CommandByCode(int code);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_COMMAND_TABLE_H_
