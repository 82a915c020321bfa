// What a command handler sees, on either side of the delegation: the
// context of an inline handler (daemon thread) and of a worker handler (the
// slot's command worker), the handler types the command table holds, and
// the one way to hand a command to the worker.
#ifndef ORVEL_FTP_COMMANDS_COMMAND_CONTEXT_H_
#define ORVEL_FTP_COMMANDS_COMMAND_CONTEXT_H_

#include <cstdarg>
#include <string_view>

#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

class FamilyView;
struct CommandRow;

// An inline handler's view; the server's shared parts are reached through
// it (settings(), config(), guards(), stats(), services()). Lives on the daemon thread's stack for the
// length of one command.
struct CommandContext {
  FamilyView& family;
  FtpShared& shared;
  SessionSlot& slot;
  const CommandRow& row;
  std::string_view argument;  // trimmed; may be empty

  const Settings& settings() const { return *shared.settings; }
  // The shared parts by concern.
  const FtpConfig& config() const { return shared; }
  FtpGuards& guards() const { return shared; }
  FtpStats& stats() const { return shared; }
  FtpServices& services() const { return shared; }
  bool Reply(std::string_view text);
  bool ReplyF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Kills the session without a reply.
  void Kill() { slot.Kill(); }
};

// A worker handler's view, for one delegated command.
struct WorkerContext {
  FamilyView& family;
  FtpShared& shared;
  SessionSlot& slot;
  // What the worker runs next for this command: a transfer's preparation
  // asks for its data kind here; kNone ends the command.
  DelegateKind next_kind = DelegateKind::kNone;

  const Settings& settings() const { return *shared.settings; }
  // The shared parts by concern.
  const FtpConfig& config() const { return shared; }
  FtpGuards& guards() const { return shared; }
  FtpStats& stats() const { return shared; }
  FtpServices& services() const { return shared; }
  bool Reply(std::string_view text);
  bool ReplyF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ContinueWith(DelegateKind kind) { next_kind = kind; }
};

using InlineHandler = void (*)(CommandContext& ctx);
using WorkerHandler = void (*)(WorkerContext& ctx);

// Hands the current command to the slot's worker with `kind`; the argument
// is copied into the slot. Kills the session when the worker cannot be told.
bool Delegate(CommandContext& ctx, DelegateKind kind);

// Sets the slot's delegated kind under the delegation lock.
void SetDelegated(FtpGuards& guards, SessionSlot& slot, DelegateKind kind);
DelegateKind ReadDelegated(FtpGuards& guards, SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_COMMAND_CONTEXT_H_
