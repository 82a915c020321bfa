// The command protection texts of command_proof.h: the table of protected
// commands, the two SHA-512 layouts and the CINT/NEXP lines and replies.
#include "auth/command_proof.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "config/c_scan.h"
#include "core/digest.h"
#include "platform/crypto.h"

namespace orvel {
namespace {

// The fixed pieces of the two layouts (see the header).
constexpr std::string_view kSecretHead = "OCP1";            // 4
// Secret text: OCP1, the client value in lower hex, |cint|:, the key, |A, the server value in
// upper hex, |Bv:, then value B in lower hex. With client 2a, key k, server 2a and B 1 it is
// "OCP12a|cint|:k|A2A|Bv:1".
constexpr std::string_view kSecretAfterClient = "|cint|:";  // 7
constexpr std::string_view kSecretAfterKey = "|A";          // 2
constexpr std::string_view kSecretAfterA = "|Bv:";          // 4
// Proof text: OPV1, the argument, the secret, the kind in decimal, :, the proof value in lower
// hex, |sv:, the server value in upper hex, then |ok.
constexpr std::string_view kProofHead = "OPV1";             // 4
constexpr std::string_view kProofAfterKind = ":";           // 1
constexpr std::string_view kProofAfterValue = "|sv:";       // 4
constexpr std::string_view kProofTail = "|ok";              // 3

constexpr ProtectedCommand kProtected[] = {
    {"RETR", 1, true}, {"RETM", 1, true},  {"STOR", 2, true},  {"APPE", 2, true},
    {"STOU", 2, true}, {"STOM", 2, true},  {"MKD", 3, true},   {"DELE", 3, true},
    {"RMD", 3, true},  {"XRMD", 3, true},  {"ADIR", 3, false}, {"LMPF", 4, true},
    {"LMPX", 4, true}, {"MAPF", 4, true},  {"MAPX", 4, true},  {"MAPS", 4, true},
    {"RCPY", 5, true}, {"DLOG", 10, true}, {"POWR", 10, true},
    // A rename changes the backup view as MKD and DELE do, and SETT writes a
    // file's times as an upload writes the file: each needs the proof of
    // those kinds.
    {"RNAM", 3, true}, {"SETT", 2, true},
};

std::string LowerHex(uint64_t v) {
  // Hex without padding or prefix: 0 gives "0", and 255 gives "ff" here and "FF" in UpperHex. 24
  // bytes fit the 16 digits of any uint64.
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%" PRIx64, v);
  return buf;
}

std::string UpperHex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%" PRIX64, v);
  return buf;
}

std::string_view StripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A whole token of 1..max_digits lower- or upper-case hex digits.
template <typename T>
bool ParseHexToken(std::string_view text, size_t max_digits, T* out) {
  if (text.empty() || text.size() > max_digits) return false;
  T value = 0;
  // Base-16 from_chars takes no sign and no 0x prefix, so "0x1f" stops at the x and fails the end
  // check. An overflowing token fails through ec.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *out = value;
  return true;
}

}  // namespace

const ProtectedCommand* FindProtectedCommand(std::string_view word) {
  // Words of 3 or 4 characters are upper-cased in ASCII only and matched exactly. So "retr" finds
  // RETR with kind 1, and "RETRX" finds nothing.
  if (word.size() < 3 || word.size() > 4) return nullptr;
  char upper[4];
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper, word.size());
  for (const ProtectedCommand& p : kProtected) {
    if (p.word == key) return &p;
  }
  return nullptr;
}

std::string ComputeSessionSecret(uint64_t client_value, std::string_view key, uint64_t server_value,
                                 uint64_t value_b) {
  std::string text;
  // Reserving the limit builds any text that fits in one buffer, so the wipe below reaches every
  // byte the appends wrote.
  text.reserve(kMaxSessionSecretText + 1);
  text += kSecretHead;
  text += LowerHex(client_value);
  text += kSecretAfterClient;
  text += key;
  text += kSecretAfterKey;
  text += UpperHex(server_value);
  text += kSecretAfterA;
  text += LowerHex(value_b);
  std::string secret;
  // A text over the limit is never hashed and yields an empty secret, as does a digest of the
  // wrong length.
  if (text.size() <= kMaxSessionSecretText) secret = Sha512Hex(text);
  // The text holds the password.
  platform::SecureZero(text.data(), text.size());
  if (secret.size() != kSessionSecretChars) secret.clear();
  return secret;
}

std::string ComputeCommandProof(std::string_view argument, std::string_view secret, int kind,
                                uint64_t proof_value, uint64_t server_value) {
  // A secret of the wrong length gives an empty proof, so a failed ComputeSessionSecret cannot
  // yield a proof.
  if (secret.size() != kSessionSecretChars) return std::string();
  std::string text;
  text += kProofHead;
  text += argument;
  text += secret;
  text += std::to_string(kind);
  text += kProofAfterKind;
  text += LowerHex(proof_value);
  text += kProofAfterValue;
  text += UpperHex(server_value);
  text += kProofTail;
  std::string proof = Sha512Hex(text);
  // The proof text holds the session secret, so it is wiped just as the secret text is.
  platform::SecureZero(text.data(), text.size());
  if (proof.size() != kCommandProofChars) proof.clear();
  return proof;
}

void SplitCommandLine(std::string_view line, std::string_view* word, std::string_view* argument) {
  line = StripLineEnd(line);
  // The word ends at the first space. With "RETR  a.txt \r\n" the word is RETR and the argument
  // a.txt; with no space the argument is empty.
  size_t end = line.find(' ');
  if (end == std::string_view::npos) end = line.size();
  *word = line.substr(0, end);
  std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
  while (!rest.empty() && IsCSpace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsCSpace(rest.back())) rest.remove_suffix(1);
  *argument = rest;
}

std::string FormatCintReply(uint64_t server_value, uint64_t value_b) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "200 %" PRIx64 " %" PRIx64 "\r\n", server_value, value_b);
  return buf;
}

bool ParseCintReply(std::string_view line, uint64_t* server_value, uint64_t* value_b) {
  line = StripLineEnd(line);
  if (line.size() < 4 || line.substr(0, 4) != "200 ") return false;
  line.remove_prefix(4);
  // The reply must hold exactly two tokens, split at the first space after "200 ". An extra space
  // or trailing text makes the second token fail the hex parse.
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  uint64_t a = 0, b = 0;
  if (!ParseHexToken(line.substr(0, sp), 16, &a) || !ParseHexToken(line.substr(sp + 1), 16, &b)) {
    return false;
  }
  *server_value = a;
  *value_b = b;
  return true;
}

std::string FormatNexpReply(uint32_t step) { return "200 " + std::to_string(step) + "\r\n"; }

bool ParseNexpReply(std::string_view line, uint32_t* step) {
  line = StripLineEnd(line);
  // At least five characters ensure a step digit after "200 ". A value over uint32 fails in
  // from_chars.
  if (line.size() < 5 || line.substr(0, 4) != "200 ") return false;
  line.remove_prefix(4);
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v, 10);
  if (ec != std::errc() || ptr != line.data() + line.size()) return false;
  *step = v;
  return true;
}

std::string FormatCintLine(uint64_t client_value) {
  return "CINT " + LowerHex(client_value) + "\r\n";
}

std::string FormatNexpLine(int kind, uint64_t proof_value, std::string_view proof) {
  // With kind 1 and proof value 255 the line starts "NEXP 1 ff*", then the proof and "\r\n"
  // follow.
  std::string line = "NEXP " + std::to_string(kind) + " " + LowerHex(proof_value) + "*";
  line += proof;
  line += "\r\n";
  return line;
}

}  // namespace orvel
