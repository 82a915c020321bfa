#include "services/address_watch.h"

#include <gtest/gtest.h>

namespace orvel::services {
namespace {

platform::NetAddress Ip(const char* text) {
  platform::NetAddress a;
  EXPECT_TRUE(platform::ParseIp(text, &a)) << text;
  return a;
}

TEST(AddressWatch, NewPublicAddressesAreChanges) {
  AddressWatch w;
  const std::vector<platform::NetAddress> one = {Ip("fe80::1"), Ip("2001:db8:1::2")};
  EXPECT_TRUE(w.Watch(false, false, one, nullptr, 100));  // empty list: announced
  EXPECT_EQ(w.last_change(), 100);
  EXPECT_FALSE(w.Watch(false, false, one, nullptr, 120));
  const std::vector<platform::NetAddress> two = {Ip("fe80::1"), Ip("2001:db8:1::2"),
                                                 Ip("2001:db8:1::3")};
  EXPECT_TRUE(w.Watch(false, false, two, nullptr, 140));
  EXPECT_FALSE(w.Watch(false, false, {Ip("fe80::1")}, nullptr, 160));  // link-local only
  EXPECT_FALSE(w.Watch(false, false, {}, nullptr, 180));
  EXPECT_EQ(w.last_change(), 140);
}

TEST(AddressWatch, ProbeModeAsksTheProbeEveryTenthPass) {
  AddressWatch w;
  int probes = 0;
  const ProbeSource probe = [&probes](platform::NetAddress* out) {
    ++probes;
    *out = Ip("2400:1::5");
    return true;
  };
  const std::vector<platform::NetAddress> local = {Ip("2400:1::5")};
  EXPECT_TRUE(w.Watch(false, true, local, probe, 10));   // the probe's pass
  EXPECT_TRUE(w.Watch(false, true, local, probe, 20));  // the list was still empty
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(w.Watch(false, true, local, probe, 30));
  EXPECT_FALSE(w.Watch(false, true, local, probe, 40));  // probe again, same address
  EXPECT_EQ(probes, 2);
}

TEST(Ddns, DueRulesAndTheFilledCommand) {
  Settings s;
  s.ddns_cmdline = "update --ip=?ipv6? --again=?ipv6?";
  s.ddns_hournum = 2;
  AddressWatch w;
  bool no_public = false;
  const std::vector<platform::NetAddress> local = {Ip("fe80::1"), Ip("2001:db8:1::2")};
  EXPECT_EQ(w.DdnsCommandIfDue(s, local, 1000, &no_public),
            "update --ip=2001:db8:1::2 --again=2001:db8:1::2");
  EXPECT_EQ(w.DdnsCommandIfDue(s, local, 1000 + 7199, &no_public), "");
  EXPECT_NE(w.DdnsCommandIfDue(s, local, 1000 + 7200, &no_public), "");
  // The address given is gone: at once.
  const std::vector<platform::NetAddress> other = {Ip("2001:db8:1::9")};
  EXPECT_EQ(w.DdnsCommandIfDue(s, other, 8300, &no_public), "update --ip=2001:db8:1::9 --again=2001:db8:1::9");
  AddressWatch fresh;
  EXPECT_EQ(fresh.DdnsCommandIfDue(s, {Ip("fe80::1")}, 1, &no_public), "");
  EXPECT_TRUE(no_public);
  s.ddns_cmdline = "run";
  EXPECT_EQ(fresh.DdnsCommandIfDue(s, local, 1, &no_public), "run");
  s.ddns_cmdline = "ab";
  AddressWatch short_command;
  EXPECT_EQ(short_command.DdnsCommandIfDue(s, local, 1, &no_public), "");
}

}  // namespace
}  // namespace orvel::services
