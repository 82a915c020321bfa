// Tests of the address keys and their texts.
#include "protect/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(IpAddressTest, Ipv4KeyHoldsTheHostOrderAddress) {
  const IpAddress a = IpAddress::FromIpv4(0xC0000201);
  EXPECT_TRUE(a.is_ipv4());
  EXPECT_EQ(a.ipv4(), 0xC0000201u);
  EXPECT_EQ(FormatIpAddress(a), "192.0.2.1");
  for (size_t i = 4; i < 16; ++i) EXPECT_EQ(a.key[i], 0) << i;
  EXPECT_EQ(FormatIpv4(0), "0.0.0.0");
  EXPECT_EQ(FormatIpv4(0xFFFFFFFF), "255.255.255.255");
}

TEST(IpAddressTest, FromSocketAddressDropsThePort) {
  // The port 2121 is dropped, so the result equals the bare address key.
  const IpAddress v4 = IpAddress::FromNet(platform::NetAddress::FromIpv4(0x7f000001, 2121));
  EXPECT_EQ(v4, IpAddress::FromIpv4(0x7f000001));
  const IpAddress v6 = IpAddress::FromNet(platform::NetAddress::Loopback(6, 2121));
  EXPECT_TRUE(v6.is_ipv6);
  EXPECT_EQ(FormatIpAddress(v6), "::1");
}

// Upper-case hex comes out in lower case with leading zeros dropped, and only a run of two or more
// zero groups becomes "::".
TEST(IpAddressTest, Ipv6TextRoundTripsInStandardForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"fe80:0:0:0:1:0:0:1", "fe80::1:0:0:1"},  // first of two equal zero runs
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},        // the longer run
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},   // single zeros stay
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:db8:aa:bb:cc:dd:ee:ff", "2001:db8:aa:bb:cc:dd:ee:ff"},
  };
  for (const auto& c : cases) {
    IpAddress a;
    ASSERT_TRUE(ParseIpAddress(c.in, &a)) << c.in;
    EXPECT_TRUE(a.is_ipv6);
    EXPECT_EQ(FormatIpAddress(a), c.out) << c.in;
  }
  IpAddress a;
  ASSERT_TRUE(ParseIpAddress("2001:db8::1", &a));
  // The IPv6 key keeps network order: 2001:db8::1 starts 0x20 0x01 and ends 0x01.
  EXPECT_EQ(a.key[0], 0x20);
  EXPECT_EQ(a.key[1], 0x01);
  EXPECT_EQ(a.key[15], 0x01);
}

TEST(IpAddressTest, RejectsMalformedTexts) {
  // A valid address followed by a NUL byte must be rejected, as must 100 digits.
  const std::string with_zero("1.2.3.4\0", 8);
  const std::string too_long(100, '1');
  for (std::string_view text :
       {std::string_view(""), std::string_view("1.2.3"), std::string_view("256.1.1.1"),
        std::string_view("1.2.3.4.5"), std::string_view("2001:db8::1::2"),
        std::string_view("gggg::"), std::string_view(with_zero), std::string_view(too_long)}) {
    // Starting from a known key shows whether a failed parse wrote to `out`.
    IpAddress a = IpAddress::FromIpv4(7);
    EXPECT_FALSE(ParseIpAddress(text, &a)) << text;
    EXPECT_EQ(a, IpAddress::FromIpv4(7)) << "changed on failure";
  }
}

}  // namespace
}  // namespace orvel
