// Tests of the login proofs: the documented layouts (against digests worked
// out independently from the header's layout block), what each proof is
// bound to, the case rules, the plain check, and the bounded parsing of the
// challenge replies and command arguments.
#include "auth/login_proof.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvel {
namespace {

// kSalt is the account salt for every SHA-256-mode check in these tests, and kSecretDigest is what
// AccountDigest("secret", kSalt) must return. The SHA-256 tests compare the stored digest against
// the proofs through these two constants.
constexpr std::string_view kSalt = "0123456789abcdefgh";
// SHA256("secret" + kSalt), worked out with sha256sum.
constexpr std::string_view kSecretDigest =
    "8a45b3317cdb31f5b2079760ede351f6e68cc02d6393ad8f09de51af35dfa757";

// Only ASCII letters are raised. "_", "=", digits and "|" stay as they are, so an upper-cased
// proof keeps its "=_", "__", "5_" or 2nd/3rd-character "_" shape and still reaches the same
// check.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Every field holds a distinct non-zero value, so a layout that swaps two fields or drops one
// gives a different digest. client_random is set, so the SHA proof's rnd16 field carries a real
// value rather than the zero placeholder.
ProofSession FixedSession() {
  ProofSession s;
  s.session_number = 0x1234abcd;
  s.server_nonce = 0x0011223344556677ULL;
  s.session_nonce = 0x8899aabbccddeeffULL;
  s.client_random = 0xfedcba98;
  return s;
}

// --- Layouts ---------------------------------------------------------------------

// Each proof against its value computed from the layout block by a separate
// implementation; a drift between the comment and the code shows here.
TEST(LoginProofLayout, ProofsMatchTheDocumentedLayouts) {
  const ProofSession s = FixedSession();
  // The key holds ":" and "|", the layout and PASA separators. The expected digests therefore also
  // pin down that the key is hashed verbatim, with no escaping or trimming.
  const std::string key = "pa:ss|word";
  EXPECT_EQ(ComputeMd5ProofA(s, key), "9_af85f1e5d24bf00cacefa8763128a1");
  EXPECT_EQ(ComputeMd5ProofB(s, key), "37_063e80314b860a15fa0d9cf208420");
  EXPECT_EQ(ComputeMd5ProofP5(s, key, P5Form::kTwoStep), "d_8bae58e23c1e1eb1d2fa473f594821");
  EXPECT_EQ(ComputeMd5ProofP5(s, key, P5Form::kOneStep), "8af7bb76f9bdaa68872f029e321db3fc");
  EXPECT_EQ(ComputeShortMd5Proof(s, key, ShortMd5Form::kOneStep),
            "__1a0b045d040fbf80d2f0be60646dc4f1");
  EXPECT_EQ(ComputeShortMd5Proof(s, key, ShortMd5Form::kTwoStep),
            "5_91fcfd6c82ce73e73b7126b18a0bd114");
  EXPECT_EQ(ComputeShaProof(s, key),
            "=_dd1c92f1f097a3adee9562138d6cc5c9a4db4c6707b78232a5cbee32c5fad8");

  EnhancedTokenInputs t;
  t.session_number = s.session_number;
  t.connect_time = 1700000000;
  t.code_server = 0x5555aaaa5555aaaaULL;
  t.session_nonce = s.session_nonce;
  EXPECT_EQ(ComputeEnhancedToken(t, key), "4e777b764a069043e28093e6175cade7");

  // UsigCheckValue and UsigResponse return the first 8 hex digits of their SHA-256 text read as a
  // number, so the expected values are written as decimal uint32_t.
  EXPECT_EQ(UsigCheckValue(0x1122334455667788ULL, 0x99aabbcc, 0x0badc0de12345678ULL), 2708261304u);
  EXPECT_EQ(UsigResponse(0x1122334455667788ULL, 0x99aabbcc, 0x31415926, 0x0badc0de12345678ULL),
            2767389806u);
  // With client_random 0xfedcba98, the rnd16 field in both RSPC steps is "00000000fedcba98".
  EXPECT_EQ(ComputeResponseCodeProof("resp-code", s.session_nonce, s.client_random),
            "e0d2591eeb0604b859dd85f5429daad7c1ed14910636913a6d");
  // The web key passed here is the lower-case stored digest, which WebTokenKeyFromStored yields
  // for plain and SHA-256 accounts alike.
  EXPECT_EQ(ComputeWebToken(s.session_nonce, s.session_number, kSecretDigest),
            "b8646840c5998c66dbdb6deedffe7245");
}

TEST(LoginProofLayout, AccountDigestIsSha256OfPasswordAndSalt) {
  EXPECT_EQ(AccountDigest("secret", kSalt), kSecretDigest);
  EXPECT_EQ(ProofKeyFromPassword("secret", true, kSalt), kSecretDigest);
  EXPECT_EQ(ProofKeyFromPassword("secret", false, kSalt), "secret");
  // In SHA-256 mode the stored digest is lower-cased to become the proof key. In plain mode the
  // stored password is the key, case and all.
  EXPECT_EQ(ProofKeyFromStored(Upper(std::string(kSecretDigest)), true), kSecretDigest);
  EXPECT_EQ(ProofKeyFromStored("SeCrEt", false), "SeCrEt");
}

// --- Binding of every challenge proof ----------------------------------------------

enum Input : unsigned {
  // These are bit flags, so ProofCase::bound_to can name several inputs at once and a single input
  // can be tested with "&".
  kSessionNumber = 1,
  kServerNonce = 2,
  kSessionNonce = 4,
  kClientRandom = 8,
};

// Pairs one proof form's client-side computation with its server-side check. bound_to lists the
// ProofSession fields that appear in that form's layout.
struct ProofCase {
  const char* name;
  std::function<std::string(const ProofSession&, std::string_view key)> compute;
  std::function<bool(std::string_view, const ProofSession&, std::string_view, bool)> verify;
  unsigned bound_to;  // the inputs that change the proof
};

// The verify function for P5 and short MD5 is shared by two forms each, since it picks the form
// from the text's shape.
std::vector<ProofCase> AllProofs() {
  // The bound_to sets follow the layout block. B never uses sn8, P5 one-step and both short forms
  // use only sn8 and non16, and only the SHA proof uses rnd16. No form listed here uses the client
  // random apart from SHA.
  return {
      {"md5 A", ComputeMd5ProofA, VerifyMd5ProofA, kSessionNumber | kServerNonce | kSessionNonce},
      {"md5 B", ComputeMd5ProofB, VerifyMd5ProofB, kServerNonce | kSessionNonce},
      {"md5 P5 two steps",
       [](const ProofSession& s, std::string_view k) {
         return ComputeMd5ProofP5(s, k, P5Form::kTwoStep);
       },
       VerifyMd5ProofP5, kSessionNumber | kServerNonce | kSessionNonce},
      {"md5 P5 one step",
       [](const ProofSession& s, std::string_view k) {
         return ComputeMd5ProofP5(s, k, P5Form::kOneStep);
       },
       VerifyMd5ProofP5, kSessionNumber | kSessionNonce},
      {"short md5 __",
       [](const ProofSession& s, std::string_view k) {
         return ComputeShortMd5Proof(s, k, ShortMd5Form::kOneStep);
       },
       VerifyShortMd5Proof, kSessionNumber | kSessionNonce},
      {"short md5 5_",
       [](const ProofSession& s, std::string_view k) {
         return ComputeShortMd5Proof(s, k, ShortMd5Form::kTwoStep);
       },
       VerifyShortMd5Proof, kSessionNumber | kSessionNonce},
      {"sha", ComputeShaProof, VerifyShaProof, kSessionNumber | kSessionNonce | kClientRandom},
  };
}

// Each call changes exactly one field to a value guaranteed to differ: +1 on the 32-bit session
// number, a flipped bit on either nonce, +1 on the random. Unmatched inputs return the session
// unchanged.
ProofSession Altered(ProofSession s, unsigned input) {
  if (input == kSessionNumber) s.session_number += 1;
  if (input == kServerNonce) s.server_nonce ^= 0x100;
  if (input == kSessionNonce) s.session_nonce ^= 0x8000000000000000ULL;
  if (input == kClientRandom) s.client_random += 1;
  return s;
}

// The parameter is true for SHA-256 accounts. Every test in this suite runs once per storage mode.
class ProofBinding : public ::testing::TestWithParam<bool> {
 protected:
  bool sha_mode() const { return GetParam(); }
  // What the account table holds for the password "secret".
  std::string stored() const { return sha_mode() ? std::string(kSecretDigest) : "secret"; }
  // The client key comes from the password while verify gets what the table holds. Passing
  // therefore needs the client and server key derivations to agree.
  std::string ClientProof(const ProofCase& p, const ProofSession& s,
                          std::string_view password) const {
    return p.compute(s, ProofKeyFromPassword(password, sha_mode(), kSalt));
  }
};

// The password itself is case- and space-sensitive ("Secret", "secret "), unlike the hex text of a
// proof.
TEST_P(ProofBinding, RightPasswordPassesWrongOneFails) {
  const ProofSession s = FixedSession();
  for (const ProofCase& p : AllProofs()) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.verify(ClientProof(p, s, "secret"), s, stored(), sha_mode()));
    EXPECT_FALSE(p.verify(ClientProof(p, s, "Secret"), s, stored(), sha_mode()));
    EXPECT_FALSE(p.verify(ClientProof(p, s, "secret "), s, stored(), sha_mode()));
  }
}

// A proof must fail when any input in its layout changes and keep passing when an unused one
// changes. For example, a proof B made for one session number still verifies under another.
TEST_P(ProofBinding, ProofHoldsOnlyForTheChallengeItWasMadeFor) {
  const ProofSession s = FixedSession();
  for (const ProofCase& p : AllProofs()) {
    for (unsigned input : {kSessionNumber, kServerNonce, kSessionNonce, kClientRandom}) {
      SCOPED_TRACE(std::string(p.name) + " input " + std::to_string(input));
      const std::string proof = ClientProof(p, s, "secret");
      const bool bound = (p.bound_to & input) != 0;
      EXPECT_EQ(p.verify(proof, Altered(s, input), stored(), sha_mode()), !bound);
    }
  }
}

// Verify compares the hex text without regard to case. Upper cannot alter the prefix or "_"
// positions that select the form.
TEST_P(ProofBinding, CaseOfTheClientTextDoesNotMatter) {
  const ProofSession s = FixedSession();
  for (const ProofCase& p : AllProofs()) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.verify(Upper(ClientProof(p, s, "secret")), s, stored(), sha_mode()));
  }
}

// A proof computed over the empty key, with an empty stored password, is the one case where client
// and server keys agree. Verify must still refuse it in both modes.
TEST_P(ProofBinding, EmptyStoredPasswordNeverMatches) {
  // An account without a password (proxy and monitor keep their names) must
  // not open to a proof computed over an empty key.
  const ProofSession s = FixedSession();
  for (const ProofCase& p : AllProofs()) {
    SCOPED_TRACE(p.name);
    EXPECT_FALSE(p.verify(p.compute(s, ""), s, "", sha_mode()));
  }
}

// One character short, one character long and empty each fail, so verify checks the length and not
// just a prefix.
TEST_P(ProofBinding, TruncatedOrPaddedTextFails) {
  const ProofSession s = FixedSession();
  for (const ProofCase& p : AllProofs()) {
    SCOPED_TRACE(p.name);
    const std::string proof = ClientProof(p, s, "secret");
    EXPECT_FALSE(p.verify(proof.substr(0, proof.size() - 1), s, stored(), sha_mode()));
    EXPECT_FALSE(p.verify(proof + "0", s, stored(), sha_mode()));
    EXPECT_FALSE(p.verify("", s, stored(), sha_mode()));
  }
}

// Every text that a login check compares with what it expects: each PASS,
// PAS5 and PAS6 proof (the PAS5/PAS6 ones through their argument parsing, as
// the server takes them), the AUTL token, the USIG request, the RSPC proof
// the client checks, and the plain password. Each entry holds the right
// text and the check, bound to an account holding "secret".
struct CheckedText {
  // The right text for one check, with the check closed over the account and session it was made
  // for.
  std::string name;
  std::string text;
  std::function<bool(std::string_view)> check;
};

// The lambdas capture the session, stored password and mode by value, so the returned checks
// outlive this function's locals.
std::vector<CheckedText> EveryCheckedText(bool sha_mode) {
  const ProofSession s = FixedSession();
  const std::string stored = sha_mode ? std::string(kSecretDigest) : "secret";
  const std::string key = ProofKeyFromPassword("secret", sha_mode, kSalt);
  std::vector<CheckedText> out;
  for (const ProofCase& p : AllProofs()) {
    out.push_back({p.name, p.compute(s, key), [p, s, stored, sha_mode](std::string_view t) {
                     return p.verify(t, s, stored, sha_mode);
                   }});
  }
  // PAS5 and PAS6 texts first pass their argument parser, which lower-cases them, before the proof
  // check, as the server's command path does.
  out.push_back({"PAS5 argument two steps", ComputeMd5ProofP5(s, key, P5Form::kTwoStep),
                 [s, stored, sha_mode](std::string_view t) {
                   std::string text;
                   return ParsePas5Argument(t, &text) &&
                          VerifyMd5ProofP5(text, s, stored, sha_mode);
                 }});
  out.push_back({"PAS5 argument one step", ComputeMd5ProofP5(s, key, P5Form::kOneStep),
                 [s, stored, sha_mode](std::string_view t) {
                   std::string text;
                   return ParsePas5Argument(t, &text) &&
                          VerifyMd5ProofP5(text, s, stored, sha_mode);
                 }});
  out.push_back(
      {"PAS6 argument", ComputeShaProof(s, key), [s, stored, sha_mode](std::string_view t) {
         std::string text;
         return ParsePas6Argument(t, &text) && VerifyShaProof(text, s, stored, sha_mode);
       }});

  // Aggregate order follows EnhancedTokenInputs: session number, connect time, code_server,
  // session nonce.
  const EnhancedTokenInputs inputs{s.session_number, 1700000000, 0x5555aaaa5555aaaaULL,
                                   s.session_nonce};
  out.push_back({"AUTL token", ComputeEnhancedToken(inputs, key),
                 [inputs, stored, sha_mode](std::string_view t) {
                   return VerifyEnhancedToken(t, inputs, stored, sha_mode);
                 }});

  const uint64_t code_sign = 0x0badc0de12345678ULL;
  // The request "a b c" is at most 16+1+8+1+8 characters plus the terminator, well inside 64.
  char usig[64];
  std::snprintf(usig, sizeof(usig), "1122334455667788 99aabbcc %x",
                UsigCheckValue(0x1122334455667788ULL, 0x99aabbcc, code_sign));
  out.push_back({"USIG request", usig, [code_sign](std::string_view t) {
                   UsigRequest request;
                   return ParseUsigArgument(t, &request) && VerifyUsigRequest(request, code_sign);
                 }});

  // RSPC is checked on the client side, against a client random different from FixedSession's.
  out.push_back({"RSPC proof", ComputeResponseCodeProof("resp-code", s.session_nonce, 0x66),
                 [s](std::string_view t) {
                   return VerifyResponseCodeProof(t, "resp-code", s.session_nonce, 0x66);
                 }});
  // The plain check compares a password rather than a digest. Changing one of its letters still
  // has to fail.
  out.push_back({"plain password", "secret", [stored, sha_mode](std::string_view t) {
                   return VerifyPlainPassword(t, stored, sha_mode, kSalt);
                 }});
  return out;
}

// Lower-cases a single ASCII letter, so a position already holding the replacement, in either
// case, is skipped.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A check that skips a character (the last one, say, by comparing one byte
// short) lets a text through that differs there. Every position gets a
// different hex digit, a letter outside hex and "_"; the case of a letter
// alone is not a change, since the proofs ignore it.
TEST_P(ProofBinding, EveryCharacterOfEveryCheckedTextCounts) {
  for (const CheckedText& c : EveryCheckedText(sha_mode())) {
    SCOPED_TRACE(c.name);
    // The unchanged text must pass first, or every rejection below would prove nothing. ASSERT
    // ends the test at the first entry that fails here.
    ASSERT_TRUE(c.check(c.text)) << c.text;
    std::vector<std::string> accepted;
    for (size_t i = 0; i < c.text.size(); ++i) {
      // The replacements cover a hex digit, a letter outside hex and the "_" that marks proof
      // shapes. At least one of "0" and "1" is a real change at every position.
      for (char other : {'0', '1', 'g', '_'}) {
        if (LowerAscii(c.text[i]) == other) continue;
        std::string changed = c.text;
        changed[i] = other;
        if (c.check(changed)) accepted.push_back(changed);
      }
    }
    // gtest evaluates the streamed message only when the expectation fails, so front() is only
    // reached when accepted is non-empty.
    EXPECT_TRUE(accepted.empty()) << "accepted " << accepted.size() << " altered texts, first "
                                  << accepted.front();
  }
}

// Names the two instantiations Plain and Sha256, from the bool parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndSha256Accounts, ProofBinding, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sha256" : "Plain"; });

// The client key is the lower-case digest while the table holds it in upper case. Every proof and
// the plain check must still match, so the verifiers lower-case the stored digest.
TEST(LoginProof, StoredDigestInUpperCaseStillMatches) {
  const ProofSession s = FixedSession();
  const std::string upper = Upper(std::string(kSecretDigest));
  for (const ProofCase& p : AllProofs()) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.verify(p.compute(s, AccountDigest("secret", kSalt)), s, upper, true));
  }
  EXPECT_TRUE(VerifyPlainPassword("secret", upper, true, kSalt));
}

// Forms that share a length must not pass each other's checks. Proof A and B are both 32
// characters, and P5 two-step even shares A's 2nd-character "_".
TEST(LoginProof, ProofFormsDoNotStandInForEachOther) {
  // Proof A and B have the same length; each shape goes to its own check.
  const ProofSession s = FixedSession();
  const std::string a = ComputeMd5ProofA(s, "secret");
  const std::string b = ComputeMd5ProofB(s, "secret");
  EXPECT_FALSE(VerifyMd5ProofB(a, s, "secret", false));
  EXPECT_FALSE(VerifyMd5ProofA(b, s, "secret", false));
  // A P5 two-step text is not a proof A: the session number differs by 123.
  EXPECT_FALSE(
      VerifyMd5ProofA(ComputeMd5ProofP5(s, "secret", P5Form::kTwoStep), s, "secret", false));
}

// --- Plain check and classification ------------------------------------------------

TEST(PlainPassword, Cases) {
  // 65 characters is one over kMaxPlainPassword. The stored value is equal, so only the length
  // limit can reject it.
  const std::string long_pw(65, 'x');
  struct Case {
    const char* name;
    std::string text, stored;
    bool sha;
    bool match;
  } cases[] = {
      {"plain equal", "secret", "secret", false, true},
      {"plain other case", "Secret", "secret", false, false},
      {"plain prefix", "secre", "secret", false, false},
      {"plain longer", "secrets", "secret", false, false},
      {"plain empty text", "", "secret", false, false},
      {"plain empty stored", "", "", false, false},
      {"plain 64 characters", std::string(64, 'x'), std::string(64, 'x'), false, true},
      {"plain over 64", long_pw, long_pw, false, false},
      {"sha digest", "secret", std::string(kSecretDigest), true, true},
      {"sha wrong password", "secreT", std::string(kSecretDigest), true, false},
      {"sha text is the digest", std::string(kSecretDigest), std::string(kSecretDigest), true,
       false},
      {"sha stored digest short", "secret", std::string(kSecretDigest.substr(1)), true, false},
  };
  // Two cases need care. Sending the stored digest as the password fails, because the text is
  // hashed with the salt again. A 63-character stored digest matches nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyPlainPassword(c.text, c.stored, c.sha, kSalt), c.match);
  }
}

// A wrong length or prefix falls through to kPasswordCheck. For example, "=_" with 61 more
// characters (63 in all) or a "6_" prefix. A 33-character "a_..." has neither MD5 shape.
TEST(PassTextForms, Classification) {
  struct Case {
    std::string text;
    PassTextForm form;
    bool a_shape, b_shape;
  } cases[] = {
      {"=_" + std::string(62, 'a'), PassTextForm::kShaProof, false, false},
      {"=_" + std::string(61, 'a'), PassTextForm::kPasswordCheck, false, false},
      {"__" + std::string(32, 'a'), PassTextForm::kShortMd5Proof, false, false},
      {"5_" + std::string(32, 'a'), PassTextForm::kShortMd5Proof, false, false},
      {"6_" + std::string(32, 'a'), PassTextForm::kPasswordCheck, false, false},
      {"a_" + std::string(30, 'b'), PassTextForm::kPasswordCheck, true, false},
      {"ab_" + std::string(29, 'c'), PassTextForm::kPasswordCheck, false, true},
      {"a_" + std::string(31, 'b'), PassTextForm::kPasswordCheck, false, false},
      {"secret", PassTextForm::kPasswordCheck, false, false},
      {"", PassTextForm::kPasswordCheck, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClassifyPassText(c.text), c.form);
    EXPECT_EQ(IsMd5ProofAShape(c.text), c.a_shape);
    EXPECT_EQ(IsMd5ProofBShape(c.text), c.b_shape);
  }
}

// Lengths come from the views, not from a terminating NUL, so the bytes after an embedded "\0" are
// still compared.
TEST(ConstantTimeEquals, ComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

// --- Challenge replies ----------------------------------------------------------------

UserChallenge SampleChallenge() {
  // hash_mode 103 is 3 plus the 100 added with AdminOnly_Hash. The other values are chosen to show
  // their widths and radix in the reply.
  UserChallenge c;
  c.session_number = 0x9c40ab12;
  c.slot_index = 12;
  c.server_nonce = 0x1122334455667788ULL;
  c.account_sha256 = true;
  c.hash_mode = 103;
  c.session_nonce = 0xa1b2c3d4e5f60718ULL;
  c.shake_low = 0xdeadbeef;
  c.cmd_protect = 2;
  return c;
}

TEST(UserReply, FormatsTheFixedText) {
  UserChallenge c = SampleChallenge();
  // In the reply, the slot index is printed in hex (12 as "c"), hash_mode in decimal, and the
  // backup and SHA-256 flags as 0 or 1 after the 380 mark. The backup form changes the head text
  // and sets the flag after 380.
  EXPECT_EQ(FormatUserReply(c),
            "331 User name ok,need password|9c40ab12 c 0 1122334455667788 380 0 1 103 "
            "a1b2c3d4e5f60718 deadbeef 2\r\n");
  c.backup_mode = true;
  c.account_sha256 = false;
  c.hash_mode = 0;
  EXPECT_EQ(FormatUserReply(c),
            "331 Backup user name ok,need password|9c40ab12 c 0 1122334455667788 380 1 0 0 "
            "a1b2c3d4e5f60718 deadbeef 2\r\n");
}

TEST(UserReply, ParsesWhatItFormats) {
  for (bool backup : {false, true}) {
    UserChallenge c = SampleChallenge();
    c.backup_mode = backup;
    // Negative values must survive the round trip. cmd_protect is printed as 32-bit hex, so -1
    // travels as ffffffff.
    c.cmd_protect = -1;  // shown as ffffffff
    c.hash_mode = -5;
    UserChallenge back;
    ASSERT_TRUE(ParseUserReply(FormatUserReply(c), &back));
    EXPECT_EQ(back.session_number, c.session_number);
    EXPECT_EQ(back.slot_index, c.slot_index);
    EXPECT_EQ(back.server_nonce, c.server_nonce);
    EXPECT_EQ(back.backup_mode, backup);
    EXPECT_EQ(back.account_sha256, c.account_sha256);
    EXPECT_EQ(back.hash_mode, c.hash_mode);
    EXPECT_EQ(back.session_nonce, c.session_nonce);
    EXPECT_EQ(back.shake_low, c.shake_low);
    EXPECT_EQ(back.cmd_protect, c.cmd_protect);
  }
}

// The lines are rejected for these reasons: a missing or extra field, a double space, a non-hex
// digit, 9 digits in the 32-bit session number, 17 in the nonce, a wrong mark, a backup flag
// contradicting the head text, a flag of 2, a non-zero third field, a sign, and another reply.
// `out` must keep its 77.
TEST(UserReply, RefusesMalformedLines) {
  const std::string head = "331 User name ok,need password|";
  const std::string bad[] = {
      "",
      "331 User name ok,need password",
      head,
      head + "9c40ab12 c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef",
      head + "9c40ab12 c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2 7",
      head + "9c40ab12  c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab1g c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "19c40ab12 c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab12 c 0 11122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab12 c 0 1122334455667788 381 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab12 c 0 1122334455667788 380 1 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab12 c 0 1122334455667788 380 0 2 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "9c40ab12 c 1 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      head + "-1 c 0 1122334455667788 380 0 1 103 a1b2c3d4e5f60718 deadbeef 2",
      "331 Backup user name ok,need password|9c40ab12 c 0 1122334455667788 380 0 1 103 "
      "a1b2c3d4e5f60718 deadbeef 2",
      "530 Not logged in\r\n",
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    UserChallenge out;
    out.session_number = 77;
    EXPECT_FALSE(ParseUserReply(line, &out));
    EXPECT_EQ(out.session_number, 77u);
  }
}

TEST(MkeyReply, FormatsAndParses) {
  MkeyChallenge c;
  c.tls_offered = true;
  c.session_number = 0x4e21;
  c.connect_time = 1700000000;
  c.slot_index = 3;
  c.account_sha256 = true;
  c.session_nonce = 0x0102030405060708ULL;
  c.code_shake = 0xfeedULL;
  // 1700000000 is 0x6553f100. The nonce is printed without leading zeros. The protocol mark
  // follows "|". The code is 220 because TLS is offered.
  EXPECT_EQ(FormatMkeyReply(c), "220 4e21 6553f100 3 1 102030405060708 feed |380\r\n");
  MkeyChallenge back;
  ASSERT_TRUE(ParseMkeyReply(FormatMkeyReply(c), &back));
  EXPECT_TRUE(back.tls_offered);
  EXPECT_EQ(back.session_number, c.session_number);
  EXPECT_EQ(back.connect_time, c.connect_time);
  EXPECT_EQ(back.slot_index, c.slot_index);
  EXPECT_TRUE(back.account_sha256);
  EXPECT_EQ(back.session_nonce, c.session_nonce);
  EXPECT_EQ(back.code_shake, c.code_shake);

  c.tls_offered = false;
  ASSERT_TRUE(ParseMkeyReply(FormatMkeyReply(c), &back));
  EXPECT_FALSE(back.tls_offered);

  // The rejected lines have a 221 code, no "|" before the mark, mark 381, no code_shake field, and
  // a non-hex code_shake.
  for (const char* line : {"221 4e21 6553f100 3 1 102030405060708 feed |380",
                           "220 4e21 6553f100 3 1 102030405060708 feed 380",
                           "220 4e21 6553f100 3 1 102030405060708 feed |381",
                           "220 4e21 6553f100 3 1 102030405060708 |380",
                           "220 4e21 6553f100 3 1 102030405060708 xyz |380"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseMkeyReply(line, &back));
  }
}

// --- Command arguments --------------------------------------------------------------

TEST(CommandArguments, ClientRandom) {
  // Only bare hex digits, 1 to 16 of them in either case, are accepted. `out` keeps its 99
  // whenever parsing fails.
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"1f", true, 0x1f},
      {"ABCdef", true, 0xabcdef},
      {"ffffffffffffffff", true, 0xffffffffffffffffULL},
      {"", false, 0},
      {"10000000000000000", false, 0},  // 17 digits
      {"0x10", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"12 ", false, 0},
      {" 12", false, 0},
      {"12g", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t out = 99;
    EXPECT_EQ(ParseClientRandom(c.text, &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 99);
  }
}

// The text is split at the last "|", so a "|" inside the password text survives. The lengths give
// each case: "too short" is 4 characters (under 64), "empty password" is 71 with nothing before
// the bar, and "password over 128" has 129 characters before it.
TEST(CommandArguments, Pasa) {
  const std::string proof = "=_" + std::string(62, 'a');
  struct Case {
    const char* name;
    std::string argument;
    bool ok;
    std::string text;
    uint64_t random;
  } cases[] = {
      {"proof and random", proof + "|1a2b", true, proof, 0x1a2b},
      {"random zero", proof + "|0", true, proof, 0},
      {"bar inside the password", std::string(70, 'p') + "|x|ff", true, std::string(70, 'p') + "|x",
       0xff},
      {"too short", "ab|1", false, "", 0},
      {"no bar", proof + "1a2b", false, "", 0},
      {"no random", proof + "|", false, "", 0},
      {"random not hex", proof + "|xyz", false, "", 0},
      {"random too long", proof + "|12345678901234567", false, "", 0},
      {"empty password", "|" + std::string(70, '1'), false, "", 0},
      {"password over 128", std::string(129, 'p') + "|1", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasaArgument out;
    EXPECT_EQ(ParsePasaArgument(c.argument, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.password_text, c.text);
      EXPECT_EQ(out.client_random, c.random);
    }
  }
}

// PAS5 accepts mixed-case hex with "_" only as the 2nd character and lower-cases it. PAS6 needs
// exactly "=_" and 62 hex digits, and lower-cases "F" to "f".
TEST(CommandArguments, Pas5AndPas6) {
  const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
  struct Case {
    std::string argument;
    bool pas5_ok, pas6_ok;
  } cases[] = {
      {hex32, true, false},
      {"0_23456789abcdef0123456789abcdef", true, false},
      {"01_3456789abcdef0123456789abcdef", false, false},
      {"0123456789abcdef0123456789abcdeg", false, false},
      {hex32.substr(1), false, false},
      {hex32 + "0", false, false},
      {"", false, false},
      {"=_" + std::string(62, 'F'), false, true},
      {"=_" + std::string(61, 'f'), false, false},
      {"=_" + std::string(63, 'f'), false, false},
      {"_=" + std::string(62, 'f'), false, false},
      {"=_" + std::string(61, 'f') + "g", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string out;
    EXPECT_EQ(ParsePas5Argument(c.argument, &out), c.pas5_ok);
    if (c.pas5_ok) {
      EXPECT_EQ(Upper(out), Upper(c.argument));
      EXPECT_EQ(out.find_first_of("ABCDEF"), std::string::npos);
    }
    std::string out6;
    EXPECT_EQ(ParsePas6Argument(c.argument, &out6), c.pas6_ok);
    if (c.pas6_ok) {
      EXPECT_EQ(out6, "=_" + std::string(62, 'f'));
    }
  }
  std::string out;
  ASSERT_TRUE(ParsePas5Argument(hex32, &out));
  EXPECT_EQ(out, "0123456789abcdef0123456789abcdef");
}

// A 64-character name is the longest accepted. The token view is returned as given, upper-case
// digits included, since AUTL parsing does not lower-case it.
TEST(CommandArguments, Autl) {
  const std::string token = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string argument;
    bool ok;
  } cases[] = {
      {"name and token", "admin " + token, true},
      {"64-character name", std::string(64, 'n') + " " + token, true},
      {"65-character name", std::string(65, 'n') + " " + token, false},
      {"token only", token, false},
      {"short token", "admin " + token.substr(1), false},
      {"long token", "admin " + token + "0", false},
      {"token not hex", "admin " + token.substr(1) + "g", false},
      {"two spaces", "admin  " + token, false},
      {"trailing field", "admin " + token + " x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutlArgument out;
    EXPECT_EQ(ParseAutlArgument(c.argument, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.token, token);
    }
  }
}

// Values at their full widths, and c equal to 0, are accepted. One digit too many in b (9) or a
// (17) is refused, as are a or b equal to 0.
TEST(CommandArguments, Usig) {
  struct Case {
    const char* argument;
    bool ok;
  } cases[] = {
      {"1 2 3", true},
      {"ffffffffffffffff ffffffff 0", true},
      {"1 2", false},
      {"1 2 3 4", false},
      {"0 2 3", false},  // a must not be 0
      {"1 0 3", false},  // b must not be 0
      {"1 100000000 3", false},
      {"10000000000000000 2 3", false},
      {"1 2 x", false},
      {"1 2  3", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    UsigRequest out;
    EXPECT_EQ(ParseUsigArgument(c.argument, &out), c.ok);
  }
  UsigRequest out;
  // The 304-character argument would parse to c = 0, but the 256-character bound refuses it first.
  EXPECT_FALSE(ParseUsigArgument("1 2 " + std::string(300, '0'), &out));  // over 256
}

// Only the exact text "1" renews. A leading zero, trailing space or other value does not.
TEST(CommandArguments, SaltRenewsOnlyForOne) {
  EXPECT_TRUE(SaltArgumentRenews("1"));
  for (const char* arg : {"", "0", "2", "01", "1 ", "x"}) EXPECT_FALSE(SaltArgumentRenews(arg));
}

// --- AUTL, USIG, RSPC, web token, server nonce ----------------------------------------

TEST(EnhancedToken, BindsEveryInput) {
  const EnhancedTokenInputs inputs{0x4e21, 1700000000, 0x5555aaaa5555aaaaULL,
                                   0x0102030405060708ULL};
  // The token is checked in both storage modes, against stored values for "secret" and for another
  // password.
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha);
    const std::string stored = sha ? std::string(kSecretDigest) : "secret";
    const std::string token =
        ComputeEnhancedToken(inputs, ProofKeyFromPassword("secret", sha, kSalt));
    ASSERT_EQ(token.size(), 32u);
    EXPECT_TRUE(VerifyEnhancedToken(token, inputs, stored, sha));
    EXPECT_TRUE(VerifyEnhancedToken(Upper(token), inputs, stored, sha));
    EXPECT_FALSE(
        VerifyEnhancedToken(token, inputs, sha ? AccountDigest("other", kSalt) : "other", sha));
    EnhancedTokenInputs changed[4] = {inputs, inputs, inputs, inputs};
    changed[0].session_number += 1;
    changed[1].connect_time += 1;
    changed[2].code_server ^= 1;
    changed[3].session_nonce ^= 1;
    for (const EnhancedTokenInputs& c : changed) {
      EXPECT_FALSE(VerifyEnhancedToken(token, c, stored, sha));
    }
    // Each half counts on its own.
    std::string first_half_wrong = token;
    // The token is read as two 16-digit numbers. Changing position 0 and position 31 shows that
    // each number is compared.
    first_half_wrong[0] = token[0] == '0' ? '1' : '0';
    std::string second_half_wrong = token;
    second_half_wrong[31] = token[31] == '0' ? '1' : '0';
    EXPECT_FALSE(VerifyEnhancedToken(first_half_wrong, inputs, stored, sha));
    EXPECT_FALSE(VerifyEnhancedToken(second_half_wrong, inputs, stored, sha));
    EXPECT_FALSE(VerifyEnhancedToken(token.substr(0, 31) + "g", inputs, stored, sha));
    // An empty stored password never accepts a token, even one made over the empty key.
    EXPECT_FALSE(VerifyEnhancedToken(ComputeEnhancedToken(inputs, ""), inputs, "", sha));
  }
}

TEST(Usig, SignatureRoundTrip) {
  const uint64_t code = 0x0badc0de12345678ULL;
  UsigRequest request{0x1122334455667788ULL, 0x99aabbcc, 0};
  request.c = UsigCheckValue(request.a, request.b, code);
  EXPECT_TRUE(VerifyUsigRequest(request, code));
  EXPECT_FALSE(VerifyUsigRequest(request, code ^ 1));
  UsigRequest wrong_c = request;
  wrong_c.c ^= 1;
  EXPECT_FALSE(VerifyUsigRequest(wrong_c, code));
  // Even with a check value computed correctly for a = 0, the request is refused, so the non-zero
  // rule holds in VerifyUsigRequest and not only in parsing.
  UsigRequest zero_a = request;
  zero_a.a = 0;
  zero_a.c = UsigCheckValue(0, request.b, code);
  EXPECT_FALSE(VerifyUsigRequest(zero_a, code));

  // The response must change with the server random and with Code_Sign, which is what keeps one
  // signature from being reused.
  const uint32_t r1 = UsigResponse(request.a, request.b, 1, code);
  EXPECT_NE(r1, UsigResponse(request.a, request.b, 2, code));
  EXPECT_NE(r1, UsigResponse(request.a, request.b, 1, code ^ 1));

  EXPECT_EQ(FormatUsigReply(0xabc, 0x1f), "222 abc 1f\r\n");
  uint32_t response = 0, random = 0;
  ASSERT_TRUE(ParseUsigReply("222 abc 1f\r\n", &response, &random));
  EXPECT_EQ(response, 0xabcu);
  EXPECT_EQ(random, 0x1fu);
  // The rejected replies have another code, too few fields, too many fields, and a non-hex digit.
  for (const char* line : {"200 abc 1f", "222 abc", "222 abc 1f 2", "222 abc 1g"}) {
    EXPECT_FALSE(ParseUsigReply(line, &response, &random)) << line;
  }
}

TEST(ResponseCode, ProofFollowsCodeNonceAndRandom) {
  EXPECT_EQ(ComputeResponseCodeProof("", 1, 2), "0");
  const std::string proof = ComputeResponseCodeProof("my code", 0x55, 0x66);
  ASSERT_EQ(proof.size(), 50u);
  EXPECT_TRUE(VerifyResponseCodeProof(proof, "my code", 0x55, 0x66));
  EXPECT_TRUE(VerifyResponseCodeProof(Upper(proof), "my code", 0x55, 0x66));
  EXPECT_FALSE(VerifyResponseCodeProof(proof, "my codE", 0x55, 0x66));
  EXPECT_FALSE(VerifyResponseCodeProof(proof, "my code", 0x56, 0x66));
  EXPECT_FALSE(VerifyResponseCodeProof(proof, "my code", 0x55, 0x67));
  EXPECT_FALSE(VerifyResponseCodeProof("0", "my code", 0x55, 0x66));
  // The client accepts "0" only when it has no response code itself.
  EXPECT_TRUE(VerifyResponseCodeProof("0", "", 0x55, 0x66));
  EXPECT_EQ(FormatRspcReply(proof), "200 " + proof + "\r\n");
}

// The web key is the lower-case digest for every stored form and for a client holding the
// password. Each input of ComputeWebToken changes the token.
TEST(WebToken, SameKeyFromEveryStoredForm) {
  const std::string from_plain = WebTokenKeyFromStored("secret", false, kSalt);
  EXPECT_EQ(from_plain, kSecretDigest);
  EXPECT_EQ(WebTokenKeyFromStored(kSecretDigest, true, kSalt), kSecretDigest);
  EXPECT_EQ(WebTokenKeyFromStored(Upper(std::string(kSecretDigest)), true, kSalt), kSecretDigest);
  EXPECT_EQ(WebTokenKeyFromPassword("secret", kSalt), kSecretDigest);

  const std::string token = ComputeWebToken(7, 8, from_plain);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, ComputeWebToken(6, 8, from_plain));
  EXPECT_NE(token, ComputeWebToken(7, 9, from_plain));
}

TEST(ServerNonce, RenewalStaysAboveTheFloorAndMoves) {
  std::set<uint64_t> seen;
  // There are 4 old nonces, 3 slots and 3 ticks, so 36 renewals. Each one must reach at least
  // 10000, differ from the old nonce and be distinct from the others, including from old values 0
  // and the uint64_t maximum.
  for (uint64_t old : {0ULL, 1ULL, 10000ULL, 0xffffffffffffffffULL}) {
    for (uint32_t slot : {0u, 5u, 63u}) {
      for (uint64_t tick : {0ULL, 1ULL, 123456789ULL}) {
        const uint64_t n = RenewServerNonce(old, slot, tick);
        EXPECT_GE(n, 10000u);
        EXPECT_NE(n, old);
        seen.insert(n);
      }
    }
  }
  EXPECT_EQ(seen.size(), 4u * 3u * 3u);
}

TEST(SmallReplies, FixedTexts) {
  // SALT prints the nonce in decimal, so the largest uint64_t takes 20 digits. URND prints the
  // random in lower-case hex without padding.
  EXPECT_EQ(FormatSaltReply(18446744073709551615ULL), "200 18446744073709551615\r\n");
  EXPECT_EQ(FormatUrndReply(0xabcdef0123ULL), "200 abcdef0123\r\n");
}

}  // namespace
}  // namespace orvel
