// The command protection texts: fixed vectors pin the layouts (computed apart
// from this code), and the argument, kind, value and server value each
// change the proof.
#include "auth/command_proof.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

// The session secret the fixed-vector test expects for client value 0x1234abcd, key "Pr0tect-me",
// server value kA and B value 0xfeed; the proof tests also use it as their secret.
constexpr char kSecret[] =
    "13e7ce40c01d4ec43ef33b6cebef33747897806b7b5dfe8d671d3b3343e98f2c86c360ef87728959d65c8305b7"
    "595742e262c61c2366671eb47d67a28e88a3e9";
constexpr uint64_t kA = 0xDEADBEEF0123ull;

TEST(CommandProofTest, LayoutsMatchFixedVectors) {
  EXPECT_EQ(ComputeSessionSecret(0x1234abcd, "Pr0tect-me", kA, 0xfeed), kSecret);
  // kA + 17 stands for the server value in force after NEXP replies whose steps add up to 17, so
  // this vector also pins that A enters the proof as the moved-on value.
  EXPECT_EQ(ComputeCommandProof("a.txt", kSecret, 1, 7, kA + 17),
            "0afa93ae8171dd300dab779468da4aeb7ed5ce720eec628bbf72a442c4baff7126816bfe8bc715ccf789"
            "05b854fd97ba94cc43d2b934048a7393e412686ba70e");
}

TEST(CommandProofTest, EveryInputChangesTheProof) {
  const std::string base = ComputeCommandProof("a.txt", kSecret, 1, 7, kA);
  ASSERT_EQ(base.size(), kCommandProofChars);
  std::string other_secret(kSecret);
  other_secret[0] = '0';
  EXPECT_NE(ComputeCommandProof("b.txt", kSecret, 1, 7, kA), base);
  // A trailing blank changes the proof: ComputeCommandProof hashes the argument exactly as given,
  // so callers must pass it already trimmed the way SplitCommandLine trims it.
  EXPECT_NE(ComputeCommandProof("a.txt ", kSecret, 1, 7, kA), base);
  EXPECT_NE(ComputeCommandProof("a.txt", other_secret, 1, 7, kA), base);
  EXPECT_NE(ComputeCommandProof("a.txt", kSecret, 2, 7, kA), base);
  EXPECT_NE(ComputeCommandProof("a.txt", kSecret, 1, 8, kA), base);
  EXPECT_NE(ComputeCommandProof("a.txt", kSecret, 1, 7, kA + 1), base);
}

TEST(CommandProofTest, SecretNeedsItsWholeInputAndABoundedText) {
  const std::string base = ComputeSessionSecret(1, "key", 2, 3);
  EXPECT_EQ(base.size(), kSessionSecretChars);
  EXPECT_NE(ComputeSessionSecret(1, "kex", 2, 3), base);
  EXPECT_NE(ComputeSessionSecret(2, "key", 2, 3), base);
  EXPECT_NE(ComputeSessionSecret(1, "key", 3, 3), base);
  EXPECT_NE(ComputeSessionSecret(1, "key", 2, 4), base);
  // Fixed pieces of 17 characters and the three numbers at their longest.
  const size_t room = kMaxSessionSecretText - 17 - 3 * 16;
  const uint64_t big = UINT64_MAX;
  // Worked: 357 - 17 - 48 leaves 292 characters for the key. The 17 are "OCP1", "|cint|:", "|A"
  // and "|Bv:" together, and the 48 are three 16-digit values. A 293-character key makes the text
  // 358 long and the secret empty.
  EXPECT_EQ(ComputeSessionSecret(big, std::string(room, 'k'), big, big).size(),
            kSessionSecretChars);
  EXPECT_TRUE(ComputeSessionSecret(big, std::string(room + 1, 'k'), big, big).empty());
  // No proof without a whole secret.
  EXPECT_TRUE(ComputeCommandProof("a", "", 1, 1, 1).empty());
  // A 127-character secret gives no proof either, so the secret must be whole and not merely
  // non-empty.
  EXPECT_TRUE(ComputeCommandProof("a", std::string(kSecret).substr(1), 1, 1, 1).empty());
}

TEST(CommandProofTest, ProtectedCommandsAndKinds) {
  struct Case {
    const char* word;
    int kind;
    bool hashes_argument;
  } cases[] = {
      {"RETR", 1, true}, {"retm", 1, true},  {"STOR", 2, true},  {"APPE", 2, true},
      {"STOU", 2, true}, {"STOM", 2, true},  {"MKD", 3, true},   {"DELE", 3, true},
      {"RMD", 3, true},  {"XRMD", 3, true},  {"ADIR", 3, false}, {"LMPF", 4, true},
      {"LMPX", 4, true}, {"MAPF", 4, true},  {"MAPX", 4, true},  {"MAPS", 4, true},
      {"RCPY", 5, true}, {"DLOG", 10, true}, {"POWR", 10, true},
      {"rnam", 3, true}, {"SETT", 2, true},
  };
  // Lower-case "retm" and "rnam" show that the lookup ignores case; ADIR is the only listed
  // command whose proof covers no argument.
  for (const Case& c : cases) {
    const ProtectedCommand* p = FindProtectedCommand(c.word);
    ASSERT_NE(p, nullptr) << c.word;
    EXPECT_EQ(p->kind, c.kind) << c.word;
    EXPECT_EQ(p->hashes_argument, c.hashes_argument) << c.word;
  }
  // RET and RETRX show that the word must match as a whole, neither as a prefix nor as a longer
  // word; the empty word is not protected.
  for (const char* word : {"LIST", "RNFR", "SIZE", "CWD", "RET", "RETRX", "", "GLMP", "UMAP"}) {
    EXPECT_EQ(FindProtectedCommand(word), nullptr) << word;
  }
}

TEST(CommandProofTest, LinesAndReplies) {
  EXPECT_EQ(FormatCintLine(0xabc), "CINT abc\r\n");
  EXPECT_EQ(FormatNexpLine(3, 0xff, "P"), "NEXP 3 ff*P\r\n");
  EXPECT_EQ(FormatCintReply(0xABCDEF, 0x12), "200 abcdef 12\r\n");
  uint64_t a = 0, b = 0;
  EXPECT_TRUE(ParseCintReply("200 abcdef 12\r\n", &a, &b));
  EXPECT_EQ(a, 0xABCDEFu);
  EXPECT_EQ(b, 0x12u);
  // Each of these is refused: one value, a code other than 200, three values, a non-hex value, 17
  // hex digits that overflow 64 bits, and an empty line.
  for (const char* bad : {"200 abc\r\n", "550 1 2\r\n", "200 1 2 3\r\n", "200 xy 2\r\n",
                          "200 11112222333344445 2\r\n", ""}) {
    EXPECT_FALSE(ParseCintReply(bad, &a, &b)) << bad;
  }
  EXPECT_EQ(FormatNexpReply(17), "200 17\r\n");
  uint32_t step = 0;
  EXPECT_TRUE(ParseNexpReply("200 17\r\n", &step));
  EXPECT_EQ(step, 17u);
  // Each of these is refused: a code other than 200, no number, trailing non-digits, and a sign.
  for (const char* bad : {"500 0\r\n", "200 \r\n", "200 1x\r\n", "200 -1\r\n"}) {
    EXPECT_FALSE(ParseNexpReply(bad, &step)) << bad;
  }
}

TEST(CommandProofTest, SplitsLikeTheServer) {
  std::string_view word, argument;
  // The two blanks after the word and the blank, tab and CR LF at the end all fall away, while the
  // blank inside the argument stays.
  SplitCommandLine("RETR  a b.txt \t\r\n", &word, &argument);
  EXPECT_EQ(word, "RETR");
  EXPECT_EQ(argument, "a b.txt");
  SplitCommandLine("ADIR", &word, &argument);
  EXPECT_EQ(word, "ADIR");
  EXPECT_EQ(argument, "");
}

}  // namespace
}  // namespace orvel
