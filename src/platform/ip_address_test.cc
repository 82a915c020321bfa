// Tests for the address and endpoint value types: text <-> address in both
// families, the byte order kept, host-order values for range comparisons,
// and the address tests the servers make on client addresses.
#include "platform/ip_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/endpoint.h"

namespace orvel::platform {
namespace {

struct ParseCase {
  const char* text;
  bool ok;
  int family;
  const char* canonical;  // ToText() of the parsed address
};

class ParseIpTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIpTest, ParsesAndFormats) {
  const ParseCase& c = GetParam();
  Endpoint a = Endpoint::FromIpv4(0x01020304, 77);  // must stay untouched on failure
  Endpoint before = a;
  EXPECT_EQ(ParseIp(c.text, &a), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(a.family, c.family);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.ToText(), c.canonical);
    // The canonical text reads back to the same address.
    Endpoint again;
    ASSERT_TRUE(ParseIp(a.ToText(), &again));
    EXPECT_EQ(again, a);
    // The address alone reads the same.
    IpAddress plain;
    ASSERT_TRUE(ParseIp(c.text, &plain));
    EXPECT_EQ(plain, a.address());
  } else {
    EXPECT_EQ(a, before);
    IpAddress plain = IpAddress::FromIpv4(7);
    EXPECT_FALSE(ParseIp(c.text, &plain));
    EXPECT_EQ(plain, IpAddress::FromIpv4(7)) << "changed on failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIpTest,
    testing::Values(
        ParseCase{"127.0.0.1", true, 4, "127.0.0.1"}, ParseCase{"0.0.0.0", true, 4, "0.0.0.0"},
        ParseCase{"255.255.255.255", true, 4, "255.255.255.255"},
        ParseCase{"192.168.1.20", true, 4, "192.168.1.20"}, ParseCase{"::1", true, 6, "::1"},
        ParseCase{"::", true, 6, "::"}, ParseCase{"FE80:0:0:0:0:0:0:1", true, 6, "fe80::1"},
        ParseCase{"2001:db8:0:0:1:0:0:1", true, 6, "2001:db8::1:0:0:1"},
        ParseCase{"2001:DB8:0:0:0:0:0:1", true, 6, "2001:db8::1"},
        ParseCase{"fe80:0:0:0:1:0:0:1", true, 6, "fe80::1:0:0:1"},  // first of two zero runs
        ParseCase{"1:0:0:1:0:0:0:1", true, 6, "1:0:0:1::1"},        // the longer run
        ParseCase{"1:0:1:0:1:0:1:0", true, 6, "1:0:1:0:1:0:1:0"},   // single zeros stay
        ParseCase{"::ffff:10.1.2.3", true, 6, "::ffff:10.1.2.3"},
        ParseCase{"::ffff:1.2.3.4", true, 6, "::ffff:1.2.3.4"},
        ParseCase{"0:0:0:0:0:ffff:0102:0304", true, 6, "::ffff:1.2.3.4"},
        ParseCase{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, 6,
                  "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        ParseCase{"", false, 0, ""}, ParseCase{"256.1.1.1", false, 0, ""},
        ParseCase{"1.2.3", false, 0, ""}, ParseCase{"1.2.3.4.5", false, 0, ""},
        ParseCase{"1.2.3.4 ", false, 0, ""}, ParseCase{" 1.2.3.4", false, 0, ""},
        ParseCase{"1.2.3.-4", false, 0, ""}, ParseCase{"localhost", false, 0, ""},
        ParseCase{"1:2:3:4:5:6:7:8:9", false, 0, ""}, ParseCase{"[::1]", false, 0, ""},
        ParseCase{"fe80::1%eth0", false, 0, ""}, ParseCase{"1::2::3", false, 0, ""},
        ParseCase{"12345::", false, 0, ""}, ParseCase{"gggg::", false, 0, ""},
        ParseCase{"0000:0000:0000:0000:0000:0000:0000:0000:0000", false, 0, ""}));

TEST(ParseIp, RefusesEmbeddedZeroAndOverlongText) {
  Endpoint a;
  EXPECT_FALSE(ParseIp(std::string_view("1.2.3.4\0junk", 12), &a));
  EXPECT_FALSE(ParseIp(std::string(200, '1'), &a));
  // A valid address followed by trailing bytes beyond the view is accepted
  // only for the viewed part.
  std::string_view head("10.0.0.1XYZ", 8);
  ASSERT_TRUE(ParseIp(head, &a));
  EXPECT_EQ(a.ToText(), "10.0.0.1");
}

// The bytes are kept in network order in both families; the host-order
// value of an IPv4 address is what range checks compare.
TEST(IpAddress, BytesInNetworkOrderAndHostOrderValues) {
  struct Case {
    const char* text;
    int family;
    uint8_t bytes[16];
    uint32_t host_order;  // Ipv4HostOrder(); 0 for IPv6
  };
  const Case cases[] = {
      {"0.0.0.0", 4, {0, 0, 0, 0}, 0u},
      {"255.255.255.255", 4, {255, 255, 255, 255}, 0xFFFFFFFFu},
      {"1.2.3.4", 4, {1, 2, 3, 4}, 0x01020304u},
      {"192.0.2.1", 4, {192, 0, 2, 1}, 0xC0000201u},
      {"::", 6, {}, 0u},
      {"::1", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0u},
      {"::ffff:1.2.3.4", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, 0u},
      {"2001:db8::1", 6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0u},
  };
  for (const Case& c : cases) {
    IpAddress a;
    ASSERT_TRUE(ParseIp(c.text, &a)) << c.text;
    EXPECT_EQ(a.family, c.family) << c.text;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.bytes[i], c.bytes[i]) << c.text << " byte " << i;
    EXPECT_EQ(a.Ipv4HostOrder(), c.host_order) << c.text;
    Ipv6Bytes sixteen{};
    std::copy(std::begin(c.bytes), std::end(c.bytes), sixteen.begin());
    EXPECT_EQ(a.Bytes16(), sixteen) << c.text;
    // Back from the values the other way.
    const IpAddress back =
        c.family == 4 ? IpAddress::FromIpv4(c.host_order) : IpAddress::FromIpv6(sixteen);
    EXPECT_EQ(back, a) << c.text;
    EXPECT_EQ(back.ToText(), a.ToText()) << c.text;
  }
}

// Range checks compare host-order values: the order must follow the dotted
// text across every byte boundary, which a byte-swapped value would break.
TEST(IpAddress, HostOrderValuesFollowTheDottedOrder) {
  const char* ascending[] = {"0.0.0.0",        "0.0.0.255",   "0.0.1.0",         "0.255.255.255",
                             "1.0.0.0",        "10.0.0.0",    "10.255.255.255",  "172.16.0.0",
                             "172.31.255.255", "192.168.0.0", "255.255.255.254", "255.255.255.255"};
  uint32_t last = 0;
  for (size_t i = 0; i < std::size(ascending); ++i) {
    IpAddress a;
    ASSERT_TRUE(ParseIp(ascending[i], &a)) << ascending[i];
    if (i > 0) {
      EXPECT_GT(a.Ipv4HostOrder(), last) << ascending[i];
    }
    last = a.Ipv4HostOrder();
  }
}

TEST(Endpoint, Ipv4HostOrderRoundTrip) {
  Endpoint a = Endpoint::FromIpv4(0xC0A80114, 21);
  EXPECT_EQ(a.bytes[0], 192);
  EXPECT_EQ(a.bytes[3], 20);
  EXPECT_EQ(a.Ipv4HostOrder(), 0xC0A80114u);
  EXPECT_EQ(a.ToText(), "192.168.1.20");
  EXPECT_EQ(a.ToTextWithPort(), "192.168.1.20:21");
  EXPECT_EQ(Endpoint::Loopback(6, 8080).ToTextWithPort(), "[::1]:8080");
  EXPECT_EQ(Endpoint::Any(6, 21).ToTextWithPort(), "[::]:21");
  EXPECT_EQ(Endpoint::Any(4, 0).ToTextWithPort(), "0.0.0.0:0");
  EXPECT_EQ(Endpoint::Loopback(6).Ipv4HostOrder(), 0u);
}

TEST(IpAddress, Classification) {
  struct Case {
    const char* text;
    bool loopback, any, mapped;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false},
      {"127.255.0.9", true, false, false},
      {"128.0.0.1", false, false, false},
      {"0.0.0.0", false, true, false},
      {"255.255.255.255", false, false, false},
      {"::1", true, false, false},
      {"::", false, true, false},
      {"::2", false, false, false},
      {"::ffff:127.0.0.1", true, false, true},
      {"::ffff:8.8.8.8", false, false, true},
      {"::ffff:1.2.3.4", false, false, true},
      {"::fffe:8.8.8.8", false, false, false},
      {"fe80::1", false, false, false},
  };
  for (const Case& c : cases) {
    IpAddress a;
    ASSERT_TRUE(ParseIp(c.text, &a)) << c.text;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.IsAny(), c.any) << c.text;
    EXPECT_EQ(a.IsIpv4Mapped(), c.mapped) << c.text;
  }
}

TEST(Endpoint, UnmappedGivesPlainIpv4WithPort) {
  Endpoint a;
  ASSERT_TRUE(ParseIp("::ffff:10.1.2.3", &a));
  a.port = 2121;
  Endpoint v4 = a.Unmapped();
  EXPECT_EQ(v4.family, 4);
  EXPECT_EQ(v4.ToText(), "10.1.2.3");
  EXPECT_EQ(v4.port, 2121);
  EXPECT_EQ(a.address().Unmapped(), IpAddress::FromIpv4(0x0A010203));
  Endpoint plain;
  ASSERT_TRUE(ParseIp("2001:db8::1", &plain));
  EXPECT_EQ(plain.Unmapped(), plain);
}

TEST(Endpoint, SameHostIgnoresPortAndScopeButNotFamily) {
  Endpoint a, b;
  ASSERT_TRUE(ParseIp("fe80::1", &a));
  b = a;
  b.port = 99;
  b.scope_id = 3;
  EXPECT_TRUE(a.SameHost(b));
  EXPECT_EQ(a.address(), b.address());
  EXPECT_NE(a, b);  // the port differs
  b.port = a.port;
  EXPECT_EQ(a, b);
  // 10.1.2.3 and ::ffff:10.1.2.3 are different hosts to the server: the
  // families stay apart.
  Endpoint v4, mapped;
  ASSERT_TRUE(ParseIp("10.1.2.3", &v4));
  ASSERT_TRUE(ParseIp("::ffff:10.1.2.3", &mapped));
  EXPECT_FALSE(v4.SameHost(mapped));
  EXPECT_NE(v4.address(), mapped.address());
  // Only the four IPv4 bytes count for IPv4, even if stray bytes follow.
  Endpoint dirty = v4;
  dirty.bytes[10] = 0xAA;
  EXPECT_TRUE(dirty.SameHost(v4));
  EXPECT_EQ(dirty.Bytes16(), v4.Bytes16());
  Endpoint other;
  ASSERT_TRUE(ParseIp("10.1.2.4", &other));
  EXPECT_FALSE(other.SameHost(v4));
}

}  // namespace
}  // namespace orvel::platform
