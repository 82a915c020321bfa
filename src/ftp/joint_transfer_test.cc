/*
 * Tests the signed request lines of joint transfers, the file and folder name rules and the server
 * key mixing. Each request case breaks one rule of an otherwise valid line, so its expected code
 * shows which check rejects it. JointSignedLine and JointCheckValue from auth build the valid
 * lines and checks, and the same two fixed keys are handed to the parser.
 */
#include "ftp/joint_transfer.h"

#include <gtest/gtest.h>

#include "auth/joint_check.h"

namespace orvel::ftp {
namespace {

constexpr uint64_t kClient = 0x1122334455667788ULL;
constexpr uint64_t kServer = 0x99aabbccddeeffULL;

// Lines signed with keys other than kClient and kServer carry a check the parser, given those two
// keys, rejects with -14.
std::string Signed(const std::string& text, uint64_t client = kClient, uint64_t server = kServer) {
  std::string line = auth::JointSignedLine(client, server, text);
  return line.substr(0, line.size() - 2);  // the loop cuts the CR LF
}

TEST(JointRequest, ValidationCodesInOrder) {
  // The check of the unchanged text, reused below with a broken line so that only the broken part
  // differs. Cut to 59 characters, the parser counts it as too short (-13).
  const std::string good_check = auth::JointCheckValue(kClient, kServer, "FILE 1 2*a.txt");
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {Signed("FILE 1 2*a.txt"), 0},
      {Signed("file 1 2*a.txt"), 0},                       // the verb ignores case
      {"FILEX1 2*a.txt|" + good_check, -11},               // no blank after the verb
      {"FILE 1 2*a.txt " + good_check, -12},               // no bar
      {"FILE 1 2*a.txt|" + good_check.substr(0, 59), -13}, // short check
      {Signed("FILE 1 2*a.txt", kClient + 1), -14},        // wrong client key
      {Signed("FILE 1 2*a.txt", kClient, kServer + 1), -14},
      {"FILE 1 2*b.txt|" + good_check, -14},               // changed text
      {Signed("FILE 1 2 a.txt"), -15},                     // no star
      {Signed("READ 1 2 0*   "), -16},                     // empty name after the star
      {Signed("WHAT 1 2*a.txt"), -1000},
  };
  // A fresh request for each case, and the line is printed on failure.
  for (const Case& c : cases) {
    JointRequest req;
    EXPECT_EQ(ParseJointRequest(c.line, kClient, kServer, &req), c.code) << c.line;
  }
  JointRequest req;
  // The name keeps its inner blanks but loses the trailing one, and the fields are the text
  // between the verb and the star.
  ASSERT_EQ(ParseJointRequest(Signed("READ 5 6 100* name with blanks.txt "), kClient, kServer,
                              &req),
            0);
  EXPECT_EQ(req.verb, "READ");
  EXPECT_EQ(req.fields, "5 6 100");
  EXPECT_EQ(req.name, "name with blanks.txt");
  // A bare EXIT with neither bar nor check still parses to 0.
  ASSERT_EQ(ParseJointRequest("EXIT", kClient, kServer, &req), 0);
  EXPECT_EQ(req.verb, "EXIT");
}

TEST(JointRequest, NameTests) {
  for (const char* bad : {"..", ".", "a/b", "a\\b", "a:b", "a*b", "a?b", "a|b", "a\"b", "a<b",
                          "a\rb", "a\nb", "..hidden", "x.."}) {
    EXPECT_FALSE(JointFileNameOk(bad)) << bad;
  }
  // Unlike file names, an empty folder name is refused.
  for (const char* bad : {"..", ".", "a/b", "a\\b", "a|b", "a\nb", ""}) {
    EXPECT_FALSE(JointFolderNameOk(bad)) << bad;
  }
  EXPECT_TRUE(JointFileNameOk("report 2024.pdf"));
  EXPECT_TRUE(JointFileNameOk(".hidden"));
  EXPECT_TRUE(JointFolderNameOk("photos"));
  // Folder names are accepted up to 1499 characters and refused from 1500.
  EXPECT_TRUE(JointFolderNameOk(std::string(1499, 'a')));
  EXPECT_FALSE(JointFolderNameOk(std::string(1500, 'a')));
}

TEST(JointServerKey, MixingRules) {
  // Above 1000000 the slot index is subtracted, else added; IPv6 inverts;
  // small results are lifted by at least 3128.
  EXPECT_EQ(JointServerKey(0x1000000000ULL, 0, 5, false), 0x1000000000ULL - 5);
  // The expected value is the bitwise NOT of (key XOR 3) minus the slot index 5.
  EXPECT_EQ(JointServerKey(0x1000000000ULL, 0, 5, true), ~((0x1000000000ULL ^ 3) - 5));
  // 100 plus 5 is 105, small enough to be lifted by 3128 to 3233.
  EXPECT_EQ(JointServerKey(100, 0, 5, false), 105 + 3128);
  // 100 XOR 12345 is 12381, plus 5 gives 12386, which is already large enough not to be lifted.
  EXPECT_EQ(JointServerKey(100, 12345, 5, false), (100u ^ 12345u) + 5);
  // Tiny keys with each slot from 0 to 63, alternating the family, must all end at 3128 or above.
  for (int slot = 0; slot < 64; ++slot) {
    EXPECT_GE(JointServerKey(static_cast<uint64_t>(slot), slot, slot, slot % 2 == 0), 3128u);
  }
}

}  // namespace
}  // namespace orvel::ftp
