// The protection state: CINT, NEXP and every result of the check, driven
// the way a client drives them (proofs made with the shared proof texts).
#include "ftp/commands/protect_state.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/command_proof.h"

namespace orvel::ftp {
namespace {

constexpr char kKey[] = "Pr0tect-me";
constexpr uint64_t kClient = 0x1234abcd;
constexpr uint64_t kA = 0x5eed0000beefull;
constexpr uint64_t kB = 0xfeedull;

// One session as a client sees it: the server value it keeps and the step
// of the last NEXP reply.
struct Session {
  CommandProtectState st;
  int level = 2;
  uint64_t client_a = kA;
  uint32_t pending_step = 0;
  StepInputs in;

  Session() { EXPECT_TRUE(StartProtection(&st, kClient, kKey, kA, kB)); }

  std::string Secret() const { return ComputeSessionSecret(kClient, kKey, kA, kB); }

  // The NEXP argument for `argument`, as a client makes it.
  std::string NexpArgument(int kind, std::string_view argument, uint64_t v = 7,
                           std::string secret = "") {
    client_a += pending_step;
    pending_step = 0;
    if (secret.empty()) secret = Secret();
    return std::to_string(kind) + " " + FormatHex(v) + "*" +
           ComputeCommandProof(argument, secret, kind, v, client_a);
  }
  NexpOutcome Nexp(const std::string& argument) {
    const NexpOutcome outcome = ApplyNexp(&st, level, argument, in);
    if (outcome == NexpOutcome::kAccepted) pending_step = st.step;
    return outcome;
  }
  int Check(int kind, std::string_view argument, bool backup = false) {
    return CheckCommand(&st, level, backup, kind, argument);
  }
  static std::string FormatHex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(v));
    return buf;
  }
};

TEST(ProtectStateTest, NotReadyByLevel) {
  struct Case {
    int level;
    bool backup;
    int want;
  } cases[] = {
      {0, false, kProtectOff},
      {0, true, kProtectOff},
      {1, false, kProtectNotAsked},
      {1, true, kProtectNotAsked},
      {2, false, -4},
      {2, true, -2},
      {3, false, -3},
      {3, true, -3},
  };
  for (const Case& c : cases) {
    CommandProtectState st;
    EXPECT_EQ(CheckCommand(&st, c.level, c.backup, 1, "a.txt"), c.want)
        << "level " << c.level << " backup " << c.backup;
  }
}

TEST(ProtectStateTest, CheckResults) {
  // Each case: what the client announces and what the command then is.
  struct Case {
    const char* what;
    int nexp_kind;
    const char* proof_argument;
    int command_kind;
    const char* command_argument;
    bool foreign_secret;
    bool stale_value;  // proof made without adding the last step
    int want;
  } cases[] = {
      {"good", 1, "a.txt", 1, "a.txt", false, false, kProtectPassed},
      {"wrong argument", 3, "one", 3, "two", false, false, kProtectMismatch},
      {"argument with a blank more", 1, "a.txt", 1, "a.txt ", false, false, kProtectMismatch},
      {"wrong kind", 1, "a.txt", 2, "a.txt", false, false, kProtectWrongKind},
      {"foreign secret", 1, "a.txt", 1, "a.txt", true, false, kProtectMismatch},
      {"stale server value", 1, "a.txt", 1, "a.txt", false, true, kProtectMismatch},
      {"no argument", 3, "", 3, "", false, false, kProtectPassed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    // One NEXP and command first, so that the server value has moved by a
    // step before the case's proof is made.
    ASSERT_EQ(s.Nexp(s.NexpArgument(1, "first")), NexpOutcome::kAccepted);
    ASSERT_EQ(s.Check(1, "first"), kProtectPassed);
    std::string secret;
    if (c.foreign_secret) secret = ComputeSessionSecret(kClient, kKey, kA, kB + 1);
    if (c.stale_value) s.pending_step = 0;
    ASSERT_EQ(s.Nexp(s.NexpArgument(c.nexp_kind, c.proof_argument, 7, secret)),
              NexpOutcome::kAccepted);
    EXPECT_EQ(s.Check(c.command_kind, c.command_argument), c.want);
    // Whatever the outcome, the proof is gone.
    EXPECT_TRUE(s.st.proof.empty());
    EXPECT_EQ(s.Check(c.command_kind, c.command_argument), kProtectNoProof);
  }
}

TEST(ProtectStateTest, ProofIsUsedOnceAndItsReplayFails) {
  Session s;
  const std::string nexp = s.NexpArgument(1, "a.txt", 0x41);
  ASSERT_EQ(s.Nexp(nexp), NexpOutcome::kAccepted);
  EXPECT_EQ(s.Check(1, "a.txt"), kProtectPassed);
  EXPECT_EQ(s.st.proof_value, 0x42);
  EXPECT_EQ(s.Check(1, "a.txt"), kProtectNoProof);
  // The same NEXP again is taken, but the server value has moved on.
  ASSERT_EQ(s.Nexp(nexp), NexpOutcome::kAccepted);
  EXPECT_EQ(s.Check(1, "a.txt"), kProtectMismatch);
}

TEST(ProtectStateTest, ManyProofsInARow) {
  Session s;
  for (int i = 0; i < 50; ++i) {
    const std::string arg = "file" + std::to_string(i);
    ASSERT_EQ(s.Nexp(s.NexpArgument(2, arg, static_cast<uint64_t>(i) * 977)),
              NexpOutcome::kAccepted);
    s.in.tick_ms += 13;
    ASSERT_EQ(s.Check(2, arg), kProtectPassed) << i;
  }
  EXPECT_EQ(s.st.server_value, s.client_a);
  EXPECT_EQ(s.st.step, s.pending_step);
}

TEST(ProtectStateTest, UnreadyOrBrokenStates) {
  Session s;
  ASSERT_EQ(s.Nexp(s.NexpArgument(1, "a")), NexpOutcome::kAccepted);
  // A secret that cannot make a proof.
  s.st.secret = "abc";
  EXPECT_EQ(s.Check(1, "a"), kProtectNoExpected);
  // Level 0 checks nothing, whatever the state.
  EXPECT_EQ(CheckCommand(&s.st, 0, false, 1, "a"), kProtectOff);
}

TEST(ProtectStateTest, NexpOutcomes) {
  const std::string proof(kCommandProofChars, 'a');
  struct Case {
    std::string argument;
    NexpOutcome want;
  } cases[] = {
      {"1 7*" + proof, NexpOutcome::kAccepted},
      {"  1   0x7*" + proof, NexpOutcome::kAccepted},
      {"1 7junk*" + proof, NexpOutcome::kAccepted},
      {"1 7 " + proof, NexpOutcome::kNoStar},
      {"1 7*" + proof.substr(1), NexpOutcome::kBadLength},
      {"1 7*" + proof + "a", NexpOutcome::kBadLength},
      {"1 7*" + proof.substr(2) + "**", NexpOutcome::kAccepted},
      {"x 7*" + proof, NexpOutcome::kBadHead},
      {"1 zz*" + proof, NexpOutcome::kBadHead},
      {"1*" + proof, NexpOutcome::kBadHead},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(ApplyNexp(&s.st, 2, c.argument, s.in), c.want) << c.argument;
    EXPECT_EQ(NexpClosesSession(c.want),
              c.want != NexpOutcome::kAccepted && c.want != NexpOutcome::kNotReady);
  }
  // Not ready, or protection off.
  CommandProtectState fresh;
  StepInputs in;
  EXPECT_EQ(ApplyNexp(&fresh, 2, "1 7*" + proof, in), NexpOutcome::kNotReady);
  Session s;
  EXPECT_EQ(ApplyNexp(&s.st, 0, "1 7*" + proof, in), NexpOutcome::kNotReady);
}

TEST(ProtectStateTest, NexpStoresAndMovesTheServerValue) {
  Session s;
  s.in.tick_ms = 5;
  ASSERT_EQ(s.Nexp("4 -1*" + std::string(kCommandProofChars, 'b')), NexpOutcome::kAccepted);
  EXPECT_EQ(s.st.announced_kind, 4);
  EXPECT_EQ(s.st.proof_value, -1);
  EXPECT_EQ(s.st.server_value, kA);  // moved by the step of CINT, 0
  EXPECT_EQ(s.st.step, 0u + 1 + 5 + 3 + 8);
  const uint32_t step = s.st.step;
  ASSERT_EQ(s.Nexp("4 1*" + std::string(kCommandProofChars, 'b')), NexpOutcome::kAccepted);
  EXPECT_EQ(s.st.server_value, kA + step);
}

TEST(ProtectStateTest, Steps) {
  StepInputs in;
  in.tick_ms = 27;
  EXPECT_EQ(NextStep(0, in), 1u + 27 + 3 + 8);
  in.switch_on = true;
  EXPECT_EQ(NextStep(0, in), 1u + 27 + 3);
  for (uint32_t old : {260u, 299u, 0xFFFFFFF0u}) {
    for (int slot = 0; slot < 64; ++slot) {
      in.slot_index = slot;
      const uint32_t step = NextStep(old, in);
      EXPECT_GE(step, 1u);
      EXPECT_LE(step, 299u);
    }
  }
}

TEST(ProtectStateTest, Cint) {
  CommandProtectState st;
  uint64_t c = 0;
  EXPECT_FALSE(CintAllowed(st, 0, "1", &c));
  EXPECT_FALSE(CintAllowed(st, 2, "zz", &c));
  EXPECT_FALSE(CintAllowed(st, 2, "", &c));
  EXPECT_EQ(CintFailureCode(st), 1);
  ASSERT_TRUE(CintAllowed(st, 1, " 0xAbc9 more", &c));
  EXPECT_EQ(c, 0xabc9u);
  // A key too long for the text leaves the session not ready.
  EXPECT_FALSE(StartProtection(&st, c, std::string(400, 'k'), kA, kB));
  EXPECT_EQ(st.ready, 0);
  ASSERT_TRUE(StartProtection(&st, c, kKey, kA, kB));
  EXPECT_EQ(st.ready, 1);
  EXPECT_EQ(st.secret.size(), kSessionSecretChars);
  EXPECT_EQ(st.step, 0u);
  // Once per session.
  EXPECT_FALSE(CintAllowed(st, 2, "1", &c));
  st.secret[0] = '0';
  EXPECT_EQ(CintFailureCode(st), 0);
  st.secret[0] = 'a';
  EXPECT_EQ(CintFailureCode(st), 1);
  st.Clear();
  EXPECT_TRUE(st.secret.empty());
  EXPECT_EQ(st.ready, 0);
  EXPECT_TRUE(CintAllowed(st, 2, "1", &c));
}

}  // namespace
}  // namespace orvel::ftp
