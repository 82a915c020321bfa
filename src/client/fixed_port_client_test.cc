// The client's reading of the fixed data port's grant and confirmation.
#include "client/fixed_port_client.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Each grant line is "222", then port, slot and token in hex, e.g. "7e4" read as port 2020. The
// cases show that slot 40 hex (64) is refused, that port 0 and 10000 hex (65536) are refused, that
// there must be exactly three fields, and that the trailing "\r\n" may be absent.
TEST(FixedPortGrant, ReadsTheServersGrant) {
  struct Case {
    const char* line;
    bool ok;
    uint16_t port;
    uint32_t slot;
    uint64_t token;
  };
  const Case cases[] = {
      {"222 7e4 0 1a2b3c4d5e6f\r\n", true, 2020, 0, 0x1a2b3c4d5e6full},
      {"222 ffff 3f ffffffffffffffff", true, 65535, 63, ~0ull},
      {"222 7e4 40 1\r\n", false, 0, 0, 0},   // no slot 64
      {"222 0 1 1\r\n", false, 0, 0, 0},      // no port 0
      {"222 10000 1 1\r\n", false, 0, 0, 0},  // port too large
      {"222 7e4 1\r\n", false, 0, 0, 0},      // a field missing
      {"222 7e4 1 2 3\r\n", false, 0, 0, 0},  // one too many
      {"222 7e4 1 xyz\r\n", false, 0, 0, 0},
      {"500 conn command failed\r\n", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FixedPortGrant g;
    EXPECT_EQ(ParseFixedPortGrant(c.line, &g), c.ok) << c.line;
    // Fields are compared only for accepted lines; after a refused line the contents of g are not
    // checked.
    if (c.ok) {
      EXPECT_EQ(g.port, c.port) << c.line;
      EXPECT_EQ(g.slot, c.slot) << c.line;
      EXPECT_EQ(g.token, c.token) << c.line;
    }
  }
}

// The value 0x1234abcd matches "abcd", so only the low 16 bits are compared, written as four hex
// digits. With the protected flag set, a 200 answer fails where 234 passes.
TEST(FixedPortGrant, ConfirmationCarriesTheLowBitsOfTheValue) {
  EXPECT_TRUE(FixedPortAnswerMatches("200 abcd\r\n", 0x1234abcd, false));
  EXPECT_TRUE(FixedPortAnswerMatches("234 0007\r\n", 0x7, true));
  EXPECT_FALSE(FixedPortAnswerMatches("200 0007\r\n", 0x7, true));  // protected wants 234
  EXPECT_FALSE(FixedPortAnswerMatches("200 0008\r\n", 0x7, false));
  EXPECT_FALSE(FixedPortAnswerMatches("200 00", 0x0, false));       // cut short
  EXPECT_FALSE(FixedPortAnswerMatches("", 0x0, false));
}

TEST(FixedPortGrant, IdentificationLineIsFortyThreeBytes) {
  const std::string key = FixedPortSessionKey(0x1234abcd, 0x11);
  EXPECT_EQ(key.size(), 32u);
  // The line is eight hex digits of the slot (0x3f gives "0000003f"), a space, the 32-byte key and
  // "\r\n": 8 + 1 + 32 + 2 = 43 bytes.
  const std::string line = FixedPortIdentLine(0x3f, key);
  EXPECT_EQ(line, "0000003f " + key + "\r\n");
  EXPECT_EQ(line.size(), 43u);
}

}  // namespace
}  // namespace orvel
