// Tests of the password cipher: known stored texts, round trips, the text
// form, refusals and damaged inputs.
#include "config/password_cipher.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace orvel {
namespace {

// Plain texts with every kind of byte, including multi-byte UTF-8.
std::string PlainOfLength(size_t n, unsigned salt) {
  static const char kAlphabet[] = "aZ9!~ #\xC3\xA9\xE4\xB8\xAD/\\%=;\t";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kAlphabet[(i * 7 + salt) % (sizeof(kAlphabet) - 1)]);
  }
  return s;
}

bool IsLowerHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Stored SPass_Word and Mail_spassword values must decode forever, so the
// stored form is pinned by texts written down once from this cipher: a
// change made to encoding and decoding alike passes every round trip but not
// these. Block sizes 8 to 72 bytes; the default keys, and keys a settings
// file may set instead.
struct KnownAnswer {
  const char* name;
  std::string plain;
  uint64_t filler_seed;
  std::string_view key1, key2;
  std::string encoded;
};

std::vector<KnownAnswer> KnownAnswers() {
  const std::string_view k1 = kDefaultCipherKey1;
  const std::string_view k2 = kDefaultCipherKey2;
  return {
      {"one byte", "a", 1, k1, k2, "022f1f8441bbaff720f0d0a5210ae98f"},
      {"six bytes", "secret", 0x0123456789abcdefULL, k1, k2, "82da8a964701ca4313409ee4f269cc59"},
      {"seven bytes, next block size", "1234567", 42, k1, k2,
       "8cf8f8f6711547969fddc0d82d3b0cf2ddeb90343af91fab"},
      {"fourteen bytes", "mail pass 14 b", 7, k1, k2,
       "79071d082226ddc90fd298535e6d82a84efd207ceab36d38"},
      {"utf-8 and punctuation", "P\xC3\xA4ss w\xC3\xB6rd\t%=;\\/~", 0xfeedfacecafebeefULL, k1, k2,
       "c36bea99ed301f373733f7922578277f0a64a8d0bc5f3245ac563818a14d7b1a"},
      {"sixty-three bytes", "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEFG", 99,
       k1, k2,
       "1bca5f971318f1f8144c2ac42dcd7f2b1ce43213c7befa6b3d51c807be455d1f02079bb71cd7965a3b12880e"
       "9547082d5e8d357459e72a7188a80c41784679a16a8ab0d7d7b54f0ae1cbbd9c25078bbd"},
      {"keys from settings", "correct horse", 5, "k1", "k2",
       "f7e0d117b4cd941747c6ebbad1cfe5db5bd8eae0770f4220"},
  };
}

std::string UpperHex(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

TEST(PasswordCipher, KnownTextsEncodeAndDecodeAsWrittenDown) {
  for (const KnownAnswer& k : KnownAnswers()) {
    SCOPED_TRACE(k.name);
    std::string encoded;
    ASSERT_TRUE(EncodePasswordWithFillerSeed(k.plain, k.filler_seed, &encoded, k.key1, k.key2));
    EXPECT_EQ(encoded, k.encoded);
    std::string plain;
    ASSERT_TRUE(DecodePassword(k.encoded, &plain, k.key1, k.key2));
    EXPECT_EQ(plain, k.plain);
    // A hand-edited file may hold the digits in upper case.
    plain.clear();
    ASSERT_TRUE(DecodePassword(UpperHex(k.encoded), &plain, k.key1, k.key2));
    EXPECT_EQ(plain, k.plain);
  }
}

TEST(PasswordCipher, RoundTripForEveryLength) {
  for (size_t n = 1; n < kCipherMaxPlainBytes; ++n) {
    std::string plain = PlainOfLength(n, static_cast<unsigned>(n));
    std::string encoded, decoded;
    ASSERT_TRUE(EncodePassword(plain, &encoded)) << n;
    EXPECT_EQ(encoded.size(), 2 * (((n + 1) / 8) * 8 + 16)) << n;
    EXPECT_TRUE(IsLowerHex(encoded)) << n;
    ASSERT_TRUE(DecodePassword(encoded, &decoded)) << n;
    EXPECT_EQ(decoded, plain) << n;
  }
}

TEST(PasswordCipher, BlockSizes) {
  std::string e;
  ASSERT_TRUE(EncodePassword("123456", &e));
  EXPECT_EQ(e.size(), 32u);
  ASSERT_TRUE(EncodePassword("1234567", &e));
  EXPECT_EQ(e.size(), 48u);
  ASSERT_TRUE(EncodePassword(std::string(14, 'p'), &e));
  EXPECT_EQ(e.size(), 48u);
  ASSERT_TRUE(EncodePassword(std::string(127, 'p'), &e));
  EXPECT_EQ(e.size(), 288u);
}

TEST(PasswordCipher, TwoEncodingsDiffer) {
  std::string a, b, da, db;
  ASSERT_TRUE(EncodePassword("same secret", &a));
  ASSERT_TRUE(EncodePassword("same secret", &b));
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  ASSERT_TRUE(DecodePassword(a, &da));
  ASSERT_TRUE(DecodePassword(b, &db));
  EXPECT_EQ(da, db);
}

TEST(PasswordCipher, EncodeRefusesEmptyAndTooLong) {
  std::string e = "stale";
  EXPECT_FALSE(EncodePassword("", &e));
  EXPECT_EQ(e, "");
  EXPECT_FALSE(EncodePassword(std::string(128, 'x'), &e));
  EXPECT_FALSE(EncodePassword("pw", &e, "", kDefaultCipherKey2));
}

TEST(PasswordCipher, DamagedInputsFail) {
  std::string good;
  ASSERT_TRUE(EncodePassword("letmein", &good));
  std::string out = "stale";
  EXPECT_FALSE(DecodePassword(good.substr(0, good.size() - 1), &out));  // odd length
  EXPECT_EQ(out, "");
  std::string bad_digit = good;
  bad_digit[5] = 'g';
  EXPECT_FALSE(DecodePassword(bad_digit, &out));
  std::string bad_pair = good + "z1";
  EXPECT_FALSE(DecodePassword(bad_pair, &out));
  EXPECT_FALSE(DecodePassword("00112233445566", &out));  // 7 bytes
  EXPECT_FALSE(DecodePassword("", &out));
  EXPECT_FALSE(DecodePassword(std::string(4000, 'a'), &out));
}

TEST(PasswordCipher, OtherKeysDoNotGiveThePassword) {
  std::string e, d;
  ASSERT_TRUE(EncodePassword("correct horse", &e));
  DecodePassword(e, &d, "another first key text of some length........", kDefaultCipherKey2);
  EXPECT_NE(d, "correct horse");
  DecodePassword(e, &d, kDefaultCipherKey1, "another salt text!");
  EXPECT_NE(d, "correct horse");
  ASSERT_TRUE(EncodePassword("correct horse", &e, "k1", "k2"));
  ASSERT_TRUE(DecodePassword(e, &d, "k1", "k2"));
  EXPECT_EQ(d, "correct horse");
}

TEST(PasswordCipher, AnyHexOfEvenLengthDecodesWithoutHarm) {
  // Random blocks of every length must be handled (they may or may not
  // contain a terminator); nothing may read outside the block.
  for (size_t bytes = 8; bytes < 200; ++bytes) {
    std::string hex;
    for (size_t i = 0; i < bytes; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      hex.push_back(kDigits[(i * 13 + bytes) % 16]);
      hex.push_back(kDigits[(i * 5 + 3) % 16]);
    }
    std::string out;
    if (DecodePassword(hex, &out)) {
      EXPECT_LT(out.size(), bytes);
    }
  }
}

TEST(PasswordCipher, StoredPasswordKeepsTheLengthBound) {
  std::string e;
  ASSERT_TRUE(EncodePassword(std::string(64, 'p'), &e, "k1", "k2"));
  std::string out = "plain key";
  EXPECT_FALSE(DecodeStoredPassword(e, 63, "k1", "k2", &out));
  EXPECT_EQ(out, "plain key");  // untouched for the fallback
  EXPECT_TRUE(DecodeStoredPassword(e, 64, "k1", "k2", &out));
  EXPECT_EQ(out, std::string(64, 'p'));
  // Too short to be a block, damaged, or decoding to an empty text.
  out = "plain key";
  EXPECT_FALSE(DecodeStoredPassword("0011223", 64, "k1", "k2", &out));
  EXPECT_FALSE(DecodeStoredPassword(e.substr(1), 64, "k1", "k2", &out));
  EXPECT_FALSE(DecodeStoredPassword("", 64, "k1", "k2", &out));
  EXPECT_EQ(out, "plain key");
}

}  // namespace
}  // namespace orvel
