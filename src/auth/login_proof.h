// Login proofs: the challenge fields of the USER and MKEY replies, the plain
// password check and every proof form (MD5 A, B, P5, short MD5, SHA, AUTL
// token, USIG signature, RSPC response code, session web token) as pure
// functions, shared by the server's login and by the client library.
#ifndef ORVEL_AUTH_LOGIN_PROOF_H_
#define ORVEL_AUTH_LOGIN_PROOF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// ===========================================================================
// Proof text layouts
//
// Every proof hashes one text built from fixed fields joined by ":". The
// layouts below are the contract between server and client; change them on
// both sides at once or not at all.
//
//   sn8     session number, "%08x"
//   srv16   server nonce, "%016llx"
//   non16   session nonce, "%016llx"
//   rnd16   client random, "%016llx" (0000000000000000 while none is set)
//   key     the proof key (below), the only field of variable length, so
//           the fixed-width fields around it keep every layout unambiguous
//   hN      the lower-case hex digest of step N
//   MD5(x), SHA256(x)   lower-case hex digest of the text x
//
// Proof key: the account password as the account table holds it. Accounts
// in plain mode hold the password itself; with Account_Sha256 the table
// holds SHA256(password + salt), the account salt text appended to the
// password, and the proofs use that digest in lower case (the stored digest
// is compared without regard to case, so its case must not matter here
// either). A client that knows the password derives the same key with
// ProofKeyFromPassword().
//
// Every proof carries the session nonce, the 64-bit random value drawn for
// each session, so that a proof seen on the wire is worth nothing in any
// other session.
//
//   MD5 proof A (PASS, 32 chars, 2nd char "_")
//     h1 = MD5("A1:" sn8 ":" key ":" srv16 ":" non16)
//     h2 = MD5("A2:" h1 ":" sn8)
//     text = h2 with its 2nd character replaced by "_"
//   MD5 proof B (PASS, 32 chars, 3rd char "_")
//     h1 = MD5("B1:" srv16 ":" key ":" srv16 ":" non16)
//     h2 = MD5("B2:" srv16 ":" h1 ":" non16)
//     text = h2 with its 3rd character replaced by "_"
//   MD5 proof P5, two steps (PAS5, 32 chars, 2nd char "_")
//     h1 = MD5("P5A:" sp8 ":" key ":" srv16 ":" non16), sp8 = "%08x" of
//          (session number + 123) modulo 2^32
//     h2 = MD5("P5B:" h1 ":" sn8)
//     text = h2 with its 2nd character replaced by "_"
//   MD5 proof P5, one step (PAS5, 32 hex chars)
//     text = MD5("P5:" sn8 ":" key ":" non16)
//   Short MD5 proof "__" (PASS, 34 chars)
//     text = "__" MD5("S1:" sn8 ":" key ":" non16)
//   Short MD5 proof "5_" (PASS, 34 chars)
//     h1 = MD5("S5:" sn8 ":" key ":" sn8 ":" non16)
//     text = "5_" MD5("S6:" h1 ":" sn8)
//   SHA proof (PASS or PAS6, 64 chars, "=_" first)
//     h1 = SHA256("H1:" rnd16 ":" sn8 ":" key ":" non16)
//     h2 = SHA256("H2:" h1 ":" non16 ":" sn8)
//     text = "=_" followed by h2 from its 3rd character on
//   PASA argument
//     "<password text>|<client random>": any PASS text, then the client
//     random as 1 to 16 hex digits after the last "|"; the server keeps the
//     random as the session's client random and checks the password text
//     as for PASS (the SHA proof then uses that random).
//   Enhanced token (AUTL name token)
//     h = SHA256("T1:" key ":" sn8 ":" ct16 ":" srvcode16 ":" non16), ct16 =
//         connect time (seconds since 1970) and srvcode16 = Code_Server,
//         both "%016llx"
//     token = the first 32 characters of h, read as two 64-bit numbers of
//         16 hex digits each
//   USIG server signature ("USIG a b c", reply "222 r x")
//     c = first 8 hex digits of SHA256("U1:" a16 ":" b8 ":" sign16) as a
//         number; a16 = "%016llx" of a, b8 = "%08x" of b, sign16 =
//         Code_Sign as "%016llx"
//     r = first 8 hex digits of SHA256("U2:" a16 ":" b8 ":" x8 ":" sign16),
//         x8 = "%08x" of the server's fresh random x
//   RSPC response-code proof
//     h1 = SHA256("W-" code ":" non16 ":" rnd16), code = the account's
//          response code
//     h2 = SHA256("W2:" h1 ":" rnd16 ":" non16)
//     proof = the first 50 characters of h2; "0" when there is no code
//   Session web token (the login key of protected share links)
//     wkey = SHA256(password + salt), which is the stored digest itself
//            (in lower case) for accounts in SHA-256 mode
//     token = the first 32 characters of SHA256("K1:" non16 ":" wkey ":" sn8)
//
// All comparisons of a client's text with the expected one run in constant
// time over the whole text. An account with an empty password never matches
// any form.
// ===========================================================================

// --- Challenge fields --------------------------------------------------------

// The protocol mark carried by the USER and MKEY replies.
inline constexpr int kLoginProtocolMark = 380;

// Longest user name and longest password text that a login considers.
inline constexpr size_t kMaxLoginUserName = 64;
inline constexpr size_t kMaxPlainPassword = 64;
// Longest PASS text an interpreter stores; PAS5/PAS6 texts; PASA bounds.
inline constexpr size_t kMaxPassText = 128;
inline constexpr size_t kMaxPas56Text = 64;
inline constexpr size_t kMinPasaText = 64;
inline constexpr size_t kMaxPasaText = 740;

// The fields of the USER reply (a plain value).
struct UserChallenge {
  uint32_t session_number = 0;
  uint32_t slot_index = 0;
  uint64_t server_nonce = 0;
  bool backup_mode = false;
  bool account_sha256 = false;
  int hash_mode = 0;  // FtpHash_Mode or BackupHash_Mode, +100 with AdminOnly_Hash
  uint64_t session_nonce = 0;
  uint32_t shake_low = 0;  // low 32 bits of Code_Shake
  int cmd_protect = 0;
};

// "331 User name ok,need password|..." (or the backup form), with "\r\n".
std::string FormatUserReply(const UserChallenge& challenge);
// Reads a USER reply (with or without its line end). False, and `out`
// untouched, for anything that is not one.
bool ParseUserReply(std::string_view line, UserChallenge* out);

// The fields of the MKEY/MKY1 reply (a plain value).
struct MkeyChallenge {
  bool tls_offered = false;  // 220 when the family's Ftpssl_ setting is above 0, else 211
  uint32_t session_number = 0;
  int64_t connect_time = 0;  // seconds since 1970
  uint32_t slot_index = 0;
  bool account_sha256 = false;
  uint64_t session_nonce = 0;
  uint64_t code_shake = 0;
};

std::string FormatMkeyReply(const MkeyChallenge& challenge);
bool ParseMkeyReply(std::string_view line, MkeyChallenge* out);

// The per-session values a proof is bound to (a plain value).
struct ProofSession {
  uint32_t session_number = 0;
  uint64_t server_nonce = 0;
  uint64_t session_nonce = 0;
  uint64_t client_random = 0;  // 0 while URND, MKEY, PASA or RSPC set none
};

// --- Keys and the plain check ---------------------------------------------------

// SHA256(password + salt) in lower-case hex: the stored form of a password
// for accounts in SHA-256 mode.
std::string AccountDigest(std::string_view password, std::string_view salt);
// The proof key of an account from what the account table holds.
std::string ProofKeyFromStored(std::string_view stored_password, bool account_sha256);
// The same key from the password, on the client side.
std::string ProofKeyFromPassword(std::string_view password, bool account_sha256,
                                 std::string_view salt);

// Equal length and equal bytes; the time taken depends only on the lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The plain password check: `text` equals the stored password (plain mode),
// or SHA256(text + salt) equals the stored digest without regard to case
// (SHA-256 mode). Texts longer than kMaxPlainPassword never match.
bool VerifyPlainPassword(std::string_view text, std::string_view stored_password,
                         bool account_sha256, std::string_view salt);

// --- Which form a PASS/PASA text is -------------------------------------------

enum class PassTextForm {
  kShaProof,       // 64 characters beginning "=_"
  kShortMd5Proof,  // 34 characters beginning "__" or "5_"
  kPasswordCheck,  // MD5 proof A or B when shaped so, then the plain check
};
PassTextForm ClassifyPassText(std::string_view text);
// Shapes that the password check tries as MD5 proofs before the plain check.
bool IsMd5ProofAShape(std::string_view text);  // 32 characters, 2nd "_"
bool IsMd5ProofBShape(std::string_view text);  // 32 characters, 3rd "_"

// --- MD5 proofs ---------------------------------------------------------------------

std::string ComputeMd5ProofA(const ProofSession& session, std::string_view key);
bool VerifyMd5ProofA(std::string_view text, const ProofSession& session,
                     std::string_view stored_password, bool account_sha256);

std::string ComputeMd5ProofB(const ProofSession& session, std::string_view key);
bool VerifyMd5ProofB(std::string_view text, const ProofSession& session,
                     std::string_view stored_password, bool account_sha256);

enum class P5Form { kOneStep, kTwoStep };
std::string ComputeMd5ProofP5(const ProofSession& session, std::string_view key, P5Form form);
// The form follows the text: "_" as 2nd character selects the two-step form.
bool VerifyMd5ProofP5(std::string_view text, const ProofSession& session,
                      std::string_view stored_password, bool account_sha256);

enum class ShortMd5Form { kOneStep, kTwoStep };  // prefix "__" and "5_"
std::string ComputeShortMd5Proof(const ProofSession& session, std::string_view key,
                                 ShortMd5Form form);
bool VerifyShortMd5Proof(std::string_view text, const ProofSession& session,
                         std::string_view stored_password, bool account_sha256);

// --- SHA proof ------------------------------------------------------------------------

std::string ComputeShaProof(const ProofSession& session, std::string_view key);
bool VerifyShaProof(std::string_view text, const ProofSession& session,
                    std::string_view stored_password, bool account_sha256);

// --- Command arguments ----------------------------------------------------------------

// A client random: 1 to 16 hex digits, nothing else (URND, MKEY, RSPC, PASA).
bool ParseClientRandom(std::string_view text, uint64_t* out);

struct PasaArgument {
  std::string_view password_text;  // points into the argument
  uint64_t client_random = 0;
};
// A PASA argument within kMinPasaText..kMaxPasaText, split at its last "|";
// the password text must be 1..kMaxPassText characters.
bool ParsePasaArgument(std::string_view argument, PasaArgument* out);
// PAS5: 32 characters, hex except a "_" as 2nd character; `out` gets the
// text in lower case.
bool ParsePas5Argument(std::string_view argument, std::string* out);
// PAS6: "=_" and 62 hex digits; `out` gets the text in lower case.
bool ParsePas6Argument(std::string_view argument, std::string* out);

// --- AUTL enhanced token ----------------------------------------------------------

struct AutlArgument {
  std::string_view user_name;  // 1..kMaxLoginUserName characters
  std::string_view token;      // 32 hex digits
};
// "name token", one space between; anything else fails.
bool ParseAutlArgument(std::string_view argument, AutlArgument* out);

struct EnhancedTokenInputs {
  uint32_t session_number = 0;
  int64_t connect_time = 0;
  uint64_t code_server = 0;
  uint64_t session_nonce = 0;
};
std::string ComputeEnhancedToken(const EnhancedTokenInputs& inputs, std::string_view key);
bool VerifyEnhancedToken(std::string_view token, const EnhancedTokenInputs& inputs,
                         std::string_view stored_password, bool account_sha256);

// --- USIG server signature ----------------------------------------------------------

struct UsigRequest {
  uint64_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
};
// "a b c" in hex (a up to 16 digits, b and c up to 8), 5..256 characters,
// a and b not zero.
bool ParseUsigArgument(std::string_view argument, UsigRequest* out);
uint32_t UsigCheckValue(uint64_t a, uint32_t b, uint64_t code_sign);
bool VerifyUsigRequest(const UsigRequest& request, uint64_t code_sign);
// `server_random` must come from a real random source: it is what keeps one
// signature from being replayed for another.
uint32_t UsigResponse(uint64_t a, uint32_t b, uint32_t server_random, uint64_t code_sign);
std::string FormatUsigReply(uint32_t response, uint32_t server_random);  // "222 %x %x\r\n"
bool ParseUsigReply(std::string_view line, uint32_t* response, uint32_t* server_random);

// --- SALT and URND ------------------------------------------------------------------

// True when the SALT argument asks for a renewal ("1").
bool SaltArgumentRenews(std::string_view argument);
// The renewed server nonce, mixed from the old one, the slot and the tick
// count; never below 10000.
uint64_t RenewServerNonce(uint64_t old_nonce, uint32_t slot_index, uint64_t tick_ms);
std::string FormatSaltReply(uint64_t server_nonce);   // "200 %I64u\r\n"
std::string FormatUrndReply(uint64_t client_random);  // "200 %I64x\r\n"

// --- RSPC response-code proof --------------------------------------------------------

// "0" for an empty response code, else 50 hex digits.
std::string ComputeResponseCodeProof(std::string_view response_code, uint64_t session_nonce,
                                     uint64_t client_random);
// Client side: whether the proof a server sent matches the code it should know.
bool VerifyResponseCodeProof(std::string_view proof, std::string_view response_code,
                             uint64_t session_nonce, uint64_t client_random);
std::string FormatRspcReply(std::string_view proof);  // "200 %s\r\n"

// --- Session web token -------------------------------------------------------------

// The key of the web token from what the account table holds.
std::string WebTokenKeyFromStored(std::string_view stored_password, bool account_sha256,
                                  std::string_view salt);
// The key on the client side: AccountDigest(password, salt) in either mode.
std::string WebTokenKeyFromPassword(std::string_view password, std::string_view salt);
// 32 hex digits.
std::string ComputeWebToken(uint64_t session_nonce, uint32_t session_number,
                            std::string_view web_key);

}  // namespace orvel

#endif  // ORVEL_AUTH_LOGIN_PROOF_H_
