// Tests of the crypto face: each digest kind against its published vector,
// one-shot and fed in pieces (with empty pieces and a restart), so a kind
// wired to the wrong algorithm or a context that keeps old input shows here;
// and the wipe of secrets. Random bytes are tested through their core user.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvel::platform {
namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

struct VectorCase {
  DigestKind kind;
  const char* name;
  const char* abc;  // digest of "abc" (RFC 1321, FIPS 180-4 examples)
};

constexpr VectorCase kVectors[] = {
    {DigestKind::kMd5, "md5", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::kSha256, "sha256",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::kSha512, "sha512",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

TEST(CryptoDigest, OneShotAndPiecesGiveThePublishedDigest) {
  for (const VectorCase& c : kVectors) {
    SCOPED_TRACE(c.name);
    uint8_t out[kMaxDigestBytes];
    size_t len = DigestOf(c.kind, "abc", 3, out);
    EXPECT_EQ(Hex(out, len), c.abc);

    DigestContext ctx(c.kind);
    ASSERT_TRUE(ctx.ok());
    // Input fed before a finish must not leak into the next digest.
    ASSERT_TRUE(ctx.Update("junk", 4));
    ASSERT_GT(ctx.Finish(out), 0u);
    ASSERT_TRUE(ctx.Reset());
    EXPECT_TRUE(ctx.Update("a", 1));
    EXPECT_TRUE(ctx.Update(nullptr, 0));
    EXPECT_TRUE(ctx.Update("bc", 2));
    len = ctx.Finish(out);
    EXPECT_EQ(Hex(out, len), c.abc);
  }
}

TEST(CryptoWipe, ClearsEveryByte) {
  // The password cipher relies on it to leave no plain text behind.
  uint8_t secret[37];
  for (size_t i = 0; i < sizeof(secret); ++i) secret[i] = static_cast<uint8_t>(0xA5 + i);
  SecureZero(secret, sizeof(secret));
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(secret), sizeof(secret)),
            std::string(sizeof(secret), '\0'));
}

}  // namespace
}  // namespace orvel::platform
