// Command protection proofs: which commands need a proof and of what kind,
// the session secret made at CINT, the proof announced with NEXP before each
// protected command, and the replies of both commands. Pure functions,
// shared by the server's check and by the client library.
#ifndef ORVEL_AUTH_COMMAND_PROOF_H_
#define ORVEL_AUTH_COMMAND_PROOF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// ===========================================================================
// Text layouts
//
// Both digests are SHA-512 in lower-case hex (128 characters). The fixed
// pieces below are the contract between server and client; change them on
// both sides at once or not at all. They only keep the fields apart and the
// two digests distinct from every other digest here: they are no secret.
// The secret is the account's password.
//
//   Session secret (CINT c, reply "200 A B")
//     SHA512("OCP1" c "|cint|:" key "|A" A "|Bv:" B)
//       c    the client value, lower-case hex without leading zeros
//       key  the proof key of login_proof.h (the password, or its stored
//            SHA-256 digest in lower case for accounts in SHA-256 mode)
//       A    the server value, upper-case hex without leading zeros
//       B    the second reply value, lower-case hex without leading zeros
//     A text longer than kMaxSessionSecretText fails the CINT.
//
//   Command proof (NEXP "k v*P", then the protected command)
//     P = SHA512("OPV1" arg secret k ":" v "|sv:" A "|ok")
//       arg     the command's argument as the server receives it (the line
//               after the word and one blank, white space trimmed at both
//               ends); nothing for commands that hash no argument (ADIR)
//       secret  the session secret
//       k       the protection kind in decimal
//       v       the client's proof value, lower-case hex
//       A       the server value in force, upper-case hex: the A of the CINT
//               reply plus the steps of every NEXP reply before this NEXP
//
// The server value moves on with every NEXP and a proof is cleared when a
// command uses it, so a proof seen on the wire is worth nothing later in the
// same session, and the session secret ties it to one session.
// ===========================================================================

inline constexpr size_t kSessionSecretChars = 128;
inline constexpr size_t kCommandProofChars = 128;
inline constexpr size_t kMaxSessionSecretText = 357;

// A command that runs only after a proof, and its protection kind.
struct ProtectedCommand {
  std::string_view word;  // upper case
  int kind;
  bool hashes_argument;  // false: the proof covers no argument text
};

// The protected command of `word` (any case), or nullptr.
const ProtectedCommand* FindProtectedCommand(std::string_view word);

// The session secret; empty when the text would be too long or the digest
// failed.
std::string ComputeSessionSecret(uint64_t client_value, std::string_view key, uint64_t server_value,
                                 uint64_t value_b);

// The proof of one protected command; empty when it cannot be computed (no
// secret, or the digest failed).
std::string ComputeCommandProof(std::string_view argument, std::string_view secret, int kind,
                                uint64_t proof_value, uint64_t server_value);

// The command line's word and argument as the server splits them: the word
// up to the first blank, the argument after it with white space trimmed.
void SplitCommandLine(std::string_view line, std::string_view* word, std::string_view* argument);

// "200 %I64x %I64x\r\n" with A and B.
std::string FormatCintReply(uint64_t server_value, uint64_t value_b);
bool ParseCintReply(std::string_view line, uint64_t* server_value, uint64_t* value_b);
// "200 %u\r\n" with the next step.
std::string FormatNexpReply(uint32_t step);
bool ParseNexpReply(std::string_view line, uint32_t* step);

// "CINT c\r\n".
std::string FormatCintLine(uint64_t client_value);
// "NEXP k v*P\r\n".
std::string FormatNexpLine(int kind, uint64_t proof_value, std::string_view proof);

}  // namespace orvel

#endif  // ORVEL_AUTH_COMMAND_PROOF_H_
