/*
 * Unit tests for the admin helpers that need no live session. They cover SETT argument parsing and
 * its refusal order, recommended path joining, the forms of generated memory account names and
 * passwords, and the memory account's life against a small shared state. Snapshot file names and
 * the T256 buffer layout are checked as well.
 */
#include "ftp/admin/service_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "auth/login_proof.h"
#include "config/settings.h"
#include "core/lock.h"
#include "ftp/admin/memory_account.h"
#include "ftp/admin/self_tests.h"
#include "ftp/admin/status_text.h"

namespace orvel::ftp {
namespace {

// The cases walk the refusals in the order the parser checks them; 1039 characters is refused and
// 1038 accepted.
TEST(FileTimesArgument, RefusalsInTheirOrder) {
  struct Case {
    std::string argument;
    std::string reply;  // empty: accepted
  } cases[] = {
      {"", "502 Bad parameter\r\n"},
      {"1 2*" + std::string(1035, 'a'), "502 Bad parameter\r\n"},  // 1,039 characters
      {"1 2 name", "502 Bad filename\r\n"},
      {"1 2*", "502 Bad filename[1]\r\n"},
      {"1 2*   ", "502 Bad filename[1]\r\n"},
      {"1*name", "505 Bad filetime[2]\r\n"},
      {"a b*name", "505 Bad filetime[2]\r\n"},
      {"1 2*a/b", "502 Bad filename[3]\r\n"},
      {"1 2*..", "502 Bad filename[3]\r\n"},
      {"1 2*" + std::string(1034, 'a'), ""},  // 1,038 characters
      {"-1 1600000000*  my file.txt  ", ""},
  };
  for (const Case& c : cases) {
    FileTimesArgument arg;
    EXPECT_EQ(ParseFileTimesArgument(c.argument, &arg), c.reply) << c.argument.substr(0, 30);
  }
  FileTimesArgument arg;
  ASSERT_EQ(ParseFileTimesArgument("-1 1600000000*  my file.txt  ", &arg), "");
  EXPECT_EQ(arg.creation, -1);
  EXPECT_EQ(arg.write, 1600000000);
  EXPECT_EQ(arg.name, "my file.txt");
}

TEST(RecommendPath, JoinsAndLimits) {
  EXPECT_EQ(RecommendPath("/pub", "a.txt"), "/pub/a.txt");
  EXPECT_EQ(RecommendPath("/pub/", "a.txt"), "/pub/a.txt");
  EXPECT_EQ(RecommendPath("//pub//x/", "a.txt"), "/pub/x/a.txt");
  // A 993-character folder joined with "/a.txt" makes 999 characters, the most allowed; "ab.txt"
  // makes 1000 and gives an empty path.
  const std::string folder = "/" + std::string(992, 'f');
  EXPECT_EQ(RecommendPath(folder, "a.txt").size(), 999u);
  EXPECT_EQ(RecommendPath(folder, "ab.txt"), "");
}

TEST(MemoryAccountForms, NameAndPasswordStayInTheirForms) {
  // 22 << 32 gives letter "W" and 23 << 32 wraps back to "A"; each value is also paired with each
  // other value as password input.
  const uint64_t values[] = {0, 1, 22ull << 32, 23ull << 32, ~0ull, 0x123456789abcdefull};
  for (uint64_t v : values) {
    const std::string name = MemoryAccountName(v);
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_GE(name[0], 'A');
    EXPECT_LE(name[0], 'W');
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(std::isxdigit(name[i]) && !std::isupper(name[i]));
    EXPECT_EQ(name[9], 'm');
    for (uint64_t w : values) {
      const std::string pw = MemoryAccountPassword(v, w);
      ASSERT_EQ(pw[0], 'T') << pw;
      size_t i = 1;
      // The hexadecimal part and the decimal part run together; the hex
      // number's floor keeps its text at six digits or more.
      const size_t hash = pw.find('#');
      ASSERT_NE(hash, std::string::npos) << pw;
      // Exactly five characters follow '#'.
      ASSERT_EQ(pw.size(), hash + 6) << pw;
      for (size_t k = hash + 1; k < pw.size(); ++k) EXPECT_TRUE(std::isalpha(pw[k])) << pw;
      for (i = 1; i < hash; ++i) EXPECT_TRUE(std::isxdigit(pw[i]) && !std::isupper(pw[i])) << pw;
      // '#' sits at index 8 or later: "T", at least six hex digits from the floor, and at least
      // one decimal digit.
      EXPECT_GE(hash - 1, 7u) << pw;  // six hex digits and a decimal digit at least
    }
  }
  EXPECT_NE(MemoryAccountName(5), MemoryAccountName(6));
}

// The memory account against a small shared state without sessions.
class MemoryAccountTest : public testing::Test {
 protected:
  void SetUp() override {
    shared_.settings = &settings_;
    shared_.accounts = &accounts_;
    shared_.account_lock = &account_lock_;
    shared_.slot_lock = &slot_lock_;
    // Each table entry gets its kind number. The memory entry is then made active with level 3 and
    // a 7200 s life, which is 2 hours left at creation.
    for (int k = 1; k <= kAccountKinds; ++k) accounts_.ByKind(k)->kind = k;
    accounts_.memory_enabled = true;
    Account* memory = accounts_.ByKind(kAccountMemory);
    memory->active = true;
    memory->level = 3;
    memory->alive_seconds = 7200;
  }

  Settings settings_;
  AccountTable accounts_;
  WL_Lock account_lock_;
  WL_Lock slot_lock_;
  FtpShared shared_;
};

TEST_F(MemoryAccountTest, CreateGetRemoveAndExpire) {
  const int64_t now = 1700000000;
  MemoryAccountFacts first;
  ASSERT_TRUE(CreateMemoryAccount(shared_, now, &first));
  EXPECT_EQ(first.level, 3);
  EXPECT_EQ(first.hours_left, 2);
  const Account& stored = *accounts_.ByKind(kAccountMemory);
  EXPECT_EQ(stored.user_name, first.name);
  // Without SHA-256 accounts the table holds the clear password.
  EXPECT_EQ(stored.password, first.password);  // plain form
  EXPECT_EQ(stored.expiry, now + 7200);

  MemoryAccountFacts again;
  // One second past the hour leaves 3599 s, which rounds down to 0 hours.
  ASSERT_TRUE(GetMemoryAccount(shared_, now + 3601, &again));
  EXPECT_EQ(again.name, first.name);
  EXPECT_EQ(again.password, first.password);
  EXPECT_EQ(again.hours_left, 0);

  MemoryAccountFacts second;
  // A second creation replaces the first and draws a new password.
  ASSERT_TRUE(CreateMemoryAccount(shared_, now, &second));
  EXPECT_NE(second.password, first.password);

  // The expiry is now + 7200. One second before it nothing is removed; at it the account is
  // cleared along with the clear copy in admin state.
  EXPECT_FALSE(ExpireMemoryAccount(shared_, now + 7199));
  EXPECT_TRUE(ExpireMemoryAccount(shared_, now + 7200));
  EXPECT_FALSE(GetMemoryAccount(shared_, now, &again));
  EXPECT_TRUE(stored.user_name.empty());
  EXPECT_TRUE(stored.password.empty());
  EXPECT_TRUE(shared_.admin.memory_password.empty());
}

TEST_F(MemoryAccountTest, StoredInTheDigestFormWithSha256Accounts) {
  settings_.account_sha256 = true;
  MemoryAccountFacts facts;
  ASSERT_TRUE(CreateMemoryAccount(shared_, 1700000000, &facts));
  const Account& stored = *accounts_.ByKind(kAccountMemory);
  // 64 characters: the stored form is the digest, and verifying the clear password against it with
  // the salt succeeds.
  EXPECT_EQ(stored.password.size(), 64u);
  EXPECT_NE(stored.password, facts.password);
  EXPECT_TRUE(VerifyPlainPassword(facts.password, stored.password, true, settings_.account_salt));
}

TEST_F(MemoryAccountTest, NeedsTheFeature) {
  accounts_.memory_enabled = false;
  MemoryAccountFacts facts;
  EXPECT_FALSE(CreateMemoryAccount(shared_, 1700000000, &facts));
  // With the feature off, nothing is written to the table.
  EXPECT_TRUE(accounts_.ByKind(kAccountMemory)->user_name.empty());
}

TEST(SnapshotFileName, SeparatorsBecomeUnderscores) {
  // Each separator becomes one underscore, so "\r\n" gives two; the two numbers follow.
  EXPECT_EQ(SnapshotFileName("10:51:26 2026-12-13", 7, 42), "config/Snap_10_51_26_2026_12_13_7_42.txt");
  EXPECT_EQ(SnapshotFileName("a|b%c\r\nd", 0, 1), "config/Snap_a_b_c__d_0_1.txt");
}

TEST(SelfTestBuffers, Sha256BufferLayoutAndPasses) {
  std::vector<uint8_t> b = Sha256TestBuffer(380);
  ASSERT_EQ(b.size(), kSelfTestBufferBytes);
  // ~380 is 0xfffffe83, written least significant byte first, and byte 8 still holds the fill.
  const uint8_t head[] = {0, 0, 0, 0, 0x83, 0xfe, 0xff, 0xff, 84};  // 0, ~380, "T"
  for (size_t i = 0; i < sizeof(head); ++i) EXPECT_EQ(b[i], head[i]) << i;
  EXPECT_EQ(b.back(), 84);
  // Pass 17 writes at 409600 + 204; 17 % 16 = 1 gives 638 as the second word, and the byte after
  // both words keeps the fill.
  Sha256TestPass(&b, 380, 17);
  const size_t at = 409600 + 12 * 17;
  const uint32_t second = 1 * 255 + 383;
  EXPECT_EQ(b[at], 380 & 0xff);
  EXPECT_EQ(b[at + 1], 380 >> 8);
  EXPECT_EQ(b[at + 4], second & 0xff);
  EXPECT_EQ(b[at + 5], second >> 8);
  EXPECT_EQ(b[at + 8], 84);
}

}  // namespace
}  // namespace orvel::ftp
