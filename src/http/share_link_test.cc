// Tests of the link text: round trips through the request-path reader,
// the refusals of that reader, the removal reader, the protect code and
// the file key.
#include "http/share_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::http {
namespace {

// Checks the link text end to end. Each key set is written with FormatLink, read back through both
// readers and compared field by field. Table-driven cases then cover what ParseLinkPath accepts
// and refuses, and which texts ParseLinkForRemoval takes. ProtectCode is pinned to known digest
// prefixes, FileKey is shown to fold case and depend on the owner, and SlotOfKey to use only the
// low 16 bits.
TEST(ShareLink, FormatAndParseRoundTrip) {
  struct Case {
    LinkKeys keys;
    std::string extension;
    std::string code;
    std::string text;
  };
  // UINT64_MAX gives 16 "f" digits, the longest number accepted. "Mkv" shows the extension keeps
  // its case through the round trip. Key 0x3e8 with no extension ends the link right after the
  // file key.
  const std::vector<Case> cases = {
      {{0x1a2b0005, 0xdeadbeef00112233, 0x42}, "mp4", "", "1a2b0005/fx_deadbeef00112233_42.mp4"},
      {{0x3e8, 0, 0}, "", "", "3e8/fx_0_0"},
      {{UINT64_MAX, UINT64_MAX, UINT64_MAX},
       "Mkv",
       "",
       "ffffffffffffffff/fx_ffffffffffffffff_ffffffffffffffff.Mkv"},
      {{0x7, 0x8, 0x9}, "txt", "0a1b2c3d4e", "7_0a1b2c3d4e/fx_8_9.txt"},
      {{0x7, 0x8, 0x9}, "", "0a1b2c3d4e", "7_0a1b2c3d4e/fx_8_9"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatLink(c.keys, c.extension, c.code);
    EXPECT_EQ(text, c.text);
    LinkRequest parsed;
    // A request path carries a leading "/", which FormatLink does not write.
    ASSERT_TRUE(ParseLinkPath("/" + text, &parsed)) << text;
    EXPECT_EQ(parsed.keys, c.keys) << text;
    EXPECT_EQ(parsed.extension, c.extension) << text;
    EXPECT_EQ(parsed.protect_code, c.code) << text;

    LinkKeys removal;
    // The removal reader takes the same text without the "/", protect code included.
    ASSERT_TRUE(ParseLinkForRemoval(text, &removal)) << text;
    EXPECT_EQ(removal, c.keys) << text;
  }
}

TEST(ShareLink, RequestPathForms) {
  struct Case {
    std::string path;
    bool ok;
    LinkKeys keys;
    std::string extension;
    std::string code;
  };
  // Hex digits and "fx_" are accepted in any case. "toolongextension" still parses, but the mime.h
  // rule leaves its extension empty. "/a/fx_b_c/x" fails on "/", which a file part may not hold.
  const std::vector<Case> cases = {
      // An encoded suffix after the extension is ignored.
      {"/a/fx_b_c.mp4%3Fdl%3D1", true, {0xa, 0xb, 0xc}, "mp4", ""},
      {"/a/fx_b_c%2Ejpg", true, {0xa, 0xb, 0xc}, "", ""},
      {"/A/FX_B_C.MP4", true, {0xa, 0xb, 0xc}, "MP4", ""},
      // A code shorter than ten characters is no code; longer ones are cut.
      {"/a_12345/fx_b_c.mp4", true, {0xa, 0xb, 0xc}, "mp4", ""},
      {"/a_0123456789xyz/fx_b_c.mp4", true, {0xa, 0xb, 0xc}, "mp4", "0123456789"},
      {"/a/fx_b_c.toolongextension", true, {0xa, 0xb, 0xc}, "", ""},
      {"/a", false, {}, "", ""},
      {"a/fx_b_c", false, {}, "", ""},
      {"//fx_b_c", false, {}, "", ""},
      {"/_a/fx_b_c", false, {}, "", ""},   // "_" first is not a code mark
      {"/xyz/fx_b_c", false, {}, "", ""},  // slot key not hexadecimal
      {"/1a.x/fx_b_c", false, {}, "", ""},
      {"/a/fy_b_c", false, {}, "", ""},
      {"/a/fx_b", false, {}, "", ""},
      {"/a/fx_b_", false, {}, "", ""},
      {"/a/fx__c", false, {}, "", ""},
      {"/a/fx_b_c_d", false, {}, "", ""},
      {"/a/fx_b_cz", false, {}, "", ""},
      {"/a/fx_b_c/x", false, {}, "", ""},
      {"/a/fx_b_c.m-p", false, {}, "", ""},
      {"/a/fx_11111111111111111_c", false, {}, "", ""},  // 17 digits
      {"/" + std::string(53, 'a') + "/fx_b_c", false, {}, "", ""},
      {"/a/fx_b_c." + std::string(193, 'x'), false, {}, "", ""},  // 200 characters
  };
  for (const Case& c : cases) {
    LinkRequest parsed;
    ASSERT_EQ(ParseLinkPath(c.path, &parsed), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.keys, c.keys) << c.path;
    EXPECT_EQ(parsed.extension, c.extension) << c.path;
    EXPECT_EQ(parsed.protect_code, c.code) << c.path;
  }
}

TEST(ShareLink, RemovalTextForms) {
  struct Case {
    std::string text;
    bool ok;
    LinkKeys keys;
  };
  // "1a/fx_2" lacks a second "_" for the file key. "zz" and the empty text have no slot key at the
  // start.
  const std::vector<Case> cases = {
      {"1a_2_3", true, {0x1a, 0x2, 0x3}},
      {"1a/fx_2_3.mp4", true, {0x1a, 0x2, 0x3}},
      // The protect code must not be taken for the link key.
      {"1a_0123456789/fx_2_3.mp4", true, {0x1a, 0x2, 0x3}},
      {"1a/fx_2", false, {}},
      {"zz/fx_2_3", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    LinkKeys keys;
    ASSERT_EQ(ParseLinkForRemoval(c.text, &keys), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(keys, c.keys) << c.text;
    }
  }
}

TEST(ShareLink, ProtectCodeIsTheDigestPrefix) {
  // sha256("abc123_K3y-of-login_fe01") begins 2c52a0319e.
  EXPECT_EQ(ProtectCode(0xabc123, "K3y-of-login", 0xfe01), "2c52a0319e");
  EXPECT_EQ(ProtectCode(0, "x", 0), "2514f725a2");
  // Changing only the login key must change the code, so a code is bound to one session.
  EXPECT_NE(ProtectCode(0xabc123, "other", 0xfe01), ProtectCode(0xabc123, "K3y-of-login", 0xfe01));
}

TEST(ShareLink, FileKeyFoldsCaseAndTakesTheOwner) {
  // Equal because letters are folded before hashing.
  EXPECT_EQ(FileKey("/srv/Movie.MKV", 5), FileKey("/srv/movie.mkv", 5));
  EXPECT_NE(FileKey("/srv/movie.mkv", 5), FileKey("/srv/movie.mkv", 6));
  EXPECT_NE(FileKey("/srv/movie.mkv", 5), FileKey("/srv/movie.mkw", 5));
}

TEST(ShareLink, SlotComesFromTheLowBits) {
  // The high bits are masked away, leaving 7, and 7 % 1000 is 7.
  EXPECT_EQ(SlotOfKey(0xabcd0000'00000000 | 7), 7);
  // 19007 fits in 16 bits, and 19007 % 1000 is 7.
  EXPECT_EQ(SlotOfKey(7 + 1000 * 19), 7);
  // The mask drops 0x10000, leaving 271, which is below the modulus.
  EXPECT_EQ(SlotOfKey(0x1'0000 + 271), 271);
}

}  // namespace
}  // namespace orvel::http
