// The FTP command table: one row per command word with its code, the login
// rule checked before it runs, and how it is handled (inline on the daemon
// thread, or delegated to the slot's command worker with a kind). Dispatch
// reads everything from here.
#ifndef ORVEL_FTP_COMMAND_TABLE_H_
#define ORVEL_FTP_COMMAND_TABLE_H_

#include <cstdint>
#include <string_view>

namespace orvel::ftp {

struct CommandContext;

// Who may use a command; checked by the dispatcher before the handler.
enum class LoginRule : uint8_t {
  kAny,         // no login needed (or the handler decides)
  kLoggedIn,    // else "500 Login first\r\n"
  kLoggedIn450, // else "450 Login first\r\n"
  kAdmin,       // logged in administrator, else "550 Unknown command\r\n"
};

using InlineHandler = void (*)(CommandContext& ctx);

struct CommandRow {
  const char* word;  // upper case, 3 or 4 letters
  int code;
  LoginRule login;
  // Inline handler; runs on the daemon thread. For a delegated command it
  // does the interpreter part and returns with the kind set (or answers a
  // refusal). Null: the command is not available ("500 Unknown command").
  InlineHandler handler;
  // Kind the command is delegated with when the handler is null and the
  // kind is not 0 (the dispatcher then delegates directly).
  int delegate_kind;
};

// The row of `word` (any case, 3 or 4 letters), or the row of the unknown
// command (code 131).
const CommandRow& LookupCommand(std::string_view word);

// The row of a code; the unknown row for codes without a word.
const CommandRow& CommandByCode(int code);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMAND_TABLE_H_
