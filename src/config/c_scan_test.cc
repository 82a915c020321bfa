// Tests of the C-style number scanning: the saturating "%I64d" of the
// configuration files beside the fitting form used for client numbers,
// which refuses what does not fit instead of clamping it.
#include "config/c_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvel {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CScan, Int64SaturatesWhereFittingRefuses) {
  struct Case {
    const char* text;
    bool scans;
    int64_t saturated;
    bool fits;
    int64_t fitting;
  } cases[] = {
      {"123", true, 123, true, 123},
      {"  \t-42xyz", true, -42, true, -42},
      {"+7", true, 7, true, 7},
      {"9223372036854775807", true, kMax, true, kMax},
      {"9223372036854775808", true, kMax, false, 0},
      {"99999999999999999999999", true, kMax, false, 0},
      {"-9223372036854775807", true, -kMax, true, -kMax},
      {"-9223372036854775808", true, kMin, false, 0},
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"x1", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ScanInt64(c.text, &v), c.scans) << c.text;
    if (c.scans) {
      EXPECT_EQ(v, c.saturated) << c.text;
    }
    v = 0;
    EXPECT_EQ(ScanInt64Fitting(c.text, &v), c.fits) << c.text;
    if (c.fits) {
      EXPECT_EQ(v, c.fitting) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvel
