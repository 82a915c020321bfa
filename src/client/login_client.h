// The client side of the login: from the password and the challenge the
// server sent (USER or MKEY reply) it builds the PASS, PASA, PAS5, PAS6,
// AUTL, URND, MKEY, USIG and RSPC command lines exactly as the server checks
// them (layouts in auth/login_proof.h). Pure: no sockets.
#ifndef ORVEL_CLIENT_LOGIN_CLIENT_H_
#define ORVEL_CLIENT_LOGIN_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/login_proof.h"

namespace orvel {

// Every way of answering the password challenge.
enum class LoginProofForm {
  kPlain,            // PASS <password>
  kMd5ProofA,        // PASS, 32 characters, 2nd "_"
  kMd5ProofB,        // PASS, 32 characters, 3rd "_"
  kShortMd5,         // PASS __<32 hex>
  kShortMd5TwoStep,  // PASS 5_<32 hex>
  kShaProof,         // PASS =_<62 hex>, with the client random in force
  kPasa,             // PASA =_<62 hex>|<client random>
  kPas5,             // PAS5, two-step P5 proof
  kPas5OneStep,      // PAS5, one-step P5 proof
  kPas6,             // PAS6 =_<62 hex>
};

// The login state of one client session: the password, the account salt
// text, the challenges received and the client random the server holds.
// Not thread-safe: one session, one thread.
class LoginClient {
 public:
  LoginClient(std::string password, std::string salt);

  // Takes the challenge of a USER reply; false (state unchanged) when the
  // line is not one.
  bool TakeUserReply(std::string_view line);
  // Takes the challenge of an MKEY/MKY1 reply (needed by AUTL).
  bool TakeMkeyReply(std::string_view line);

  // The client random the server holds for this session. URND, MKEY and
  // RSPC lines built here set it; a session may also set it directly.
  uint64_t client_random() const { return client_random_; }
  void set_client_random(uint64_t random) { client_random_ = random; }

  // The password command line of `form`, with "\r\n"; empty when it cannot
  // be built: no USER challenge yet, an empty password, or a plain password
  // that is too long or holds a line break or NUL.
  std::string PasswordLine(LoginProofForm form) const;

  // "AUTL name token\r\n" from the MKEY challenge and the server's code;
  // empty without an MKEY challenge or with a name the server cannot scan.
  std::string AutlLine(std::string_view user_name, uint64_t code_server) const;

  // "URND <random>\r\n" and "MKEY <random>\r\n"; both make `random` the
  // client random.
  std::string UrndLine(uint64_t random);
  std::string MkeyLine(uint64_t random);
  // "RSPC <random>\r\n" (the random must not be 0), or "RSPC\r\n" for 0,
  // which keeps the client random.
  std::string RspcLine(uint64_t random);
  // Whether an RSPC reply proves the response code `response_code` for this
  // session (needs the USER challenge).
  bool CheckRspcReply(std::string_view line, std::string_view response_code) const;

  // Cmd_Protect as the USER reply announced it; -1 when no USER reply was
  // taken (the enhanced login announces nothing).
  int announced_protection() const { return has_user_ ? user_.cmd_protect : -1; }
  // The proof key that command protection hashes (ProofKeyFromPassword for
  // the account mode the last challenge told); empty without a challenge.
  std::string CommandProtectKey() const;

  // The session web token (the login key of protected share links);
  // empty without a USER challenge.
  std::string WebToken() const;

  // "USIG a b c\r\n" for the client's fresh a (not 0) and b (not 0).
  static std::string UsigLine(uint64_t a, uint32_t b, uint64_t code_sign);
  // Whether "222 r x" proves that the server knows `code_sign`.
  static bool CheckUsigReply(std::string_view line, uint64_t a, uint32_t b, uint64_t code_sign);

 private:
  ProofSession Session() const;
  std::string ProofKey() const;

  std::string password_;
  std::string salt_;
  bool has_user_ = false;
  UserChallenge user_;
  bool has_mkey_ = false;
  MkeyChallenge mkey_;
  uint64_t client_random_ = 0;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_LOGIN_CLIENT_H_
