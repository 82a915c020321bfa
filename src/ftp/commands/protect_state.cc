// Command protection state: CINT, NEXP and the check (protect_state.h).
#include "ftp/commands/protect_state.h"

#include "auth/command_proof.h"
#include "auth/login_proof.h"
#include "config/c_scan.h"
#include "core/bit_mix.h"
#include "platform/crypto.h"

namespace orvel::ftp {
namespace {

// Upper bound on a step; NextStep replaces any larger value with one from 1 to 30.
constexpr uint32_t kMaxStep = 299;

// The bytes are zeroed before clear() so the secret or proof does not stay in the string's buffer.
void Wipe(std::string* s) {
  platform::SecureZero(s->data(), s->size());
  s->clear();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%I64x" as the C library scans it: white space, an optional sign, an
// optional "0x", then hex digits (at least one); junk after the number is
// left for the caller. A value too large saturates, a minus negates modulo
// 2^64.
bool ScanHex64(std::string_view* text, uint64_t* out) {
  std::string_view t = *text;
  while (!t.empty() && IsCSpace(t.front())) t.remove_prefix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // "0x" is skipped only when a hex digit follows it, so "0xg" scans as 0 and leaves "xg" for the
  // caller.
  if (t.size() >= 3 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && HexValue(t[2]) >= 0) {
    t.remove_prefix(2);
  }
  if (t.empty() || HexValue(t.front()) < 0) return false;
  uint64_t v = 0;
  bool overflow = false;
  while (!t.empty() && HexValue(t.front()) >= 0) {
    // Overflow is flagged when the top nibble is already set before the shift, so the 17th digit
    // of "10000000000000000" sets it and the value saturates to UINT64_MAX.
    if (v >> 60) overflow = true;
    v = (v << 4) | static_cast<uint64_t>(HexValue(t.front()));
    t.remove_prefix(1);
  }
  // A minus sign negates modulo 2^64, so "-1" gives UINT64_MAX, which ApplyNexp stores as a
  // proof_value of -1.
  if (overflow) v = UINT64_MAX;
  *out = negative ? (0 - v) : v;
  *text = t;
  return true;
}

}  // namespace

void CommandProtectState::Clear() {
  ready = 0;
  announced_kind = 0;
  step = 0;
  proof_value = 0;
  server_value = 0;
  Wipe(&secret);
  Wipe(&proof);
  received_argument.clear();
}

bool CintAllowed(const CommandProtectState& st, int cmd_protect, std::string_view argument,
                 uint64_t* client_value) {
  // A non-empty secret means CINT has already run in this session, and only Clear allows it again.
  if (cmd_protect <= 0 || !st.secret.empty()) return false;
  return ScanHex64(&argument, client_value);
}

int CintFailureCode(const CommandProtectState& st) {
  return !st.secret.empty() && st.secret.front() == '0' ? 0 : 1;
}

bool StartProtection(CommandProtectState* st, uint64_t client_value, std::string_view key,
                     uint64_t server_value, uint64_t value_b) {
  // The step and server value are set before the secret is made, so a failed start leaves
  // server_value changed but ready as it was.
  st->step = 0;
  st->server_value = server_value;
  std::string secret = ComputeSessionSecret(client_value, key, server_value, value_b);
  if (secret.empty()) return false;
  st->secret = std::move(secret);
  st->ready = 1;
  // A proof left over from before this CINT is wiped so it is never checked against the new
  // secret.
  Wipe(&st->proof);
  return true;
}

uint32_t NextStep(uint32_t old_step, const StepInputs& in) {
  // For example, with old step 0 and a tick of 27 the step is 0+1+27+3+8 = 39, or 31 with the
  // switch on, so each call adds between 4 and 39.
  uint32_t step =
      old_step + 1 + static_cast<uint32_t>(in.tick_ms % 28) + 3 + (in.switch_on ? 0 : 8);
  if (step > kMaxStep) {
    const uint64_t mixed =
        Mix64((static_cast<uint64_t>(in.slot_index) << 40) ^
              (static_cast<uint64_t>(in.family) << 32) ^ static_cast<uint64_t>(in.connect_time));
    // The reset value depends only on the session's slot, family and connect time, so a session
    // gets the same value each time it wraps.
    step = 1 + static_cast<uint32_t>(mixed % 30);
  }
  if (step == 0) step = 2;
  return step;
}

NexpOutcome ApplyNexp(CommandProtectState* st, int cmd_protect, std::string_view argument,
                      const StepInputs& in) {
  if (cmd_protect <= 0 || !st->ready || st->secret.empty()) return NexpOutcome::kNotReady;
  // The first star splits the head from the proof, and everything after it, including further
  // stars, counts as the proof.
  const size_t star = argument.find('*');
  if (star == std::string_view::npos) return NexpOutcome::kNoStar;
  const std::string_view proof = argument.substr(star + 1);
  if (proof.size() != kCommandProofChars) return NexpOutcome::kBadLength;
  // The proof is stored before the head is parsed.
  st->proof.assign(proof.data(), proof.size());
  // "%d %I64x" before the star.
  CScanner head(argument.substr(0, star));
  int32_t kind = 0;
  if (!head.Int32(&kind)) return NexpOutcome::kBadHead;
  // The hex value is scanned from the text after the kind, and anything between it and the star is
  // ignored.
  std::string_view rest = head.rest();
  uint64_t value = 0;
  if (!ScanHex64(&rest, &value)) return NexpOutcome::kBadHead;
  st->announced_kind = kind;
  st->proof_value = static_cast<int64_t>(value);
  // The server value moves by the previous step, the one the client got in the last NEXP reply;
  // after CINT that step is 0, so the first NEXP leaves A unchanged.
  st->server_value += st->step;
  st->step = NextStep(st->step, in);
  return NexpOutcome::kAccepted;
}

bool NexpClosesSession(NexpOutcome outcome) {
  return outcome == NexpOutcome::kNoStar || outcome == NexpOutcome::kBadLength ||
         outcome == NexpOutcome::kBadHead;
}

int CheckCommand(CommandProtectState* st, int cmd_protect, bool backup_mode, int kind,
                 std::string_view argument) {
  if (cmd_protect <= 0) return kProtectOff;
  if (!st->ready) {
    // At level 1 a session without CINT goes on with 3, while levels 2 and 3 refuse with -2, -4 or
    // -3.
    if (cmd_protect == 1) return kProtectNotAsked;
    if (cmd_protect == 2) return backup_mode ? kProtectNeededBackup : kProtectNeeded;
    return kProtectNeededStrict;
  }
  if (st->proof.empty()) return kProtectNoProof;
  // Whatever the outcome, a proof is looked at once.
  std::string proof = std::move(st->proof);
  st->proof.clear();
  int result;
  // The command's kind must equal the kind announced in the NEXP.
  if (kind != st->announced_kind) {
    result = kProtectWrongKind;
  } else {
    const std::string expected = ComputeCommandProof(
        argument, st->secret, kind, static_cast<uint64_t>(st->proof_value), st->server_value);
    if (expected.empty()) {
      result = kProtectNoExpected;
    } else if (!ConstantTimeEquals(proof, expected)) {
      result = kProtectMismatch;
    } else {
      // proof_value goes up by one only on success, for example from 0x41 to 0x42.
      st->proof_value = static_cast<int64_t>(static_cast<uint64_t>(st->proof_value) + 1);
      result = kProtectPassed;
    }
  }
  Wipe(&proof);
  return result;
}

uint64_t MixServerValue(int64_t now, uint64_t tick_ms, uint64_t start_value, int slot_index,
                        int family) {
  uint64_t a = Mix64(static_cast<uint64_t>(now) ^ (tick_ms << 20));
  a = Mix64(a ^ start_value);
  // Adding 1 to the slot index means slot 0 still changes the mix.
  a = Mix64(a ^ (static_cast<uint64_t>(slot_index + 1) << 8) ^ static_cast<uint64_t>(family));
  return a;
}

}  // namespace orvel::ftp
