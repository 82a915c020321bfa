// Tests of the client's login lines against the server's checks: each line
// the client builds from a USER or MKEY reply goes through the same parsing
// and verification the server's login runs, for accounts in plain and in
// SHA-256 mode.
#include "client/login_client.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

// The salt text both sides use: AccountDigest takes it to build a SHA-256 account's stored value,
// and VerifyPlainPassword takes it to check a plain text against such an account.
constexpr std::string_view kSalt = "0123456789abcdefgh";

// The server's view of one account and one session, and how its login
// decides on a password command line.
struct ServerSide {
  // For a SHA-256 account the AccountDigest of the password with kSalt, for a plain account the
  // password itself; every verifier also gets `sha` so it knows which of the two it holds.
  std::string stored;  // as the account table holds it
  bool sha = false;
  // The values the server compares proofs against; Accepts overwrites client_random on PASA, and
  // tests change single fields to stand for another session.
  ProofSession session;

  // Fixed session values, so that the challenge the client reads and the values every verifier
  // compares are the same numbers.
  static ServerSide For(std::string_view password, bool sha) {
    ServerSide s;
    s.sha = sha;
    s.stored = sha ? AccountDigest(password, kSalt) : std::string(password);
    s.session.session_number = 0x9c40ab12;
    s.session.server_nonce = 0x1122334455667788ULL;
    s.session.session_nonce = 0xa1b2c3d4e5f60718ULL;
    return s;
  }

  // Copies the session's values into the USER challenge the client reads back through
  // FormatUserReply; the slot index is fixed at 4 and is not kept in ServerSide.
  UserChallenge Challenge() const {
    UserChallenge c;
    c.session_number = session.session_number;
    c.slot_index = 4;
    c.server_nonce = session.server_nonce;
    c.account_sha256 = sha;
    c.session_nonce = session.session_nonce;
    return c;
  }

  // A PASS or PASA text, decided by its form as the login does.
  bool CheckPassText(std::string_view text) const {
    // ClassifyPassText picks the verifier from the text's shape; the MD5 proofs A and B are not
    // told apart by it, so they sit under kPasswordCheck.
    switch (ClassifyPassText(text)) {
      case PassTextForm::kShaProof:
        return VerifyShaProof(text, session, stored, sha);
      case PassTextForm::kShortMd5Proof:
        return VerifyShortMd5Proof(text, session, stored, sha);
      case PassTextForm::kPasswordCheck:
        // Each MD5 proof is tried only when the text has its shape, and a failed check falls
        // through, so a plain password that merely looks like a proof still gets the plain
        // comparison.
        if (IsMd5ProofAShape(text) && VerifyMd5ProofA(text, session, stored, sha)) return true;
        if (IsMd5ProofBShape(text) && VerifyMd5ProofB(text, session, stored, sha)) return true;
        return VerifyPlainPassword(text, stored, sha, kSalt);
    }
    // Reached only for a form value outside the three cases.
    return false;
  }

  // One command line; the session's client random follows PASA as it does
  // on the server.
  bool Accepts(std::string_view line) {
    // At least a four-letter word, a space and "\r\n": 7 characters, which allows an empty
    // argument; "PASS x\r\n" has 8 and gives the argument "x".
    if (line.size() < 7 || line.substr(line.size() - 2) != "\r\n" || line[4] != ' ') {
      return false;
    }
    const std::string_view word = line.substr(0, 4);
    // Drops the 5-character head and the 2-character ending, hence size minus 7.
    const std::string_view arg = line.substr(5, line.size() - 7);
    // Over-long PASS texts are refused before any check is made.
    if (word == "PASS") return arg.size() <= kMaxPassText && CheckPassText(arg);
    if (word == "PASA") {
      PasaArgument pasa;
      if (!ParsePasaArgument(arg, &pasa)) return false;
      // Set before the check, so the proof inside PASA is verified against the random it carries;
      // the session keeps that random even when the check then fails.
      session.client_random = pasa.client_random;
      return CheckPassText(pasa.password_text);
    }
    std::string text;
    if (word == "PAS5") {
      // PAS5 carries the P5 MD5 proof; PAS6 below carries a SHA proof that is checked the same way
      // as a "PASS =_" text.
      return ParsePas5Argument(arg, &text) && VerifyMd5ProofP5(text, session, stored, sha);
    }
    if (word == "PAS6") {
      return ParsePas6Argument(arg, &text) && VerifyShaProof(text, session, stored, sha);
    }
    return false;
  }
};

// The argument of "WORD arg\r\n".
std::string_view ArgumentOf(std::string_view line) { return line.substr(5, line.size() - 7); }

// Every LoginProofForm value, so a loop over it covers each way of answering the challenge.
constexpr LoginProofForm kAllForms[] = {
    LoginProofForm::kPlain,
    LoginProofForm::kMd5ProofA,
    LoginProofForm::kMd5ProofB,
    LoginProofForm::kShortMd5,
    LoginProofForm::kShortMd5TwoStep,
    LoginProofForm::kShaProof,
    LoginProofForm::kPasa,
    LoginProofForm::kPas5,
    LoginProofForm::kPas5OneStep,
    LoginProofForm::kPas6,
};

// The parameter is the account mode: false for a plain account, true for a SHA-256 account.
class LoginClientModes : public ::testing::TestWithParam<bool> {
 protected:
  bool sha() const { return GetParam(); }
  // Built per test from the parameter, so each test starts with a fresh server session.
  ServerSide server_ = ServerSide::For("s3cret|pw", GetParam());

  // A client that has taken this server's USER reply, with the same client random set on both
  // sides so SHA proofs match; the default 0x5eed shows up in PASA lines as "|5eed".
  LoginClient ClientWith(std::string password, uint64_t random = 0x5eed) {
    LoginClient client(std::move(password), std::string(kSalt));
    EXPECT_TRUE(client.TakeUserReply(FormatUserReply(server_.Challenge())));
    client.set_client_random(random);
    server_.session.client_random = random;
    return client;
  }
};

// Each wrong password still yields a non-empty line, so its refusal comes from the server's check:
// a changed case, a dropped last character and an unrelated text.
TEST_P(LoginClientModes, EveryFormPassesWithTheRightPasswordOnly) {
  for (LoginProofForm form : kAllForms) {
    // Labels failures with the form's enum number.
    SCOPED_TRACE(static_cast<int>(form));
    const std::string right = ClientWith("s3cret|pw").PasswordLine(form);
    ASSERT_FALSE(right.empty());
    EXPECT_TRUE(server_.Accepts(right)) << right;
    for (const char* wrong : {"s3cret|pW", "s3cret|p", "x"}) {
      const std::string line = ClientWith(wrong).PasswordLine(form);
      ASSERT_FALSE(line.empty());
      EXPECT_FALSE(server_.Accepts(line)) << wrong;
    }
  }
}

TEST_P(LoginClientModes, LinesHaveTheShapeTheServerRoutesThem) {
  LoginClient client = ClientWith("s3cret|pw");
  struct Case {
    LoginProofForm form;
    const char* word;
    size_t arg_size;
  } cases[] = {
      {LoginProofForm::kMd5ProofA, "PASS", 32},    {LoginProofForm::kMd5ProofB, "PASS", 32},
      {LoginProofForm::kShortMd5, "PASS", 34},     {LoginProofForm::kShortMd5TwoStep, "PASS", 34},
      {LoginProofForm::kShaProof, "PASS", 64},     {LoginProofForm::kPas5, "PAS5", 32},
      {LoginProofForm::kPas5OneStep, "PAS5", 32},  {LoginProofForm::kPas6, "PAS6", 64},
      {LoginProofForm::kPasa, "PASA", 64 + 1 + 4},
  };
  // Expected sizes: 32 for the MD5 proofs, 34 for "__" or "5_" plus 32 hex, 64 for "=_" plus 62
  // hex, and for PASA 64 plus "|" plus 0x5eed in 4 hex digits.
  for (const Case& c : cases) {
    const std::string line = client.PasswordLine(c.form);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, 5), std::string(c.word) + " ");
    EXPECT_EQ(ArgumentOf(line).size(), c.arg_size);
  }
  EXPECT_TRUE(IsMd5ProofAShape(ArgumentOf(client.PasswordLine(LoginProofForm::kMd5ProofA))));
  EXPECT_TRUE(IsMd5ProofBShape(ArgumentOf(client.PasswordLine(LoginProofForm::kMd5ProofB))));
  // PASA's tail is the client random in lowercase hex without "0x".
  EXPECT_EQ(ArgumentOf(client.PasswordLine(LoginProofForm::kPasa)).substr(64), "|5eed");
  EXPECT_EQ(client.PasswordLine(LoginProofForm::kPlain), "PASS s3cret|pw\r\n");
}

TEST_P(LoginClientModes, ShaProofFollowsTheClientRandomTheServerHolds) {
  // Random 0 on both sides, so the URND value is the only random in play.
  LoginClient client = ClientWith("s3cret|pw", 0);
  // URND tells the server the random; both sides must use it.
  const std::string urnd = client.UrndLine(0xabc123);
  uint64_t random = 0;
  // ParseClientRandom is the server's parser, so this checks that the server reads the URND
  // argument back as 0xabc123.
  ASSERT_TRUE(ParseClientRandom(ArgumentOf(urnd), &random));
  EXPECT_EQ(random, 0xabc123u);

  // Built after UrndLine made 0xabc123 the client random: refused while the server holds 0,
  // accepted once it holds the same value.
  const std::string proof = client.PasswordLine(LoginProofForm::kShaProof);
  server_.session.client_random = 0;
  EXPECT_FALSE(server_.Accepts(proof));
  server_.session.client_random = random;
  EXPECT_TRUE(server_.Accepts(proof));

  // PASA carries its random along, whatever the server held before.
  server_.session.client_random = 77;
  EXPECT_TRUE(server_.Accepts(client.PasswordLine(LoginProofForm::kPasa)));
  EXPECT_EQ(server_.session.client_random, 0xabc123u);
}

TEST_P(LoginClientModes, LineFromAnotherSessionIsRefused) {
  const std::string line = ClientWith("s3cret|pw").PasswordLine(LoginProofForm::kMd5ProofB);
  // One flipped bit of the session nonce stands for a later session; the proof built for the old
  // nonce must fail.
  server_.session.session_nonce ^= 1;  // a later session
  EXPECT_FALSE(server_.Accepts(line));
}

// The MKEY challenge takes the server's session number and nonce plus a connect time; its slot
// index matches the USER challenge's 4.
TEST_P(LoginClientModes, AutlTokenFromMkeyReply) {
  MkeyChallenge m;
  m.session_number = server_.session.session_number;
  m.connect_time = 1700000123;
  m.slot_index = 4;
  m.account_sha256 = sha();
  m.session_nonce = server_.session.session_nonce;
  const uint64_t code_server = 0x600dc0de;

  LoginClient client("s3cret|pw", std::string(kSalt));
  EXPECT_TRUE(client.AutlLine("admin", code_server).empty());  // no MKEY reply yet
  // MkeyLine also makes 0x42 the client random and writes it in hex.
  const std::string mkey = client.MkeyLine(0x42);
  EXPECT_EQ(mkey, "MKEY 42\r\n");
  ASSERT_TRUE(client.TakeMkeyReply(FormatMkeyReply(m)));

  const std::string line = client.AutlLine("admin", code_server);
  ASSERT_EQ(line.substr(0, 5), "AUTL ");
  AutlArgument autl;
  ASSERT_TRUE(ParseAutlArgument(ArgumentOf(line), &autl));
  EXPECT_EQ(autl.user_name, "admin");
  // The server's token inputs; flipping one bit of code_server must make the token fail, which
  // shows the code is part of it.
  const EnhancedTokenInputs in{m.session_number, m.connect_time, code_server, m.session_nonce};
  EXPECT_TRUE(VerifyEnhancedToken(autl.token, in, server_.stored, sha()));
  EnhancedTokenInputs other_code = in;
  other_code.code_server ^= 1;
  EXPECT_FALSE(VerifyEnhancedToken(autl.token, other_code, server_.stored, sha()));

  // A wrong password still gives a parseable AUTL line, so the refusal comes from the token.
  LoginClient wrong("s3cret", std::string(kSalt));
  ASSERT_TRUE(wrong.TakeMkeyReply(FormatMkeyReply(m)));
  const std::string wrong_line = wrong.AutlLine("admin", code_server);
  ASSERT_TRUE(ParseAutlArgument(ArgumentOf(wrong_line), &autl));
  EXPECT_FALSE(VerifyEnhancedToken(autl.token, in, server_.stored, sha()));
}

TEST_P(LoginClientModes, WebTokenMatchesTheServers) {
  LoginClient client = ClientWith("s3cret|pw");
  // The server's token comes from its stored account value, the client's from the password and
  // salt; a client with another password must differ.
  const std::string server_token =
      ComputeWebToken(server_.session.session_nonce, server_.session.session_number,
                      WebTokenKeyFromStored(server_.stored, sha(), kSalt));
  EXPECT_EQ(client.WebToken(), server_token);
  EXPECT_NE(ClientWith("other").WebToken(), server_token);
}

// Names the two instances after the parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndSha256Accounts, LoginClientModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sha256" : "Plain"; });

TEST(LoginClient, RefusesWhatItCannotSendSafely) {
  // A default challenge: only the password and form decide whether a line is built.
  const std::string reply = FormatUserReply(UserChallenge{});
  struct Case {
    const char* name;
    std::string password;
    LoginProofForm form;
  } cases[] = {
      {"empty password, proof", "", LoginProofForm::kShaProof},
      {"empty password, plain", "", LoginProofForm::kPlain},
      {"line break", "pass\r\nDELE x", LoginProofForm::kPlain},
      {"NUL", std::string("pa\0ss", 5), LoginProofForm::kPlain},
      {"over 64", std::string(65, 'p'), LoginProofForm::kPlain},
      {"looks like a SHA proof", "=_" + std::string(62, 'a'), LoginProofForm::kPlain},
      {"looks like a short proof", "__" + std::string(32, 'a'), LoginProofForm::kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginClient client(c.password, std::string(kSalt));
    ASSERT_TRUE(client.TakeUserReply(reply));
    EXPECT_EQ(client.PasswordLine(c.form), "");
  }
  // A password with a line break still works in every proof form: it never
  // reaches the wire.
  LoginClient odd("pass\r\nx", std::string(kSalt));
  ASSERT_TRUE(odd.TakeUserReply(reply));
  EXPECT_NE(odd.PasswordLine(LoginProofForm::kShaProof), "");

  // A 530 reply holds no challenge: TakeUserReply refuses it, and lines and tokens stay empty.
  LoginClient no_challenge("secret", std::string(kSalt));
  EXPECT_FALSE(no_challenge.TakeUserReply("530 Please login with USER and PASS\r\n"));
  EXPECT_EQ(no_challenge.PasswordLine(LoginProofForm::kPlain), "");
  EXPECT_EQ(no_challenge.WebToken(), "");

  LoginClient autl("secret", std::string(kSalt));
  ASSERT_TRUE(autl.TakeMkeyReply(FormatMkeyReply(MkeyChallenge{})));
  // The same client builds a line for "admin"; each name below (empty, with a space or tab, with a
  // line ending, 65 characters) gives an empty line.
  EXPECT_NE(autl.AutlLine("admin", 1), "");
  for (const std::string& name : {std::string(""), std::string("ad min"), std::string("ad\tmin"),
                                  std::string("admin\r\n"), std::string(65, 'n')}) {
    EXPECT_EQ(autl.AutlLine(name, 1), "") << name;
  }
}

TEST(LoginClient, UsigHandshake) {
  const uint64_t code_sign = 0x0badc0de12345678ULL;
  const std::string line = LoginClient::UsigLine(0x1122334455667788ULL, 0x99aabbcc, code_sign);
  ASSERT_EQ(line.substr(0, 5), "USIG ");
  UsigRequest request;
  ASSERT_TRUE(ParseUsigArgument(ArgumentOf(line), &request));
  // The server checks the request with code_sign; off by one, it must fail.
  EXPECT_TRUE(VerifyUsigRequest(request, code_sign));
  EXPECT_FALSE(VerifyUsigRequest(request, code_sign + 1));

  const uint32_t server_random = 0x31415926;
  // The reply the server builds from its own random; the client must refuse an answer made with
  // another code, an answer for another challenge, and a line that is no 222 reply.
  const std::string reply =
      FormatUsigReply(UsigResponse(request.a, request.b, server_random, code_sign), server_random);
  EXPECT_TRUE(LoginClient::CheckUsigReply(reply, request.a, request.b, code_sign));
  // A server without the code, or a reply for another challenge, fails.
  const std::string impostor =
      FormatUsigReply(UsigResponse(request.a, request.b, server_random, 1), server_random);
  EXPECT_FALSE(LoginClient::CheckUsigReply(impostor, request.a, request.b, code_sign));
  EXPECT_FALSE(LoginClient::CheckUsigReply(reply, request.a + 1, request.b, code_sign));
  EXPECT_FALSE(
      LoginClient::CheckUsigReply("500 Unknown command\r\n", request.a, request.b, code_sign));
}

TEST(LoginClient, RspcProofOfTheResponseCode) {
  UserChallenge c;
  c.session_nonce = 0x777;
  LoginClient client("secret", std::string(kSalt));
  ASSERT_TRUE(client.TakeUserReply(FormatUserReply(c)));

  // The random goes out in hex and becomes the client random; 0 sends a bare "RSPC" and keeps
  // 0x1234.
  EXPECT_EQ(client.RspcLine(0x1234), "RSPC 1234\r\n");
  EXPECT_EQ(client.client_random(), 0x1234u);
  EXPECT_EQ(client.RspcLine(0), "RSPC\r\n");
  EXPECT_EQ(client.client_random(), 0x1234u);

  // The proof depends on the code, the session nonce 0x777 and the client random 0x1234; the wrong
  // code or random 0x1235 must fail.
  const std::string reply = FormatRspcReply(ComputeResponseCodeProof("door-42", 0x777, 0x1234));
  EXPECT_TRUE(client.CheckRspcReply(reply, "door-42"));
  EXPECT_FALSE(client.CheckRspcReply(reply, "door-43"));
  EXPECT_FALSE(client.CheckRspcReply(
      FormatRspcReply(ComputeResponseCodeProof("door-42", 0x777, 0x1235)), "door-42"));
  // "200 0" proves only an empty response code; a 450 reply proves nothing.
  EXPECT_TRUE(client.CheckRspcReply("200 0\r\n", ""));
  EXPECT_FALSE(client.CheckRspcReply("200 0\r\n", "door-42"));
  EXPECT_FALSE(client.CheckRspcReply("450 Login first\r\n", "door-42"));
}

}  // namespace
}  // namespace orvel
