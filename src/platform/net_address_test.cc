// Tests for the address value type: parsing and text forms, and the address
// tests the servers make on client addresses.
#include "platform/net_address.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::platform {
namespace {

// One table row: the input text, whether it should parse, the expected family and the expected
// ToText().
struct ParseCase {
  const char* text;
  bool ok;
  int family;
  const char* canonical;  // ToText() of the parsed address
};

class ParseIpTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIpTest, ParsesAndFormats) {
  const ParseCase& c = GetParam();
  // A nonzero port makes both checks visible: success must reset it to 0, and failure must leave
  // it at 77.
  NetAddress a = NetAddress::FromIpv4(0x01020304, 77);  // must stay untouched on failure
  NetAddress before = a;
  EXPECT_EQ(ParseIp(c.text, &a), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(a.family, c.family);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.ToText(), c.canonical);
    // The canonical text reads back to the same address.
    NetAddress again;
    // Parsing ToText() again must give an equal address.
    ASSERT_TRUE(ParseIp(a.ToText(), &again));
    EXPECT_EQ(again, a);
  } else {
    EXPECT_EQ(a, before);
  }
}

// IPv6 output is lowercased with one zero run compressed. In "2001:db8:0:0:1:0:0:1" both runs are
// two groups long and the first is shortened. Refused forms include spaces, out-of-range or signed
// parts, three or five parts, names, brackets, zones, two "::" and overlong groups.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseIpTest,
    testing::Values(
        ParseCase{"127.0.0.1", true, 4, "127.0.0.1"}, ParseCase{"0.0.0.0", true, 4, "0.0.0.0"},
        ParseCase{"255.255.255.255", true, 4, "255.255.255.255"},
        ParseCase{"192.168.1.20", true, 4, "192.168.1.20"}, ParseCase{"::1", true, 6, "::1"},
        ParseCase{"::", true, 6, "::"}, ParseCase{"FE80:0:0:0:0:0:0:1", true, 6, "fe80::1"},
        ParseCase{"2001:db8:0:0:1:0:0:1", true, 6, "2001:db8::1:0:0:1"},
        ParseCase{"::ffff:10.1.2.3", true, 6, "::ffff:10.1.2.3"}, ParseCase{"", false, 0, ""},
        ParseCase{"256.1.1.1", false, 0, ""}, ParseCase{"1.2.3", false, 0, ""},
        ParseCase{"1.2.3.4.5", false, 0, ""}, ParseCase{"1.2.3.4 ", false, 0, ""},
        ParseCase{" 1.2.3.4", false, 0, ""}, ParseCase{"1.2.3.-4", false, 0, ""},
        ParseCase{"localhost", false, 0, ""}, ParseCase{"1:2:3:4:5:6:7:8:9", false, 0, ""},
        ParseCase{"[::1]", false, 0, ""}, ParseCase{"fe80::1%eth0", false, 0, ""},
        ParseCase{"1::2::3", false, 0, ""}, ParseCase{"12345::", false, 0, ""},
        ParseCase{"0000:0000:0000:0000:0000:0000:0000:0000:0000", false, 0, ""}));

TEST(ParseIp, RefusesEmbeddedZeroAndOverlongText) {
  NetAddress a;
  // The zero byte sits at index 7 inside the twelve-byte view.
  EXPECT_FALSE(ParseIp(std::string_view("1.2.3.4\0junk", 12), &a));
  // 200 characters are longer than the INET6_ADDRSTRLEN buffer, so the text is refused before
  // inet_pton.
  EXPECT_FALSE(ParseIp(std::string(200, '1'), &a));
  // A valid address followed by trailing bytes beyond the view is accepted
  // only for the viewed part.
  std::string_view head("10.0.0.1XYZ", 8);
  ASSERT_TRUE(ParseIp(head, &a));
  EXPECT_EQ(a.ToText(), "10.0.0.1");
}

TEST(NetAddress, Ipv4HostOrderRoundTrip) {
  NetAddress a = NetAddress::FromIpv4(0xC0A80114, 21);
  EXPECT_EQ(a.bytes[0], 192);
  EXPECT_EQ(a.bytes[3], 20);
  EXPECT_EQ(a.Ipv4HostOrder(), 0xC0A80114u);
  EXPECT_EQ(a.ToText(), "192.168.1.20");
  EXPECT_EQ(a.ToTextWithPort(), "192.168.1.20:21");
  EXPECT_EQ(NetAddress::Loopback(6, 8080).ToTextWithPort(), "[::1]:8080");
  // An IPv6 address has no IPv4 value, so it gives 0.
  EXPECT_EQ(NetAddress::Loopback(6).Ipv4HostOrder(), 0u);
}

TEST(NetAddress, Classification) {
  struct Case {
    const char* text;
    bool loopback, any, mapped;
  };
  // "::2" is not loopback and "::fffe:..." is not mapped, since byte 11 differs. A mapped 127.x
  // address is loopback through its byte 12.
  const Case cases[] = {
      {"127.0.0.1", true, false, false},
      {"127.255.0.9", true, false, false},
      {"128.0.0.1", false, false, false},
      {"0.0.0.0", false, true, false},
      {"::1", true, false, false},
      {"::", false, true, false},
      {"::2", false, false, false},
      {"::ffff:127.0.0.1", true, false, true},
      {"::ffff:8.8.8.8", false, false, true},
      {"::fffe:8.8.8.8", false, false, false},
      {"fe80::1", false, false, false},
  };
  for (const Case& c : cases) {
    NetAddress a;
    ASSERT_TRUE(ParseIp(c.text, &a)) << c.text;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.IsAny(), c.any) << c.text;
    EXPECT_EQ(a.IsIpv4Mapped(), c.mapped) << c.text;
  }
}

TEST(NetAddress, UnmappedGivesPlainIpv4WithPort) {
  NetAddress a;
  ASSERT_TRUE(ParseIp("::ffff:10.1.2.3", &a));
  a.port = 2121;
  NetAddress v4 = a.Unmapped();
  EXPECT_EQ(v4.family, 4);
  EXPECT_EQ(v4.ToText(), "10.1.2.3");
  // Unmapping keeps the port.
  EXPECT_EQ(v4.port, 2121);
  NetAddress plain;
  ASSERT_TRUE(ParseIp("2001:db8::1", &plain));
  // An address that is not mapped comes back equal to itself.
  EXPECT_EQ(plain.Unmapped(), plain);
}

TEST(NetAddress, SameHostIgnoresPortAndScopeButNotFamily) {
  NetAddress a, b;
  ASSERT_TRUE(ParseIp("fe80::1", &a));
  b = a;
  b.port = 99;
  b.scope_id = 3;
  EXPECT_TRUE(a.SameHost(b));
  EXPECT_NE(a, b);  // the port differs
  b.port = a.port;
  EXPECT_EQ(a, b);
  // 10.1.2.3 and ::ffff:10.1.2.3 are different hosts to the server: the
  // families stay apart.
  NetAddress v4, mapped;
  ASSERT_TRUE(ParseIp("10.1.2.3", &v4));
  ASSERT_TRUE(ParseIp("::ffff:10.1.2.3", &mapped));
  EXPECT_FALSE(v4.SameHost(mapped));
  // Only the four IPv4 bytes count for IPv4, even if stray bytes follow.
  NetAddress dirty = v4;
  // Byte 10 lies beyond the four bytes an IPv4 comparison reads.
  dirty.bytes[10] = 0xAA;
  EXPECT_TRUE(dirty.SameHost(v4));
  NetAddress other;
  ASSERT_TRUE(ParseIp("10.1.2.4", &other));
  EXPECT_FALSE(other.SameHost(v4));
}

}  // namespace
}  // namespace orvel::platform
