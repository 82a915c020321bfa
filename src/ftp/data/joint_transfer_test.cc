#include "ftp/data/joint_transfer.h"

#include <gtest/gtest.h>

#include "auth/joint_check.h"

namespace orvel::ftp {
namespace {

constexpr uint64_t kClient = 0x1122334455667788ULL;
constexpr uint64_t kServer = 0x99aabbccddeeffULL;

std::string Signed(const std::string& text, uint64_t client = kClient, uint64_t server = kServer) {
  std::string line = auth::JointSignedLine(client, server, text);
  return line.substr(0, line.size() - 2);  // the loop cuts the CR LF
}

TEST(JointRequest, ValidationCodesInOrder) {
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
  for (const Case& c : cases) {
    JointRequest req;
    EXPECT_EQ(ParseJointRequest(c.line, kClient, kServer, &req), c.code) << c.line;
  }
  JointRequest req;
  ASSERT_EQ(ParseJointRequest(Signed("READ 5 6 100* name with blanks.txt "), kClient, kServer,
                              &req),
            0);
  EXPECT_EQ(req.verb, "READ");
  EXPECT_EQ(req.fields, "5 6 100");
  EXPECT_EQ(req.name, "name with blanks.txt");
  ASSERT_EQ(ParseJointRequest("EXIT", kClient, kServer, &req), 0);
  EXPECT_EQ(req.verb, "EXIT");
}

// The DATA and DEOF lines of an upload: what a line announces, and every
// line the loop must refuse before it reads a block.
TEST(JointBlockLine, DataAndEndLines) {
  struct Case {
    std::string line;
    bool ok;
    bool end;
    size_t length;
  } cases[] = {
      {Signed("DATA 1 2 100 abcdef"), true, false, 100},
      {Signed("data 1 2 7f000 0"), true, false, 7},  // the length is decimal
      {Signed("DATA 1 2 520192 0"), true, false, 520192},
      {Signed("DEOF 1 2 5f000000 0"), true, true, 0},
      {Signed("DATA 1 2 520193 0"), false, false, 0},  // larger than a block
      {Signed("DATA 1 2 0 0"), false, false, 0},
      {Signed("DATA 1 2 -5 0"), false, false, 0},
      {Signed("DATA 1 2 100"), false, false, 0},   // no checksum field
      {Signed("DEOF 1 2 5f"), false, false, 0},    // no reserved field
      {Signed("DATAX1 2 100 0"), false, false, 0}, // no blank after the verb
      {Signed("SEND 1 2 100 0"), false, false, 0},
      {Signed("DATA 1 2 100 0", kClient + 1), false, false, 0},
      {"DATA 1 2 100 0", false, false, 0},         // unsigned
      {"DATA|", false, false, 0},
  };
  for (const Case& c : cases) {
    JointBlockLine b;
    EXPECT_EQ(ParseJointBlockLine(c.line, kClient, kServer, &b), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(b.end, c.end) << c.line;
    EXPECT_EQ(b.length, c.length) << c.line;
  }
  JointBlockLine b;
  ASSERT_TRUE(ParseJointBlockLine(Signed("DEOF a 3 5f000000 0"), kClient, kServer, &b));
  EXPECT_EQ(b.change_time, 0x5f000000);
  EXPECT_EQ(b.stream, 0xaU);
  ASSERT_TRUE(ParseJointBlockLine(Signed("DATA 1 2 9 ffffffffffffffff"), kClient, kServer, &b));
  EXPECT_EQ(b.sum, UINT64_MAX);
}

TEST(JointRequest, NameTests) {
  for (const char* bad : {"..", ".", "a/b", "a\\b", "a:b", "a*b", "a?b", "a|b", "a\"b", "a<b",
                          "a\rb", "a\nb", "..hidden", "x.."}) {
    EXPECT_FALSE(JointFileNameOk(bad)) << bad;
  }
  for (const char* bad : {"..", ".", "a/b", "a\\b", "a|b", "a\nb", ""}) {
    EXPECT_FALSE(JointFolderNameOk(bad)) << bad;
  }
  EXPECT_TRUE(JointFileNameOk("report 2024.pdf"));
  EXPECT_TRUE(JointFileNameOk(".hidden"));
  EXPECT_TRUE(JointFolderNameOk("photos"));
  EXPECT_TRUE(JointFolderNameOk(std::string(1499, 'a')));
  EXPECT_FALSE(JointFolderNameOk(std::string(1500, 'a')));
}

TEST(JointServerKey, MixingRules) {
  // Above 1000000 the slot index is subtracted, else added; IPv6 inverts;
  // small results are lifted by at least 3128.
  EXPECT_EQ(JointServerKey(0x1000000000ULL, 0, 5, false), 0x1000000000ULL - 5);
  EXPECT_EQ(JointServerKey(0x1000000000ULL, 0, 5, true), ~((0x1000000000ULL ^ 3) - 5));
  EXPECT_EQ(JointServerKey(100, 0, 5, false), 105 + 3128);
  EXPECT_EQ(JointServerKey(100, 12345, 5, false), (100u ^ 12345u) + 5);
  for (int slot = 0; slot < 64; ++slot) {
    EXPECT_GE(JointServerKey(static_cast<uint64_t>(slot), slot, slot, slot % 2 == 0), 3128u);
  }
}

}  // namespace
}  // namespace orvel::ftp
