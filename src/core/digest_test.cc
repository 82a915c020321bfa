// Tests of the digests and Base64 against the published vectors.
#include "core/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

// Empty input is included for MD5 and SHA-256, so a digest of nothing must still come back as full
// hex and not as the empty text that marks failure.
TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha512Hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(DigestTest, RawMd5MatchesItsHex) {
  Md5Digest raw = Md5("abc");
  EXPECT_EQ(HexLower(raw.data(), raw.size()), Md5Hex("abc"));
  EXPECT_EQ(raw[0], 0x90);
  EXPECT_EQ(raw[15], 0x72);
  // The same bytes give the same raw digest on two calls, so no state carries over between
  // one-shot calls.
  EXPECT_EQ(Md5(std::string("a\0b", 3)), Md5(std::string("a\0b", 3)));
  EXPECT_NE(Md5(std::string("a\0b", 3)), Md5("a"));  // bytes after a zero count
}

TEST(DigestTest, HasherInPiecesEqualsOneShotAndRestarts) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7));
  struct Case {
    Hasher::Kind kind;
    std::string (*one_shot)(std::string_view);
  } cases[] = {{Hasher::Kind::kMd5, Md5Hex},
               {Hasher::Kind::kSha256, Sha256Hex},
               {Hasher::Kind::kSha512, Sha512Hex}};
  for (const Case& c : cases) {
    Hasher h(c.kind);
    ASSERT_TRUE(h.ok());
    // Pieces of 4099 bytes match no digest block size, so pieces end mid-block and the last piece
    // is short.
    for (size_t pos = 0; pos < data.size(); pos += 4099) h.Update(data.substr(pos, 4099));
    EXPECT_EQ(h.FinishHex(), c.one_shot(data));
    // After FinishHex the same hasher takes a new message and must have forgotten the earlier
    // 100000 bytes.
    h.Update("abc");
    EXPECT_EQ(h.FinishHex(), c.one_shot("abc"));
  }
}

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(WL_Base64::Encode(c.plain), c.encoded) << c.plain;
    // The output starts filled, so a decode that left old content behind would fail the
    // comparison.
    std::string out = "junk";
    EXPECT_TRUE(WL_Base64::Decode(c.encoded, &out)) << c.encoded;
    EXPECT_EQ(out, c.plain) << c.encoded;
  }
  // The mail login prompts.
  EXPECT_EQ(Base64Encode("Username:"), "VXNlcm5hbWU6");
  std::string out;
  EXPECT_TRUE(Base64Decode("UGFzc3dvcmQ6", &out));
  EXPECT_EQ(out, "Password:");
}

TEST(Base64Test, DecodeRefusesMalformedText) {
  struct Case {
    const char* text;
    bool ok;
    const char* plain;
  } cases[] = {
      {"Zg", true, "f"},    {"Zm8", true, "fo"},     {"Zg=", false, ""},      {"Z", false, ""},
      {"Zm9vY", false, ""}, {"Zm9v!A==", false, ""}, {"Zg==Zg==", false, ""}, {"=Zg=", false, ""},
      {"Zg===", false, ""}, {"Zm 9v", false, ""},    {"Zm9v\r\n", false, ""}, {"Zm-_", false, ""},
  };
  // Each refused case must also leave the output empty, not "junk"; "Zg" and "Zm8" show unpadded
  // text accepted, while "Zg==Zg==" and "=Zg=" show padding away from the end refused.
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(WL_Base64::Decode(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.plain) << c.text;
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 254, 255 and 256 leave 2, 0 and 1 bytes past the last full group, so the round trip
  // covers one pad, none and two.
  for (size_t len : {size_t{254}, size_t{255}, size_t{256}}) {
    std::string out;
    ASSERT_TRUE(WL_Base64::Decode(WL_Base64::Encode(all.substr(0, len)), &out));
    EXPECT_EQ(out, all.substr(0, len));
  }
}

}  // namespace
}  // namespace orvel
