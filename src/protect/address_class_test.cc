// Address classes at the edges of every range.
#include "protect/address_class.h"

#include "gtest/gtest.h"

namespace orvel {
namespace {

TEST(AddressClassTest, Ipv4Ranges) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"10.0.0.1", -1},        {"10.255.255.255", -1}, {"172.16.0.1", -2},
      {"172.31.255.255", -2},  {"172.32.0.1", 2},      {"172.15.255.255", 2},
      {"192.168.1.1", -3},     {"192.169.0.1", 3},     {"127.0.0.1", 0},
      {"0.1.2.3", 10},         {"255.255.255.255", 10}, {"1.0.0.0", 1},
      {"126.255.255.255", 1},  {"128.0.0.0", 2},       {"191.255.255.255", 2},
      {"192.0.0.0", 3},        {"223.255.255.255", 3}, {"224.0.0.1", 4},
      {"239.255.255.255", 4},  {"240.0.0.0", 5},       {"254.255.255.255", 5},
      {"198.51.100.7", 3},
  };
  for (const Case& c : cases) {
    platform::Endpoint a;
    // ASSERT stops on text that does not parse, so a typo is not reported as a wrong class.
    ASSERT_TRUE(platform::ParseIp(c.text, &a)) << c.text;
    EXPECT_EQ(AddressClass(a), c.want) << c.text;
  }
}

// febf and feff are the last of fe80::/10 and fec0::/10; fe00 and fd00 lie outside both and are
// class 1.
TEST(AddressClassTest, Ipv6Ranges) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"::1", 0},          {"2001:db8::1", 1}, {"fe80::1", -1}, {"febf::1", -1},
      {"fec0::1", -2},     {"feff::1", -2},    {"fe00::1", 1},  {"fd00::1", 1},
      {"::", 1},           {"::ffff:192.168.1.2", -3},
  };
  for (const Case& c : cases) {
    platform::Endpoint a;
    ASSERT_TRUE(platform::ParseIp(c.text, &a)) << c.text;
    EXPECT_EQ(AddressClass(a), c.want) << c.text;
  }
}

}  // namespace
}  // namespace orvel
