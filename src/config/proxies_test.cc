// Tests of the proxy links: the load rules and the replies of XLST, XGET
// and XSET.
#include "config/proxies.h"

#include <fstream>
#include <string>

#include "config/accounts.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

// Each test gets a fresh temporary folder, file, table and session.
class ProxiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::string path = dir_.path() + "myproxy.ini";
    // The first section uses CRLF line ends and the rest use LF, so the load is checked with both.
    // Sections 0 to 6 each exercise one rule: two marks in one URL, level 5, a remote link with a
    // pass, remote without URL, no alias, switched off, and no URL.
    std::ofstream(path, std::ios::binary)
        << "[ProxyLink_0]\r\nActive_Status=1\r\nAlias_Name=Router\r\n"
           "Proxy_Url=http://?ip?:8080/?ip?\r\n"
           "[ProxyLink_1]\nActive_Status=1\nAlias_Name=Camera\nDownload_Level=5\n"
           "Proxy_Url=rtsp://?ip?/cam\n"
           "[ProxyLink_2]\nActive_Status=1\nAlias_Name=Remote\nRemote_Mode=1\nNum_Pass=777\n"
           "Proxy_Url=https://?ip?/\n"
           "[ProxyLink_3]\nActive_Status=1\nRemote_Mode=1\nAlias_Name=NoUrl\n"
           "[ProxyLink_4]\nActive_Status=1\nProxy_Url=x\n"
           "[ProxyLink_5]\nActive_Status=0\nAlias_Name=Off\nProxy_Url=x\n"
           "[ProxyLink_6]\nActive_Status=1\nAlias_Name=Bare\n";
    // Sections 7 to 19 are absent, so those links stay inactive.
    LoadProxies(path, &table_);
    session_.logged_in = true;
    session_.proxy_enable = true;
    session_.access_level = 1;
    // A guest account, so XSET is refused until a test switches the kind.
    session_.account_kind = kAccountGuest;
    // The server address is what the local links show in XGET. The client address is what an XSET
    // without an address registers.
    session_.server_address = platform::IpAddress::FromIpv4(0xC000020A);
    session_.client_address = platform::IpAddress::FromIpv4(0xC6336407);
  }

  testing::TempDir dir_;
  ProxyTable table_;
  ProxySession session_;
};

TEST_F(ProxiesTest, LoadRules) {
  EXPECT_TRUE(table_[0].active);
  EXPECT_EQ(table_[0].alias, "Router");
  EXPECT_TRUE(table_[2].remote_mode);
  EXPECT_EQ(table_[2].pass, 777u);
  // A remote link starts without an address, since the file never gives one.
  EXPECT_FALSE(table_[2].address.has_value());
  EXPECT_FALSE(table_[3].active);  // remote mode without URL
  EXPECT_FALSE(table_[4].active);  // no alias
  EXPECT_FALSE(table_[5].active);
  EXPECT_EQ(table_[5].alias, "");  // the other keys are read only when active
  EXPECT_TRUE(table_[6].active);

  ProxyTable missing;
  // Set beforehand so that the test proves LoadProxies clears a table even when the file is
  // missing.
  missing[0].active = true;
  LoadProxies(dir_.path() + "none.ini", &missing);
  for (const ProxyLink& l : missing) EXPECT_FALSE(l.active);
}

TEST_F(ProxiesTest, CommonRefusals) {
  ProxySession s = session_;
  s.logged_in = false;
  // Logged out: all three commands stop at the first refusal.
  EXPECT_EQ(ProxyListReply(table_, s), "450 Login first\r\n");
  EXPECT_EQ(ProxyGetReply(table_, s, "0"), "450 Login first\r\n");
  EXPECT_EQ(ProxySetReply(&table_, s, "2 777"), "450 Login first\r\n");
  s.logged_in = true;
  s.proxy_enable = false;
  // Logged in with the feature off: each command answers as if it were unknown.
  EXPECT_EQ(ProxyListReply(table_, s), "550 Unknown command\r\n");
  EXPECT_EQ(ProxyGetReply(table_, s, "0"), "550 Unknown command\r\n");
  EXPECT_EQ(ProxySetReply(&table_, s, "2 777"), "550 Unknown command\r\n");
}

TEST_F(ProxiesTest, List) {
  // Level 1 reaches the level-0 links but hides link 1. The inactive links 3, 4 and 5 never
  // appear.
  EXPECT_EQ(ProxyListReply(table_, session_),
            "200-0*Router\r\n200-2*Remote\r\n200-6*Bare\r\n200 .\r\n");
  session_.access_level = 5;
  EXPECT_EQ(ProxyListReply(table_, session_),
            "200-0*Router\r\n200-1*Camera\r\n200-2*Remote\r\n200-6*Bare\r\n200 .\r\n");
  // -1 is below even level 0, so no link qualifies and the reply is the "400" form.
  session_.access_level = -1;
  EXPECT_EQ(ProxyListReply(table_, session_), "400 .\r\n");
}

TEST_F(ProxiesTest, Get) {
  // Each XGET argument with its exact reply.
  struct Case {
    const char* arg;
    const char* reply;
  } cases[] = {
      {"0", "200 http://192.0.2.10:8080/192.0.2.10\r\n"},
      {" 0 trailing", "200 http://192.0.2.10:8080/192.0.2.10\r\n"},
      {"6", "200 192.0.2.10\r\n"},  // no URL: just the address
      {"abc", "500 Bad parameters\r\n"},
      {"", "500 Bad parameters\r\n"},
      {"20", "550 Out of range\r\n"},
      {"-1", "550 Out of range\r\n"},
      {"1", "550 Out of range\r\n"},  // level too low
      {"2", "550 Out of range\r\n"},  // remote link, nothing registered yet
      {"3", "450 Not ready\r\n"},
      {"5", "450 Not ready\r\n"},
  };
  // The argument is printed with a failure, so a broken case is easy to find.
  for (const Case& c : cases) EXPECT_EQ(ProxyGetReply(table_, session_, c.arg), c.reply) << c.arg;

  // An IPv6 server address. Its zero groups print in full as "0", without "::" shortening.
  std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0x01};
  session_.server_address = platform::IpAddress::FromIpv6(v6);
  EXPECT_EQ(ProxyGetReply(table_, session_, "0"),
            "200 http://[2001:db8:0:0:0:0:0:ab01]:8080/[2001:db8:0:0:0:0:0:ab01]\r\n");
}

TEST_F(ProxiesTest, SetRegistersTheRemoteAddress) {
  // Tried as a guest first: refused before the argument is even parsed.
  EXPECT_EQ(ProxySetReply(&table_, session_, "2 777 203.0.113.5"), "500 Bad parameters\r\n");
  session_.account_kind = kAccountProxy;
  struct Case {
    const char* arg;
    const char* reply;
  } refused[] = {
      {"x 777", "500 Bad parameters\r\n"},
      {"2", "500 Bad parameters\r\n"},
      {"2 778 203.0.113.5", "500 Unknown error\r\n"},   // wrong pass number
      {"20 777 203.0.113.5", "500 Unknown error\r\n"},  // link number out of range
      {"-3 777 203.0.113.5", "500 Unknown error\r\n"},
      {"2 777 203.0.113.500", "500 Unknown error\r\n"},  // not an address
      {"2 777 [::1]", "500 Unknown error\r\n"},
      {"0 0 203.0.113.5", "500 Unknown error\r\n"},  // not a remote-mode link
      {"3 0 203.0.113.5", "500 Unknown error\r\n"},  // inactive
  };
  // Each refused form must leave the table unchanged.
  for (const Case& c : refused) {
    EXPECT_EQ(ProxySetReply(&table_, session_, c.arg), c.reply) << c.arg;
  }
  // None of the refused cases registered an address.
  EXPECT_FALSE(table_[2].address.has_value());

  // A correct pass registers the address, and XGET on the remote link then shows it.
  EXPECT_EQ(ProxySetReply(&table_, session_, "2 777 203.0.113.5"), "200 Success done\r\n");
  EXPECT_EQ(ProxyGetReply(table_, session_, "2"), "200 https://203.0.113.5/\r\n");

  // A second registration replaces the first, and an IPv6 address shows in brackets.
  EXPECT_EQ(ProxySetReply(&table_, session_, "2 777 2001:db8::1"), "200 Success done\r\n");
  EXPECT_EQ(ProxyGetReply(table_, session_, "2"), "200 https://[2001:db8:0:0:0:0:0:1]/\r\n");

  // Without an address the client's own address is registered.
  EXPECT_EQ(ProxySetReply(&table_, session_, "2 777"), "200 Success done\r\n");
  // The client address from SetUp is the one registered.
  EXPECT_EQ(ProxyGetReply(table_, session_, "2"), "200 https://198.51.100.7/\r\n");
}

}  // namespace
}  // namespace orvel
