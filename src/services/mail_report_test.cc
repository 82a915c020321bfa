/*
 * Tests the choice of announced address, the public-address test, the sendmail file round trip,
 * the headers, check value and dot doubling of the mail message, and the limits of the report
 * body.
 */
#include "services/mail_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "core/digest.h"
#include "services/smtp_client.h"

namespace orvel::services {
namespace {

// A text that fails to parse marks the test failed, but a default Endpoint is still returned so
// the test goes on.
platform::Endpoint Ip(const char* text) {
  platform::Endpoint a;
  EXPECT_TRUE(platform::ParseIp(text, &a)) << text;
  return a;
}

// Addresses under 2001 or 2002 are passed over while another exists: the first case picks
// 2400:1::5, the next two fall back to the last entry, and an empty list gives null.
TEST(MailReport, AnnouncedAddress) {
  struct Case {
    std::vector<const char*> addresses;
    const char* announced;  // null: none
  } cases[] = {
      {{"2001:db8::5", "2400:1::5"}, "2400:1::5"},
      {{"2001:db8::5", "2002:c000:201::1"}, "2002:c000:201::1"},
      {{"2001:db8::5"}, "2001:db8::5"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<platform::Endpoint> list;
    for (const char* a : c.addresses) list.push_back(Ip(a));
    const platform::Endpoint* chosen = ChooseAnnounced(list);
    if (c.announced == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->ToText(), c.announced);
    }
  }
}

TEST(MailReport, AddressClasses) {
  auto bytes = [](const char* text) {
    Ipv6Bytes b{};
    std::memcpy(b.data(), Ip(text).bytes, 16);
    return b;
  };
  EXPECT_FALSE(IsPublicIpv6(bytes("::1")));
  EXPECT_FALSE(IsPublicIpv6(bytes("fe80::1")));
  EXPECT_FALSE(IsPublicIpv6(bytes("fec0::1")));
  EXPECT_TRUE(IsPublicIpv6(bytes("2001:db8:1::2")));
  // fd00::1 counts as public because only a first byte of 0xfe is excluded.
  EXPECT_TRUE(IsPublicIpv6(bytes("fd00::1")));
}

TEST(MailReport, SendmailFileRoundTrip) {
  AddressList list{};
  std::memcpy(list[0].data(), Ip("2001:db8:1::2").bytes, 16);
  std::memcpy(list[11].data(), Ip("fe80::1").bytes, 16);
  // 2001:db8:1::2 has bytes 20 01 0d b8 00 01 00 00, then seven zeros and 02, so the halves are
  // 0x100b80d0120 and 0x0200000000000000, printed without leading zeros.
  const std::string text = FormatSendmailFile(1700000000, list);
  // Bytes 0-7 and 8-15 as little-endian numbers.
  EXPECT_EQ(text.substr(0, 39), "1700000000\n100b80d0120 200000000000000\n");
  int64_t t = 0;
  AddressList back{};
  ASSERT_TRUE(ParseSendmailFile(text, &t, &back));
  EXPECT_EQ(t, 1700000000);
  EXPECT_EQ(back, list);
  // "0\n" fails on its time of 0, and "" fails for lack of a first line.
  EXPECT_FALSE(ParseSendmailFile("0\n", &t, &back));
  EXPECT_FALSE(ParseSendmailFile("", &t, &back));
}

TEST(MailMessage, HeadCheckValueAndDots) {
  SmtpConfig c;
  c.from = "a@x";
  c.to = "b@y";
  c.subject_prefix = "Ip=";
  c.sign = "sign";
  MailHead head{"2400:1::5", "21", 1700000000, 42};
  // The expected value is the first 28 hex digits of the MD5 of the address, "_", the sign, the
  // time, "_" and the number.
  EXPECT_EQ(MailCheckValue(head, "sign"),
            Md5Hex("2400:1::5_sign1700000000_42").substr(0, 28));
  // The body line ".dot" is expected as "..dot", and "\r\n.\r\n" follows the body to end the
  // message.
  const std::string m = BuildMailMessage(c, head, "line\r\n.dot\r\n");
  EXPECT_EQ(m, "From: <a@x>\r\nTo: <b@y>\r\nX-orvel-ipv6: \"2400:1::5 " +
                   MailCheckValue(head, "sign") +
                   " 1700000000 42 21\"\r\nX-orvel-device: 0\r\nSubject: Ip=1700000000\r\n\r\n"
                   "line\r\n..dot\r\n\r\n.\r\n");
  // With these fields empty the message takes default From, To and Subject texts, and the check
  // value puts "-" in place of the empty address and of the empty sign.
  c.from.clear();
  c.to.clear();
  c.subject_prefix.clear();
  head.address_text.clear();
  const std::string empty = BuildMailMessage(c, head, "");
  EXPECT_NE(empty.find("From: <Orvel server>\r\nTo: <All>\r\n"), std::string::npos);
  EXPECT_NE(empty.find("Subject: Orvel server ip address email=1700000000\r\n"), std::string::npos);
  EXPECT_EQ(MailCheckValue(head, ""), Md5Hex("-_-1700000000_42").substr(0, 28));
}

TEST(MailReport, BodyStaysWithinItsLimits) {
  MailBodyInputs in;
  in.tick = 7;
  in.now = 0x10;
  in.ftp_port4 = 21;
  // Forty identical public addresses yield only 16 lines, and their count brings in the
  // random-address hint.
  for (int i = 0; i < 40; ++i) in.ipv6.push_back(Ip("2400:1::5"));
  in.ipv4.push_back(Ip("192.168.1.2"));
  const std::string body = BuildMailBody(in);
  // The header prints now in hex, so 0x10 appears as "10".
  EXPECT_EQ(body.rfind("Orvel report(7 : 10):\r\nFtp port [ipv4:ipv6]=21:0", 0), 0u);
  EXPECT_NE(body.find("Ipv4 :192.168.1.2\r\n"), std::string::npos);
  size_t v6 = 0;
  for (size_t at = 0; (at = body.find("Ipv6 [internet]", at)) != std::string::npos; ++at) ++v6;
  EXPECT_EQ(v6, 16u);
  EXPECT_NE(body.find("Information: it seems you have enabled random ipv6"), std::string::npos);
  EXPECT_NE(body.find("This is not a spam mail!"), std::string::npos);
  EXPECT_LT(body.size(), 4000u);
}

}  // namespace
}  // namespace orvel::services
