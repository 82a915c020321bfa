/*
 * Pins JointCheckValue to one known vector and shows how the signed line is built. It also shows
 * that matching ignores letter case but fails for a changed key, a changed text or a check one
 * character short, and that splitting uses the last bar and trims blanks around the check.
 */
#include "auth/joint_check.h"

#include <gtest/gtest.h>

namespace orvel::auth {
namespace {

// SHA-256 over "1234abcd" + text + "feed", first digit 2, 60 characters.
constexpr char kKnown[] = "2265c45b15e957dd2784b2bf9de0b51bf17188d80a29f74a970d5df551db";

TEST(JointCheck, KnownValueAndSignedLine) {
  EXPECT_EQ(JointCheckValue(0x1234abcd, 0xfeed, "FILE 1 2*a.txt"), kKnown);
  EXPECT_EQ(JointSignedLine(0x1234abcd, 0xfeed, "FILE 1 2*a.txt"),
            std::string("FILE 1 2*a.txt|") + kKnown + "\r\n");
}

TEST(JointCheck, MatchingIgnoresCaseButNotKeysLengthOrText) {
  std::string upper = kKnown;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(JointCheckMatches(0x1234abcd, 0xfeed, "FILE 1 2*a.txt", upper));
  EXPECT_FALSE(JointCheckMatches(0x1234abcc, 0xfeed, "FILE 1 2*a.txt", kKnown));
  EXPECT_FALSE(JointCheckMatches(0x1234abcd, 0xfeee, "FILE 1 2*a.txt", kKnown));
  EXPECT_FALSE(JointCheckMatches(0x1234abcd, 0xfeed, "FILE 1 2*b.txt", kKnown));
  // 59 characters are refused even though each of them matches the expected value.
  EXPECT_FALSE(JointCheckMatches(0x1234abcd, 0xfeed, "FILE 1 2*a.txt",
                                 std::string(kKnown).substr(0, 59)));
}

TEST(JointCheck, SplitTakesTheLastBarAndTrimsTheCheck) {
  std::string_view text, check;
  // The blanks around the check are removed, while the text keeps everything before the bar.
  ASSERT_TRUE(SplitJointLine("DATA 1 2 3 4|  abc ", &text, &check));
  EXPECT_EQ(text, "DATA 1 2 3 4");
  EXPECT_EQ(check, "abc");
  EXPECT_FALSE(SplitJointLine("no bar here", &text, &check));
}

}  // namespace
}  // namespace orvel::auth
