// Builds the login command lines of login_client.h from the shared proof
// functions, so that client and server cannot drift apart.
#include "client/login_client.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace orvel {
namespace {

// Characters that would end or split a command line on the wire.
bool HasLineBreakOrNul(std::string_view text) {
  // The length 3 keeps the NUL inside the view; a plain literal would stop at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Characters that end a word for the server's "name token" scan.
bool HasWhitespace(std::string_view text) {
  // The same as above with seven characters, the NUL included.
  return text.find_first_of(std::string_view(" \t\v\f\r\n\0", 7)) != std::string_view::npos;
}

// %.4s prints at most four characters, so a view that is not NUL-terminated is fine.
// HexLine("URND", 255) gives "URND ff\r\n".
std::string HexLine(std::string_view command, uint64_t value) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.4s %" PRIx64 "\r\n", command.data(), value);
  return buf;
}

// The argument is not checked here; callers check it first.
std::string Line(std::string_view command, std::string_view argument) {
  std::string line(command);
  line += ' ';
  line += argument;
  line += "\r\n";
  return line;
}

}  // namespace

LoginClient::LoginClient(std::string password, std::string salt)
    : password_(std::move(password)), salt_(std::move(salt)) {}

// A failed parse leaves any earlier challenge and has_user_ unchanged.
bool LoginClient::TakeUserReply(std::string_view line) {
  UserChallenge challenge;
  if (!ParseUserReply(line, &challenge)) return false;
  user_ = challenge;
  has_user_ = true;
  return true;
}

bool LoginClient::TakeMkeyReply(std::string_view line) {
  MkeyChallenge challenge;
  if (!ParseMkeyReply(line, &challenge)) return false;
  mkey_ = challenge;
  has_mkey_ = true;
  return true;
}

// Combines the USER challenge with the random value from the last UrndLine, MkeyLine or RspcLine.
ProofSession LoginClient::Session() const {
  ProofSession s;
  s.session_number = user_.session_number;
  s.server_nonce = user_.server_nonce;
  s.session_nonce = user_.session_nonce;
  s.client_random = client_random_;
  return s;
}

std::string LoginClient::ProofKey() const {
  return ProofKeyFromPassword(password_, user_.account_sha256, salt_);
}

// An empty string means there is nothing to send: no USER challenge yet, an empty password, or a
// form that cannot pass.
std::string LoginClient::PasswordLine(LoginProofForm form) const {
  if (!has_user_ || password_.empty()) return std::string();
  const ProofSession s = Session();
  switch (form) {
    case LoginProofForm::kPlain:
      // A password the server would take for a proof, or could not store,
      // can never pass the plain check.
      if (password_.size() > kMaxPlainPassword || HasLineBreakOrNul(password_) ||
          ClassifyPassText(password_) != PassTextForm::kPasswordCheck) {
        return std::string();
      }
      return Line("PASS", password_);
    case LoginProofForm::kMd5ProofA:
      return Line("PASS", ComputeMd5ProofA(s, ProofKey()));
    case LoginProofForm::kMd5ProofB:
      return Line("PASS", ComputeMd5ProofB(s, ProofKey()));
    case LoginProofForm::kShortMd5:
      return Line("PASS", ComputeShortMd5Proof(s, ProofKey(), ShortMd5Form::kOneStep));
    case LoginProofForm::kShortMd5TwoStep:
      return Line("PASS", ComputeShortMd5Proof(s, ProofKey(), ShortMd5Form::kTwoStep));
    case LoginProofForm::kShaProof:
      return Line("PASS", ComputeShaProof(s, ProofKey()));
    case LoginProofForm::kPasa: {
      char random[24];
      // PASA carries the proof followed by "|" and the client random value in hex.
      std::snprintf(random, sizeof(random), "|%" PRIx64, client_random_);
      return Line("PASA", ComputeShaProof(s, ProofKey()) + random);
    }
    case LoginProofForm::kPas5:
      return Line("PAS5", ComputeMd5ProofP5(s, ProofKey(), P5Form::kTwoStep));
    case LoginProofForm::kPas5OneStep:
      return Line("PAS5", ComputeMd5ProofP5(s, ProofKey(), P5Form::kOneStep));
    case LoginProofForm::kPas6:
      return Line("PAS6", ComputeShaProof(s, ProofKey()));
  }
  // Reached only for a value outside the listed forms.
  return std::string();
}

// Needs an MKEY challenge and uses that challenge's account_sha256 flag. A user name with
// whitespace would split the server's name token.
std::string LoginClient::AutlLine(std::string_view user_name, uint64_t code_server) const {
  if (!has_mkey_ || password_.empty() || user_name.empty() ||
      user_name.size() > kMaxLoginUserName || HasWhitespace(user_name)) {
    return std::string();
  }
  EnhancedTokenInputs in;
  in.session_number = mkey_.session_number;
  in.connect_time = mkey_.connect_time;
  in.code_server = code_server;
  in.session_nonce = mkey_.session_nonce;
  const std::string key = ProofKeyFromPassword(password_, mkey_.account_sha256, salt_);
  std::string argument(user_name);
  argument += ' ';
  argument += ComputeEnhancedToken(in, key);
  return Line("AUTL", argument);
}

std::string LoginClient::UrndLine(uint64_t random) {
  // Each of these records the random value, so later proofs use it.
  client_random_ = random;
  return HexLine("URND", random);
}

std::string LoginClient::MkeyLine(uint64_t random) {
  client_random_ = random;
  return HexLine("MKEY", random);
}

std::string LoginClient::RspcLine(uint64_t random) {
  // A bare RSPC keeps the earlier client_random_.
  if (random == 0) return "RSPC\r\n";
  client_random_ = random;
  return HexLine("RSPC", random);
}

bool LoginClient::CheckRspcReply(std::string_view line, std::string_view response_code) const {
  if (!has_user_ && !has_mkey_) return false;
  // The nonce comes from the USER challenge when there is one, else from MKEY.
  const uint64_t nonce = has_user_ ? user_.session_nonce : mkey_.session_nonce;
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  // Only a "200 " answer can verify; the rest of the line is the proof.
  if (line.substr(0, 4) != "200 ") return false;
  return VerifyResponseCodeProof(line.substr(4), response_code, nonce, client_random_);
}

std::string LoginClient::CommandProtectKey() const {
  if ((!has_user_ && !has_mkey_) || password_.empty()) return std::string();
  // Prefers the USER challenge's account_sha256 flag when both challenges are held.
  const bool sha = has_user_ ? user_.account_sha256 : mkey_.account_sha256;
  return ProofKeyFromPassword(password_, sha, salt_);
}

std::string LoginClient::WebToken() const {
  if (!has_user_ || password_.empty()) return std::string();
  return ComputeWebToken(user_.session_nonce, user_.session_number,
                         WebTokenKeyFromPassword(password_, salt_));
}

std::string LoginClient::UsigLine(uint64_t a, uint32_t b, uint64_t code_sign) {
  char buf[64];
  // The third field is derived from the first two and code_sign, all in hex.
  std::snprintf(buf, sizeof(buf), "USIG %" PRIx64 " %" PRIx32 " %" PRIx32 "\r\n", a, b,
                UsigCheckValue(a, b, code_sign));
  return buf;
}

bool LoginClient::CheckUsigReply(std::string_view line, uint64_t a, uint32_t b,
                                 uint64_t code_sign) {
  uint32_t response = 0, server_random = 0;
  if (!ParseUsigReply(line, &response, &server_random)) return false;
  // The server's response must equal the value computed from a, b, its random value and code_sign.
  return response == UsigResponse(a, b, server_random, code_sign);
}

}  // namespace orvel
