// The login proofs of login_proof.h: layouts, digests, the constant-time
// comparisons and the bounded parsing of every argument and reply.
#include "auth/login_proof.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>

#include "core/bit_mix.h"
#include "core/digest.h"

namespace orvel {
namespace {

// These are the reply heads ParseUserReply matches. FormatUserReply writes the same two texts as
// literals, so a change must be made in both places.
constexpr std::string_view kUserReplyHead = "331 User name ok,need password|";
constexpr std::string_view kBackupUserReplyHead = "331 Backup user name ok,need password|";

// Zero-padded to 8 digits: 0x1a gives "0000001a". The proof layouts rely on this fixed width.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08" PRIx32, v);
  return buf;
}

// Zero-padded to 16 digits, the fixed width the nonces and random values take in every layout.
std::string Hex16(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%016" PRIx64, v);
  return buf;
}

// The fields joined by ":".
std::string Layout(std::initializer_list<std::string_view> fields) {
  // Example: {"A2", "ab", "12"} gives "A2:ab:12"; an empty field still gets its separators.
  std::string out;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ':';
    out += f;
    first = false;
  }
  return out;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z change, which is enough to compare hex received in either case with the lower-case
// digests computed here.
std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHex(std::string_view text) {
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// A whole token of 1..max_digits hex digits.
template <typename T>
bool ParseHexField(std::string_view text, size_t max_digits, T* out) {
  // The length limit keeps the value within the target type (16 digits for 64 bits, 8 for 32).
  // AllHex turns away signs and other characters before from_chars runs, so a 17-digit token or
  // "-1" fails at once.
  if (text.empty() || text.size() > max_digits || !AllHex(text)) return false;
  T value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// A whole token of decimal digits with an optional leading "-".
bool ParseDecField(std::string_view text, int* out) {
  // Eleven characters fit "-2147483648". A value outside int makes from_chars report out of range,
  // and a "+" sign or trailing junk fails the end check.
  if (text.empty() || text.size() > 11) return false;
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// Splits at single spaces into exactly `n` non-empty tokens.
template <size_t N>
bool SplitFields(std::string_view text, std::string_view (&fields)[N]) {
  // Example with N = 3: "a b c" succeeds. "a  b c" fails on the empty field between the blanks, "a
  // b" ends with a count of 2, and "a b c d" fails when a fourth field arrives with the count
  // already at 3.
  size_t count = 0;
  while (true) {
    const size_t sp = text.find(' ');
    std::string_view field = text.substr(0, sp);
    if (field.empty() || count == N) return false;
    fields[count++] = field;
    if (sp == std::string_view::npos) break;
    text.remove_prefix(sp + 1);
  }
  return count == N;
}

std::string_view StripLineEnd(std::string_view line) {
  // At most one LF and then one CR are removed, so a line ending in CR LF, in LF alone or in CR
  // alone loses just that ending.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The leading 8 hex digits of a digest text as a number.
uint32_t Leading32(std::string_view hex) {
  // The parse result is ignored: on text that is short or not hex, v stays 0. For a digest
  // beginning "1a2b3c4d" the result is 0x1a2b3c4d.
  uint32_t v = 0;
  ParseHexField(hex.substr(0, 8), 8, &v);
  return v;
}

}  // namespace

// --- Challenge fields ------------------------------------------------------------------

std::string FormatUserReply(const UserChallenge& c) {
  // The head is followed by eleven blank-separated fields. They are the session number, the slot
  // index, a literal 0 and the server nonce, then the protocol mark and the three mode numbers in
  // decimal, then the session nonce, shake_low and cmd_protect. All hex fields carry no leading
  // zeros, and ParseUserReply reads back this exact order.
  char buf[256];
  std::snprintf(
      buf, sizeof(buf),
      "%s%" PRIx32 " %" PRIx32 " 0 %" PRIx64 " %d %d %d %d %" PRIx64 " %" PRIx32 " %x\r\n",
      c.backup_mode ? "331 Backup user name ok,need password|" : "331 User name ok,need password|",
      c.session_number, c.slot_index, c.server_nonce, kLoginProtocolMark, c.backup_mode ? 1 : 0,
      c.account_sha256 ? 1 : 0, c.hash_mode, c.session_nonce, c.shake_low,
      static_cast<unsigned>(c.cmd_protect));
  return buf;
}

bool ParseUserReply(std::string_view line, UserChallenge* out) {
  line = StripLineEnd(line);
  UserChallenge c;
  // The plain head is tried first; the two heads differ from their fifth character, so neither
  // matches a line of the other kind.
  if (line.substr(0, kUserReplyHead.size()) == kUserReplyHead) {
    line.remove_prefix(kUserReplyHead.size());
  } else if (line.substr(0, kBackupUserReplyHead.size()) == kBackupUserReplyHead) {
    line.remove_prefix(kBackupUserReplyHead.size());
    c.backup_mode = true;
  } else {
    return false;
  }
  std::string_view f[11];
  if (!SplitFields(line, f)) return false;
  int mark = 0, sha = 0;
  uint32_t protect = 0;
  // Besides the field formats, the literal 0, the protocol mark and a backup flag agreeing with
  // the matched head are required, and the SHA-256 flag must be 0 or 1.
  if (!ParseHexField(f[0], 8, &c.session_number) || !ParseHexField(f[1], 8, &c.slot_index) ||
      f[2] != "0" || !ParseHexField(f[3], 16, &c.server_nonce) || !ParseDecField(f[4], &mark) ||
      mark != kLoginProtocolMark || f[5] != (c.backup_mode ? "1" : "0") ||
      !ParseDecField(f[6], &sha) || (sha != 0 && sha != 1) || !ParseDecField(f[7], &c.hash_mode) ||
      !ParseHexField(f[8], 16, &c.session_nonce) || !ParseHexField(f[9], 8, &c.shake_low) ||
      !ParseHexField(f[10], 8, &protect)) {
    return false;
  }
  c.account_sha256 = sha == 1;
  // cmd_protect travels as up to 8 hex digits and is cast back to int; *out is written only after
  // every field has passed.
  c.cmd_protect = static_cast<int>(protect);
  *out = c;
  return true;
}

std::string FormatMkeyReply(const MkeyChallenge& c) {
  char buf[160];
  // The code is 220 when TLS is offered and 211 otherwise. The mark goes out as "|mark" after a
  // blank, which makes it the eighth field.
  std::snprintf(
      buf, sizeof(buf), "%d %" PRIx32 " %" PRIx64 " %" PRIx32 " %d %" PRIx64 " %" PRIx64 " |%d\r\n",
      c.tls_offered ? 220 : 211, c.session_number, static_cast<uint64_t>(c.connect_time),
      c.slot_index, c.account_sha256 ? 1 : 0, c.session_nonce, c.code_shake, kLoginProtocolMark);
  return buf;
}

bool ParseMkeyReply(std::string_view line, MkeyChallenge* out) {
  line = StripLineEnd(line);
  std::string_view f[8];
  // The line must hold exactly eight fields, each separated by a single blank; any other count or
  // a double blank fails.
  if (!SplitFields(line, f)) return false;
  MkeyChallenge c;
  uint64_t connect = 0;
  int sha = 0, mark = 0;
  if (f[0] == "220") {
    c.tls_offered = true;
  } else if (f[0] != "211") {
    return false;
  }
  // The f[7].size() < 2 test refuses a bare "|" before the mark is parsed.
  if (!ParseHexField(f[1], 8, &c.session_number) || !ParseHexField(f[2], 16, &connect) ||
      !ParseHexField(f[3], 8, &c.slot_index) || !ParseDecField(f[4], &sha) ||
      (sha != 0 && sha != 1) || !ParseHexField(f[5], 16, &c.session_nonce) ||
      !ParseHexField(f[6], 16, &c.code_shake) || f[7].size() < 2 || f[7][0] != '|' ||
      !ParseDecField(f[7].substr(1), &mark) || mark != kLoginProtocolMark) {
    return false;
  }
  // connect_time goes out as the unsigned hex of its bits and is cast back here, so -1 travels as
  // ffffffffffffffff and returns as -1.
  c.connect_time = static_cast<int64_t>(connect);
  c.account_sha256 = sha == 1;
  *out = c;
  return true;
}

// --- Keys and the plain check ------------------------------------------------------------

std::string AccountDigest(std::string_view password, std::string_view salt) {
  // Password and salt are joined with no separator: "pw" with salt "s" hashes "pws".
  std::string text(password);
  text += salt;
  return Sha256Hex(text);
}

// In SHA-256 mode the stored value is the account digest. Lowering it lets an upper-case stored
// digest give the same key as ProofKeyFromPassword, which derives the key from the password
// itself.
std::string ProofKeyFromStored(std::string_view stored_password, bool account_sha256) {
  return account_sha256 ? ToLowerAscii(stored_password) : std::string(stored_password);
}

std::string ProofKeyFromPassword(std::string_view password, bool account_sha256,
                                 std::string_view salt) {
  return account_sha256 ? AccountDigest(password, salt) : std::string(password);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Different lengths return at once, so only the contents, not the length, are compared in
  // constant time.
  if (a.size() != b.size()) return false;
  // Each byte pair is folded into diff with no exit at the first difference; diff is volatile so
  // every update is kept.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool VerifyPlainPassword(std::string_view text, std::string_view stored_password,
                         bool account_sha256, std::string_view salt) {
  // Empty or over-long text and an empty stored password fail before any hashing.
  if (text.empty() || text.size() > kMaxPlainPassword || stored_password.empty()) return false;
  if (account_sha256) {
    // In SHA-256 mode the typed password is digested with the salt and compared with the stored
    // digest in lower case.
    return ConstantTimeEquals(AccountDigest(text, salt), ToLowerAscii(stored_password));
  }
  // Comparing digests keeps the time independent of where, and whether in
  // length, the texts differ.
  return ConstantTimeEquals(Sha256Hex(text), Sha256Hex(stored_password));
}

// --- Which form a PASS/PASA text is --------------------------------------------------------

PassTextForm ClassifyPassText(std::string_view text) {
  // Only the length and the two-character prefix decide. A 32-character MD5 proof therefore falls
  // to kPasswordCheck, as does any other text.
  if (text.size() == 64 && text.substr(0, 2) == "=_") return PassTextForm::kShaProof;
  if (text.size() == 34 && (text.substr(0, 2) == "__" || text.substr(0, 2) == "5_")) {
    return PassTextForm::kShortMd5Proof;
  }
  return PassTextForm::kPasswordCheck;
}

// The '_' written over the digest at index 1 (proof A) or index 2 (proof B) marks the form; both
// shapes also need 32 characters.
bool IsMd5ProofAShape(std::string_view text) { return text.size() == 32 && text[1] == '_'; }
bool IsMd5ProofBShape(std::string_view text) { return text.size() == 32 && text[2] == '_'; }

// --- MD5 proofs ------------------------------------------------------------------------------

std::string ComputeMd5ProofA(const ProofSession& s, std::string_view key) {
  // There are two rounds: the first digests the key with the session number and both nonces, and
  // the second digests that result with the session number again.
  const std::string sn = Hex8(s.session_number);
  const std::string h1 =
      Md5Hex(Layout({"A1", sn, key, Hex16(s.server_nonce), Hex16(s.session_nonce)}));
  std::string h2 = Md5Hex(Layout({"A2", h1, sn}));
  // Overwriting index 1 leaves 31 digits of the digest and gives the shape IsMd5ProofAShape tests.
  h2[1] = '_';
  return h2;
}

bool VerifyMd5ProofA(std::string_view text, const ProofSession& s, std::string_view stored_password,
                     bool account_sha256) {
  if (stored_password.empty() || !IsMd5ProofAShape(text)) return false;
  // The received text is lowered to match the lower-case MD5 output, so either case is accepted.
  return ConstantTimeEquals(
      ToLowerAscii(text), ComputeMd5ProofA(s, ProofKeyFromStored(stored_password, account_sha256)));
}

std::string ComputeMd5ProofB(const ProofSession& s, std::string_view key) {
  const std::string srv = Hex16(s.server_nonce);
  const std::string nonce = Hex16(s.session_nonce);
  // The server nonce appears twice in the first layout, once on each side of the key.
  const std::string h1 = Md5Hex(Layout({"B1", srv, key, srv, nonce}));
  std::string h2 = Md5Hex(Layout({"B2", srv, h1, nonce}));
  // Index 2 gets the '_' here, which keeps proof B apart from proof A.
  h2[2] = '_';
  return h2;
}

bool VerifyMd5ProofB(std::string_view text, const ProofSession& s, std::string_view stored_password,
                     bool account_sha256) {
  if (stored_password.empty() || !IsMd5ProofBShape(text)) return false;
  return ConstantTimeEquals(
      ToLowerAscii(text), ComputeMd5ProofB(s, ProofKeyFromStored(stored_password, account_sha256)));
}

std::string ComputeMd5ProofP5(const ProofSession& s, std::string_view key, P5Form form) {
  const std::string sn = Hex8(s.session_number);
  const std::string nonce = Hex16(s.session_nonce);
  // The one-step form is a single MD5 of 32 hex digits with no marker.
  if (form == P5Form::kOneStep) return Md5Hex(Layout({"P5", sn, key, nonce}));
  // session_number + 123 wraps in 32 bits, so 0xffffffff gives 0x0000007a.
  const std::string h1 =
      Md5Hex(Layout({"P5A", Hex8(s.session_number + 123u), key, Hex16(s.server_nonce), nonce}));
  std::string h2 = Md5Hex(Layout({"P5B", h1, sn}));
  h2[1] = '_';
  return h2;
}

bool VerifyMd5ProofP5(std::string_view text, const ProofSession& s,
                      std::string_view stored_password, bool account_sha256) {
  if (stored_password.empty() || text.size() != 32) return false;
  // The form follows the text: '_' at index 1 means the two-step form, since a one-step digest is
  // all hex there.
  const P5Form form = text[1] == '_' ? P5Form::kTwoStep : P5Form::kOneStep;
  return ConstantTimeEquals(
      ToLowerAscii(text),
      ComputeMd5ProofP5(s, ProofKeyFromStored(stored_password, account_sha256), form));
}

std::string ComputeShortMd5Proof(const ProofSession& s, std::string_view key, ShortMd5Form form) {
  const std::string sn = Hex8(s.session_number);
  const std::string nonce = Hex16(s.session_nonce);
  // Both forms are 34 characters: a two-character prefix, "__" or "5_", before 32 hex digits,
  // which is the length ClassifyPassText tests.
  if (form == ShortMd5Form::kOneStep) return "__" + Md5Hex(Layout({"S1", sn, key, nonce}));
  const std::string h1 = Md5Hex(Layout({"S5", sn, key, sn, nonce}));
  return "5_" + Md5Hex(Layout({"S6", h1, sn}));
}

bool VerifyShortMd5Proof(std::string_view text, const ProofSession& s,
                         std::string_view stored_password, bool account_sha256) {
  if (stored_password.empty() || text.size() != 34) return false;
  // Lowering before the prefix test leaves "__" and "5_" unchanged, and any other prefix fails.
  const std::string lower = ToLowerAscii(text);
  ShortMd5Form form;
  if (lower.compare(0, 2, "__") == 0) {
    form = ShortMd5Form::kOneStep;
  } else if (lower.compare(0, 2, "5_") == 0) {
    form = ShortMd5Form::kTwoStep;
  } else {
    return false;
  }
  return ConstantTimeEquals(
      lower, ComputeShortMd5Proof(s, ProofKeyFromStored(stored_password, account_sha256), form));
}

// --- SHA proof -------------------------------------------------------------------------------

std::string ComputeShaProof(const ProofSession& s, std::string_view key) {
  const std::string sn = Hex8(s.session_number);
  const std::string nonce = Hex16(s.session_nonce);
  // Unlike the MD5 proofs, the first round also covers the session's client random, so the proof
  // changes with it.
  const std::string h1 = Sha256Hex(Layout({"H1", Hex16(s.client_random), sn, key, nonce}));
  std::string h2 = Sha256Hex(Layout({"H2", h1, nonce, sn}));
  // "=_" replaces the first two digits, leaving 62 digest digits in 64 characters.
  h2[0] = '=';
  h2[1] = '_';
  return h2;
}

bool VerifyShaProof(std::string_view text, const ProofSession& s, std::string_view stored_password,
                    bool account_sha256) {
  // The prefix is checked exactly, before lowering; it has no letters, so case cannot affect it.
  if (stored_password.empty() || text.size() != 64 || text.substr(0, 2) != "=_") return false;
  return ConstantTimeEquals(
      ToLowerAscii(text), ComputeShaProof(s, ProofKeyFromStored(stored_password, account_sha256)));
}

// --- Command arguments -----------------------------------------------------------------------

bool ParseClientRandom(std::string_view text, uint64_t* out) {
  return ParseHexField(text, 16, out);
}

bool ParsePasaArgument(std::string_view argument, PasaArgument* out) {
  // The whole argument is bounded first and then split at its last bar, so the password text may
  // itself contain bars: "a|b|1f" gives password text "a|b" and client random 0x1f.
  if (argument.size() < kMinPasaText || argument.size() > kMaxPasaText) return false;
  const size_t bar = argument.rfind('|');
  if (bar == std::string_view::npos) return false;
  PasaArgument parsed;
  parsed.password_text = argument.substr(0, bar);
  if (parsed.password_text.empty() || parsed.password_text.size() > kMaxPassText) return false;
  // After the bar come 1 to 16 hex digits and nothing else.
  if (!ParseClientRandom(argument.substr(bar + 1), &parsed.client_random)) return false;
  *out = parsed;
  return true;
}

bool ParsePas5Argument(std::string_view argument, std::string* out) {
  if (argument.size() != 32) return false;
  for (size_t i = 0; i < argument.size(); ++i) {
    // All 32 characters must be hex except index 1, which may also be '_', so both P5 forms pass.
    if (!IsHexDigit(argument[i]) && !(i == 1 && argument[i] == '_')) return false;
  }
  *out = ToLowerAscii(argument);
  return true;
}

bool ParsePas6Argument(std::string_view argument, std::string* out) {
  // The argument must be "=_" followed by 62 hex digits; the result is lowered like the other
  // proofs.
  if (argument.size() != 64 || argument.substr(0, 2) != "=_" || !AllHex(argument.substr(2))) {
    return false;
  }
  *out = ToLowerAscii(argument);
  return true;
}

// --- AUTL enhanced token -------------------------------------------------------------------

bool ParseAutlArgument(std::string_view argument, AutlArgument* out) {
  std::string_view f[2];
  // The argument must be exactly a user name and a token separated by one blank; out is not
  // written unless every check passes.
  if (!SplitFields(argument, f)) return false;
  if (f[0].size() > kMaxLoginUserName || f[1].size() != 32 || !AllHex(f[1])) return false;
  out->user_name = f[0];
  out->token = f[1];
  return true;
}

std::string ComputeEnhancedToken(const EnhancedTokenInputs& in, std::string_view key) {
  // The first 32 hex digits of the SHA-256 digest are kept; connect_time enters as the 16-digit
  // hex of its bits.
  return Sha256Hex(Layout({"T1", key, Hex8(in.session_number),
                           Hex16(static_cast<uint64_t>(in.connect_time)), Hex16(in.code_server),
                           Hex16(in.session_nonce)}))
      .substr(0, 32);
}

bool VerifyEnhancedToken(std::string_view token, const EnhancedTokenInputs& in,
                         std::string_view stored_password, bool account_sha256) {
  if (stored_password.empty() || token.size() != 32) return false;
  uint64_t got[2], want[2];
  const std::string expected =
      ComputeEnhancedToken(in, ProofKeyFromStored(stored_password, account_sha256));
  // Both texts are compared as two 64-bit numbers, so the token's letter case does not matter, and
  // a non-hex token fails while parsing.
  for (int i = 0; i < 2; ++i) {
    if (!ParseHexField(token.substr(16 * i, 16), 16, &got[i]) ||
        !ParseHexField(std::string_view(expected).substr(16 * i, 16), 16, &want[i])) {
      return false;
    }
  }
  // The OR of the two XORs is zero only when both halves are equal.
  const uint64_t diff = (got[0] ^ want[0]) | (got[1] ^ want[1]);
  return diff == 0;
}

// --- USIG server signature -----------------------------------------------------------------

bool ParseUsigArgument(std::string_view argument, UsigRequest* out) {
  // Five characters is the shortest whole argument: three one-digit fields with their blanks, as
  // in "1 1 0".
  if (argument.size() < 5 || argument.size() > 256) return false;
  std::string_view f[3];
  UsigRequest r;
  // a and b must be non-zero, while c may be zero.
  if (!SplitFields(argument, f) || !ParseHexField(f[0], 16, &r.a) ||
      !ParseHexField(f[1], 8, &r.b) || !ParseHexField(f[2], 8, &r.c) || r.a == 0 || r.b == 0) {
    return false;
  }
  *out = r;
  return true;
}

uint32_t UsigCheckValue(uint64_t a, uint32_t b, uint64_t code_sign) {
  // The check value is the digest's first 8 hex digits read as a number.
  return Leading32(Sha256Hex(Layout({"U1", Hex16(a), Hex8(b), Hex16(code_sign)})));
}

bool VerifyUsigRequest(const UsigRequest& request, uint64_t code_sign) {
  if (request.a == 0 || request.b == 0) return false;
  // The XOR is zero exactly when c equals the check value.
  return (UsigCheckValue(request.a, request.b, code_sign) ^ request.c) == 0;
}

uint32_t UsigResponse(uint64_t a, uint32_t b, uint32_t server_random, uint64_t code_sign) {
  // Works like UsigCheckValue, with the server random added to the layout.
  return Leading32(
      Sha256Hex(Layout({"U2", Hex16(a), Hex8(b), Hex8(server_random), Hex16(code_sign)})));
}

std::string FormatUsigReply(uint32_t response, uint32_t server_random) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "222 %" PRIx32 " %" PRIx32 "\r\n", response, server_random);
  return buf;
}

bool ParseUsigReply(std::string_view line, uint32_t* response, uint32_t* server_random) {
  line = StripLineEnd(line);
  std::string_view f[3];
  uint32_t r = 0, x = 0;
  // The code must be exactly 222 and both values 1 to 8 hex digits; the outputs stay untouched on
  // failure.
  if (!SplitFields(line, f) || f[0] != "222" || !ParseHexField(f[1], 8, &r) ||
      !ParseHexField(f[2], 8, &x)) {
    return false;
  }
  *response = r;
  *server_random = x;
  return true;
}

// --- SALT and URND -----------------------------------------------------------------------

bool SaltArgumentRenews(std::string_view argument) { return argument == "1"; }

uint64_t RenewServerNonce(uint64_t old_nonce, uint32_t slot_index, uint64_t tick_ms) {
  // The inputs are the rotated old nonce, the low 16 bits of the slot index moved to bits 48 to
  // 63, and the mixed tick. They are combined with XOR and mixed again.
  uint64_t n =
      Mix64(std::rotl(old_nonce, 13) ^ (static_cast<uint64_t>(slot_index) << 48) ^ Mix64(tick_ms));
  // Results below 10000 are raised by 10000, so the nonce is never below 10000; 42, for example,
  // becomes 10042.
  if (n < 10000) n += 10000;
  return n;
}

std::string FormatSaltReply(uint64_t server_nonce) {
  char buf[40];
  // The SALT reply gives the nonce in decimal, unlike the hex nonces of the USER and MKEY replies.
  std::snprintf(buf, sizeof(buf), "200 %" PRIu64 "\r\n", server_nonce);
  return buf;
}

std::string FormatUrndReply(uint64_t client_random) {
  char buf[40];
  // The client random goes back in hex without leading zeros.
  std::snprintf(buf, sizeof(buf), "200 %" PRIx64 "\r\n", client_random);
  return buf;
}

// --- RSPC response-code proof -----------------------------------------------------------

std::string ComputeResponseCodeProof(std::string_view response_code, uint64_t session_nonce,
                                     uint64_t client_random) {
  // An empty response code yields the literal "0", so VerifyResponseCodeProof accepts exactly "0"
  // for it.
  if (response_code.empty()) return "0";
  const std::string nonce = Hex16(session_nonce);
  const std::string rnd = Hex16(client_random);
  // "W-" is joined to the code with no colon, and the rest with colons: code "abc" gives "W-abc:"
  // followed by the two 16-digit values.
  const std::string h1 = Sha256Hex("W-" + Layout({response_code, nonce, rnd}));
  // The second round keeps the first 50 hex digits of its digest.
  return Sha256Hex(Layout({"W2", h1, rnd, nonce})).substr(0, 50);
}

bool VerifyResponseCodeProof(std::string_view proof, std::string_view response_code,
                             uint64_t session_nonce, uint64_t client_random) {
  // The received proof is lowered, so either case passes; a proof of the wrong length fails at
  // once.
  return ConstantTimeEquals(ToLowerAscii(proof),
                            ComputeResponseCodeProof(response_code, session_nonce, client_random));
}

std::string FormatRspcReply(std::string_view proof) {
  std::string out = "200 ";
  out += proof;
  out += "\r\n";
  return out;
}

// --- Session web token ------------------------------------------------------------------

std::string WebTokenKeyFromStored(std::string_view stored_password, bool account_sha256,
                                  std::string_view salt) {
  // In SHA-256 mode a 64-character stored value is taken as the account digest; any other stored
  // value is digested with the salt as a plain password.
  if (account_sha256 && stored_password.size() == 64) return ToLowerAscii(stored_password);
  // For a plain stored password this equals WebTokenKeyFromPassword of the same password, so both
  // sides derive the same key.
  return AccountDigest(stored_password, salt);
}

std::string WebTokenKeyFromPassword(std::string_view password, std::string_view salt) {
  return AccountDigest(password, salt);
}

std::string ComputeWebToken(uint64_t session_nonce, uint32_t session_number,
                            std::string_view web_key) {
  // The first 32 hex digits of the digest make the token.
  return Sha256Hex(Layout({"K1", Hex16(session_nonce), web_key, Hex8(session_number)}))
      .substr(0, 32);
}

}  // namespace orvel
