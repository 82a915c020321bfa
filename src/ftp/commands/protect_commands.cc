// CINT, NEXP and the check before protected commands (protect_commands.h);
// the state and the digests live in protect_state.* and auth/command_proof.*.
#include "ftp/commands/protect_commands.h"

#include <string>

#include "auth/command_proof.h"
#include "auth/login_proof.h"
#include "core/secure_random.h"
#include "ftp/commands/command_codes.h"
#include "ftp/commands/protect_state.h"
#include "ftp/data/data_connection.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace orvel::ftp {
namespace {

// Arguments of CINT and NEXP must be shorter than this.
constexpr size_t kMaxProtectArgument = 1039;

// The proof key of the session's account, as the login proofs use it; empty
// when the account is gone.
std::string SessionKey(const FtpShared& shared, const SessionSlot& slot) {
  // The account table is read under the shared account lock, and an account that is missing or has
  // no stored password yields an empty key.
  WL_LockGuard lock(*shared.account_lock);
  const Account* a = shared.accounts->ByKind(slot.account_kind);
  if (a == nullptr || a->password.empty()) return std::string();
  return ProofKeyFromStored(a->password, shared.settings->account_sha256);
}

StepInputs StepInputsOf(const WorkerContext& ctx) {
  StepInputs in;
  // NextStep reads these values: the tick count modulo 28 gives the step's jitter, and the slot,
  // family and connect time seed the value used once a step would pass 299.
  in.tick_ms = static_cast<uint64_t>(platform::TickMs());
  in.switch_on = ctx.settings().debugmode_enable;
  in.slot_index = ctx.slot.index;
  in.family = ctx.slot.family;
  in.connect_time = ctx.slot.connect_time.load();
  return in;
}

}  // namespace

void CmdCintNexp(CommandContext& ctx) {
  if (ctx.slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // The argument must be non-empty and at most 1038 characters, checked before the command is
  // delegated to the worker.
  if (ctx.argument.empty() || ctx.argument.size() >= kMaxProtectArgument) {
    ctx.Reply("500 Bad parameters\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerCint(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  CommandProtectState& st = slot.protect;
  const Settings& s = ctx.settings();
  uint64_t client_value = 0;
  // CintAllowed fails when protection is off, when a secret already exists (so CINT works once per
  // session), or when the argument does not start with a hex number; each of these gets the 550
  // below.
  if (CintAllowed(st, s.cmd_protect, slot.argument, &client_value)) {
    // A goes back to the client in the CINT reply; the session number in the upper 32 bits makes
    // it differ between sessions that start at the same moment.
    const uint64_t a = MixServerValue(
        platform::Now(), static_cast<uint64_t>(platform::TickMs()),
        ctx.shared.server_counter ^ (static_cast<uint64_t>(slot.session_number.load()) << 32),
        slot.index, slot.family);
    // B only has to differ from one CINT to the next, so that no two
    // sessions share a secret; the cryptographic generator sees to that.
    const uint64_t b = SecureRandom64();
    std::string key = SessionKey(ctx.shared, slot);
    // An empty key skips StartProtection and falls through to the 550.
    const bool started = !key.empty() && StartProtection(&st, client_value, key, a, b);
    // The key copy is zeroed whether or not protection started.
    platform::SecureZero(key.data(), key.size());
    if (started) {
      ctx.Reply(FormatCintReply(a, b));
      return;
    }
  }
  // CintFailureCode gives 0 only when a secret exists and begins with '0', and 1 otherwise.
  ctx.ReplyF("550 Failed to init command protect system (%d)\r\n", CintFailureCode(st));
}

void WorkerNexp(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const NexpOutcome outcome =
      ApplyNexp(&slot.protect, ctx.settings().cmd_protect, slot.argument, StepInputsOf(ctx));
  // kAccepted and kNotReady return and keep the session open; the three parse failures break out
  // to Kill, as NexpClosesSession describes.
  switch (outcome) {
    case NexpOutcome::kAccepted:
      // The reply carries the new step, which the client adds to its copy of the server value
      // before it makes the next proof.
      ctx.Reply(FormatNexpReply(slot.protect.step));
      return;
    case NexpOutcome::kNotReady:
      ctx.Reply("500 0\r\n");
      return;
    case NexpOutcome::kNoStar:
      ctx.Reply("501 0\r\n");
      break;
    case NexpOutcome::kBadLength:
      ctx.Reply("502 0\r\n");
      break;
    case NexpOutcome::kBadHead:
      ctx.Reply("503 0\r\n");
      break;
  }
  slot.Kill();
}

void NoteProtectedArgument(SessionSlot& slot, std::string_view word, std::string_view argument) {
  // Only protected words keep their argument, taken before any handler rewrites slot.argument,
  // because that text is what the proof covers.
  if (FindProtectedCommand(word) == nullptr) return;
  slot.protect.received_argument.assign(argument.data(), argument.size());
}

bool PassesCommandProtection(WorkerContext& ctx, std::string_view word) {
  const int level = ctx.settings().cmd_protect;
  if (level <= 0) return true;
  const ProtectedCommand* command = FindProtectedCommand(word);
  if (command == nullptr) return true;
  SessionSlot& slot = ctx.slot;
  std::string argument;
  // A command whose proof does not cover its argument is checked against an empty string, and the
  // kept argument is cleared in both cases so it cannot carry over to a later command.
  if (command->hashes_argument) argument.swap(slot.protect.received_argument);
  slot.protect.received_argument.clear();
  const int result =
      CheckCommand(&slot.protect, level, slot.backup_mode != 0, command->kind, argument);
  // Results of 0 or more (protection off, no CINT at level 1, passed) let the command go on.
  if (result >= 0) return true;
  // On failure the data state is reset, the negative code is sent and the session is killed; the
  // caller must not run the handler.
  ResetDataState(slot);
  ctx.ReplyF("550 Command verify failed %d\r\n", result);
  slot.Kill();
  return false;
}

}  // namespace orvel::ftp
