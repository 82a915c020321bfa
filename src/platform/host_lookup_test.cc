// Tests of the host lookup: literal texts bypass the resolver and respect
// the family filter; the hosts-file name "localhost" resolves to loopback.
#include "platform/host_lookup.h"

#include <gtest/gtest.h>

namespace orvel::platform {
namespace {

TEST(HostLookupTest, LiteralAddressesAndFamilyFilter) {
  std::vector<Endpoint> out;
  ASSERT_TRUE(LookupHost("127.0.0.1", 0, &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ToText(), "127.0.0.1");
  ASSERT_TRUE(LookupHost("::1", 6, &out));
  EXPECT_EQ(out[0].family, 6);
  EXPECT_FALSE(LookupHost("::1", 4, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(LookupHost("", 0, &out));
  EXPECT_FALSE(LookupHost(std::string_view("local\0host", 10), 0, &out));
}

TEST(HostLookupTest, LocalhostIsLoopback) {
  std::vector<Endpoint> out;
  ASSERT_TRUE(LookupHost("localhost", 4, &out));
  for (const Endpoint& a : out) {
    EXPECT_EQ(a.family, 4);
    EXPECT_TRUE(a.IsLoopback()) << a.ToText();
  }
}

}  // namespace
}  // namespace orvel::platform
