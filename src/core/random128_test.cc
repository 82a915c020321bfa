// Tests of the spreading generator and the secure random source.
#include "core/random128.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "core/secure_random.h"

namespace orvel {
namespace {

TEST(Random128Test, ValuesAreNonZeroDistinctAndBalanced) {
  WL_Random128 rng;
  std::set<uint64_t> seen;
  std::array<int, 64> ones{};
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    // Every third call mixes its index into the state; the rest advance it plainly.
    const uint64_t v = rng.Next(i % 3 == 0 ? static_cast<uint64_t>(i) : 0);
    ASSERT_NE(v, 0u);
    seen.insert(v);
    for (int b = 0; b < 64; ++b) ones[b] += (v >> b) & 1;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int b = 0; b < 64; ++b) {
    // Far outside chance for a fair bit (the standard deviation is 71).
    EXPECT_GT(ones[b], kCount * 45 / 100) << "bit " << b;
    EXPECT_LT(ones[b], kCount * 55 / 100) << "bit " << b;
  }
}

TEST(Random128Test, GeneratorsMadeTogetherDiffer) {
  WL_Random128 a;
  WL_Random128 b;
  // The instance counter in the seed text keeps two generators made in the same millisecond apart.
  EXPECT_NE(a.Next(), b.Next());
}

TEST(Random128Test, GetDependsOnItsInputsAndTheState) {
  WL_Random128 rng;
  const uint64_t v = rng.Get(1, 2);
  // Get reads the state without changing it, so the same inputs repeat the value.
  EXPECT_EQ(rng.Get(1, 2), v);  // Get does not advance
  EXPECT_NE(rng.Get(2, 1), v);
  EXPECT_NE(rng.Get(1, 3), v);
  rng.Next();
  EXPECT_NE(rng.Get(1, 2), v);
}

TEST(SecureRandomTest, FillsAndVaries) {
  std::array<unsigned char, 64> a{}, b{};
  ASSERT_TRUE(SecureRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(SecureRandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // An empty request with a null buffer still reports success.
  EXPECT_TRUE(SecureRandomBytes(nullptr, 0));
  EXPECT_NE(SecureRandom64(), SecureRandom64());
}

}  // namespace
}  // namespace orvel
