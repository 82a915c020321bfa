// Replies of the handler contexts and the hand-over to the command worker.
#include "ftp/commands/command_context.h"

#include "core/thread_message.h"
#include "ftp/session/session_io.h"

namespace orvel::ftp {

// The inline and worker contexts both write through the same session writer, so a slot's replies
// go out the same way from either thread.
bool CommandContext::Reply(std::string_view text) { return ftp::Reply(shared, slot, text); }

bool CommandContext::ReplyF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = VReplyF(shared, slot, format, args);
  va_end(args);
  return ok;
}

bool WorkerContext::Reply(std::string_view text) { return ftp::Reply(shared, slot, text); }

bool WorkerContext::ReplyF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = VReplyF(shared, slot, format, args);
  va_end(args);
  return ok;
}

// The kind is stored with release order under the delegation lock. A worker that reads it through
// ReadDelegated therefore also sees the argument copied before it.
void SetDelegated(FtpGuards& guards, SessionSlot& slot, DelegateKind kind) {
  WL_LockGuard lock(*guards.delegation_lock);
  slot.delegated_kind.store(kind, std::memory_order_release);
}

DelegateKind ReadDelegated(FtpGuards& guards, SessionSlot& slot) {
  WL_LockGuard lock(*guards.delegation_lock);
  return slot.delegated_kind.load(std::memory_order_acquire);
}

bool Delegate(CommandContext& ctx, DelegateKind kind) {
  SessionSlot& slot = ctx.slot;
  // The argument is cut to kMaxArgumentBytes and copied before the kind is set, so the woken
  // worker finds it in place.
  std::string_view arg = ctx.argument.substr(0, kMaxArgumentBytes);
  slot.argument.assign(arg.data(), arg.size());
  SetDelegated(ctx.guards(), slot, kind);
  // If the wake cannot be posted, the worker never learns of the command. The session is then
  // killed and false is returned, with the kind left set.
  if (!PostThreadMessage(slot.worker.thread_id.load(), kMsgWake)) {
    slot.Kill();
    return false;
  }
  return true;
}

}  // namespace orvel::ftp
