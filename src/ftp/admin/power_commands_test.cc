/*
 * Table test of PowrNumber and PowrRequest: empty, zero and non-numeric arguments fall back to 1
 * and hibernate, other numbers within range pass through, and numbers past int's range stop at its
 * ends.
 */
#include "ftp/admin/power_commands.h"

#include <gtest/gtest.h>

namespace orvel::ftp {
namespace {

TEST(Powr, NumberAndSuspendKind) {
  struct Case {
    const char* argument;
    int number;
    PowerRequest request;
  } cases[] = {
      {"", 1, PowerRequest::kHibernate},     {"0", 1, PowerRequest::kHibernate},
      {"x", 1, PowerRequest::kHibernate},    {"1", 1, PowerRequest::kHibernate},
      {"2", 2, PowerRequest::kSleep},        {"-3", -3, PowerRequest::kSleep},
      // Numbers beyond int: 2^32 + 1 and 2^32 must not wrap into 1 or 0.
      {"4294967297", 2147483647, PowerRequest::kSleep},
      {"4294967296", 2147483647, PowerRequest::kSleep},
      {"-4294967295", -2147483647 - 1, PowerRequest::kSleep},
      {"99999999999999999999999", 2147483647, PowerRequest::kSleep},
  };
  // Each case checks both the number and the suspend kind derived from it.
  for (const Case& c : cases) {
    EXPECT_EQ(PowrNumber(c.argument), c.number) << c.argument;
    EXPECT_EQ(PowrRequest(PowrNumber(c.argument)), c.request) << c.argument;
  }
}

}  // namespace
}  // namespace orvel::ftp
