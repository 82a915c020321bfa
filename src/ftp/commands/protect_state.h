// A session's command protection: the state CINT and NEXP build up, and the
// check a protected command passes before the worker carries it out. No
// sockets and no slot, so every result code is tested on its own; the
// handlers in protect_commands.cc feed it from the session.
#ifndef ORVEL_FTP_COMMANDS_PROTECT_STATE_H_
#define ORVEL_FTP_COMMANDS_PROTECT_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::ftp {

// Results of the check. 0 and above let the command go on.
inline constexpr int kProtectOff = 0;       // Cmd_Protect 0
inline constexpr int kProtectNotAsked = 3;  // Cmd_Protect 1, no CINT in this session
inline constexpr int kProtectPassed = 100;
inline constexpr int kProtectNeededBackup = -2;  // Cmd_Protect 2, backup-mode login
inline constexpr int kProtectNeeded = -4;        // Cmd_Protect 2, other logins
inline constexpr int kProtectNeededStrict = -3;  // Cmd_Protect 3
inline constexpr int kProtectNoProof = -10;
inline constexpr int kProtectWrongKind = -11;
inline constexpr int kProtectNoExpected = -12;
inline constexpr int kProtectMismatch = -100;

// Per session; reset with the slot. Only the thread that owns the slot's
// command state touches it (the worker, since CINT, NEXP and the check are
// all delegated), so it needs no lock.
struct CommandProtectState {
  int32_t ready = 0;
  int32_t announced_kind = 0;
  uint32_t step = 0;
  int64_t proof_value = 0;
  uint64_t server_value = 0;
  std::string secret;  // 128 lower-case hex digits once ready
  std::string proof;   // the proof of the last NEXP until a command uses it
  // The argument of the last protected command line as the interpreter
  // received it, before any handler rewrote it: the text the proof covers.
  std::string received_argument;

  // Back to "no CINT yet"; the secret and proof are wiped.
  void Clear();
};

// CINT on the worker: whether the session may start protection and `c`
// scans as a hex number. False: answer with CintFailureCode().
bool CintAllowed(const CommandProtectState& st, int cmd_protect, std::string_view argument,
                 uint64_t* client_value);
// The number of the "550 Failed to init command protect system (%d)" reply.
int CintFailureCode(const CommandProtectState& st);
// Makes the session ready with the secret of `key`, A and B. False (and the
// state not ready) when the secret cannot be made.
bool StartProtection(CommandProtectState* st, uint64_t client_value, std::string_view key,
                     uint64_t server_value, uint64_t value_b);

// The inputs of the next step value.
struct StepInputs {
  uint64_t tick_ms = 0;
  bool switch_on = false;  // the server switch that drops the extra 8
  int slot_index = 0;
  int family = 4;
  int64_t connect_time = 0;
};
uint32_t NextStep(uint32_t old_step, const StepInputs& in);

// NEXP outcomes and their replies; kNoStar, kBadLength and kBadHead close
// the session after the reply.
enum class NexpOutcome { kAccepted, kNotReady, kNoStar, kBadLength, kBadHead };
NexpOutcome ApplyNexp(CommandProtectState* st, int cmd_protect, std::string_view argument,
                      const StepInputs& in);
bool NexpClosesSession(NexpOutcome outcome);

// The check before a protected command of `kind` whose proof covers
// `argument`. Uses up the stored proof when it passes.
int CheckCommand(CommandProtectState* st, int cmd_protect, bool backup_mode, int kind,
                 std::string_view argument);

// The server value A of a CINT, mixed from the clock, the tick count, the
// server's start values, the slot and the family. It travels in the clear.
uint64_t MixServerValue(int64_t now, uint64_t tick_ms, uint64_t start_value, int slot_index,
                        int family);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_PROTECT_STATE_H_
