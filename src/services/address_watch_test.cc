#include "services/address_watch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvel::services {
namespace {

platform::Endpoint Ip(const char* text) {
  platform::Endpoint a;
  EXPECT_TRUE(platform::ParseIp(text, &a)) << text;
  return a;
}

Ipv6Bytes Bytes(const char* text) {
  Ipv6Bytes b{};
  if (*text == '\0') return b;
  const platform::Endpoint a = Ip(text);
  std::memcpy(b.data(), a.bytes, 16);
  return b;
}

std::vector<platform::Endpoint> Ips(const std::vector<const char*>& texts) {
  std::vector<platform::Endpoint> out;
  for (const char* t : texts) out.push_back(Ip(t));
  return out;
}

AddressList ListOf(const std::vector<const char*>& texts) {
  AddressList list{};
  for (size_t i = 0; i < texts.size() && i < list.size(); ++i) list[i] = Bytes(texts[i]);
  return list;
}

// A probe that answers `text` (nullptr: no route) and counts its calls.
ProbeSource ProbeOf(const char* text, int* calls) {
  return [text, calls](platform::Endpoint* out) {
    ++*calls;
    if (text == nullptr) return false;
    *out = Ip(text);
    return true;
  };
}

TEST(AddressWatch, ChangeRules) {
  const std::vector<const char*> thirteen = {
      "2400:1::1", "2400:1::2", "2400:1::3", "2400:1::4", "2400:1::5", "2400:1::6", "2400:1::7",
      "2400:1::8", "2400:1::9", "2400:1::a", "2400:1::b", "2400:1::c", "2400:1::d"};
  std::vector<const char*> first_twelve(thirteen.begin(), thirteen.begin() + 12);
  struct Case {
    const char* what;
    std::vector<const char*> seed;  // the list saved with the last mail
    bool anti_dhcp;
    int pass;  // of the probe counter: 0 is the probe's own pass
    bool refresh;
    std::vector<const char*> local;
    const char* probed;  // nullptr: no route
    bool change;
    std::vector<const char*> list_after;
    const char* announced_after;  // "" for none
    int probes;
  } cases[] = {
      {"empty list: the first public address", {}, false, 0, false,
       {"fe80::1", "2001:db8::2"}, nullptr, true, {"fe80::1", "2001:db8::2"}, "2001:db8::2", 0},
      {"every public address listed", {"fe80::1", "2001:db8::2"}, false, 0, false,
       {"2001:db8::2", "fe80::1"}, nullptr, false, {"fe80::1", "2001:db8::2"}, "", 0},
      {"a new public address beside a listed one", {"2001:db8::2"}, false, 0, false,
       {"2001:db8::2", "2400:1::5"}, nullptr, true, {"2001:db8::2", "2400:1::5"}, "2400:1::5", 0},
      {"a listed address went, nothing new", {"2001:db8::2", "2001:db8::3"}, false, 0, false,
       {"2001:db8::3"}, nullptr, false, {"2001:db8::2", "2001:db8::3"}, "", 0},
      {"only a link-local address is new", {"2001:db8::2"}, false, 0, false,
       {"2001:db8::2", "fe80::9"}, nullptr, false, {"2001:db8::2"}, "", 0},
      {"no local address at all", {"2001:db8::2"}, false, 0, false, {}, nullptr, false,
       {"2001:db8::2"}, "", 0},
      {"refresh takes the first twelve and reports nothing", {}, false, 0, true, thirteen,
       nullptr, false, first_twelve, "", 0},
      {"refresh without a local address keeps the list", {"2001:db8::2"}, false, 0, true, {},
       nullptr, false, {"2001:db8::2"}, "", 0},
      // Probe mode: the seed's first public address counts as announced.
      {"probe pass: a new public source", {"2400:1::5"}, true, 0, false, {"2400:1::5"},
       "2400:1::9", true, {"2400:1::5"}, "2400:1::9", 1},
      {"probe pass: the announced source", {"fe80::1", "2400:1::5"}, true, 0, false,
       {"2400:1::5"}, "2400:1::5", false, {"fe80::1", "2400:1::5"}, "2400:1::5", 1},
      {"probe pass: a link-local source", {}, true, 0, false, {"2400:1::5"}, "fe80::1", false,
       {}, "", 1},
      {"probe pass: no route", {}, true, 0, false, {"2400:1::5"}, nullptr, false, {}, "", 1},
      {"probe pass never looks at the list", {"2400:1::5"}, true, 0, false,
       {"2400:1::5", "2400:1::7"}, "2400:1::5", false, {"2400:1::5"}, "2400:1::5", 1},
      {"other pass: a privacy address still listed", {"2400:1::5", "2400:1::7"}, true, 3, false,
       {"2400:1::7", "2400:1::5"}, "2400:1::9", false, {"2400:1::5", "2400:1::7"}, "2400:1::5",
       0},
      {"other pass: a new address in the enumeration", {"2400:1::5"}, true, 9, false,
       {"2400:1::5", "2400:1::7"}, "2400:1::9", true, {"2400:1::5", "2400:1::7"}, "2400:1::7",
       0},
      {"refresh in probe mode never probes", {"2400:1::5"}, true, 0, true, {"2400:1::7"},
       "2400:1::9", false, {"2400:1::7"}, "2400:1::5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddressWatch w;
    w.Seed(ListOf(c.seed), c.anti_dhcp);
    int probes = 0;
    // Passes that move the probe counter and change nothing.
    for (int i = 0; i < c.pass; ++i) {
      EXPECT_FALSE(w.Watch(false, c.anti_dhcp, {}, ProbeOf(nullptr, &probes), 50));
    }
    probes = 0;
    EXPECT_EQ(w.Watch(c.refresh, c.anti_dhcp, Ips(c.local), ProbeOf(c.probed, &probes), 100),
              c.change);
    EXPECT_EQ(w.list(), ListOf(c.list_after));
    EXPECT_EQ(w.announced(), Bytes(c.announced_after));
    EXPECT_EQ(w.last_change(), c.change ? 100 : 0);
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(AddressWatch, ProbeModeAsksTheProbeEveryTenthPass) {
  AddressWatch w;
  int probes = 0;
  const ProbeSource probe = ProbeOf("2400:1::5", &probes);
  const std::vector<platform::Endpoint> local = {Ip("2400:1::5")};
  EXPECT_TRUE(w.Watch(false, true, local, probe, 10));  // the probe's pass
  EXPECT_TRUE(w.Watch(false, true, local, probe, 20));  // the list was still empty
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(w.Watch(false, true, local, probe, 30));
  EXPECT_FALSE(w.Watch(false, true, local, probe, 40));  // probe again, same address
  EXPECT_EQ(probes, 2);
  // A mail that was given up: the next probe finds the address new again.
  w.ClearAnnounced();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(w.Watch(false, true, local, probe, 50));
  EXPECT_TRUE(w.Watch(false, true, local, probe, 60));
  EXPECT_EQ(w.last_change(), 60);
}

TEST(AddressWatch, ReportAddressAndTheProbeStore) {
  struct Case {
    const char* what;
    bool anti_dhcp;
    const char* stored;  // left by an earlier report; nullptr: none
    std::vector<const char*> local;
    const char* probed;
    const char* text;
    const char* stored_after;  // "" for an empty store
  } cases[] = {
      {"the first public address outside 2001 and 2002", false, nullptr,
       {"fe80::1", "2001:db8::5", "2400:1::5"}, "2400:1::9", "2400:1::5", ""},
      {"all in 2001 or 2002: the last", false, nullptr, {"2001:db8::5", "2002:c000:201::1"},
       nullptr, "2002:c000:201::1", ""},
      {"no public address: the probe, stored", false, nullptr, {"fe80::1"}, "2400:1::9",
       "2400:1::9", "2400:1::9"},
      {"no public address and no route", false, nullptr, {"fe80::1"}, nullptr, "0", ""},
      {"a link-local probe result is not taken", false, nullptr, {}, "fe80::2", "0", ""},
      {"probe mode: the probe wins and is stored", true, nullptr, {"2400:1::5"}, "2400:1::9",
       "2400:1::9", "2400:1::9"},
      {"probe mode without a route keeps the choice", true, nullptr, {"2400:1::5"}, nullptr,
       "2400:1::5", ""},
      {"a stored probe still local is taken once", false, "2400:1::9",
       {"2400:1::5", "2400:1::9"}, nullptr, "2400:1::9", ""},
      {"a stored probe no longer local stays stored", false, "2400:1::9", {"2400:1::5"},
       nullptr, "2400:1::5", "2400:1::9"},
      {"a stored 2001 probe is dropped outside probe mode", false, "2001:db8::9",
       {"2001:db8::9", "2400:1::5"}, nullptr, "2400:1::5", ""},
      {"probe mode keeps a stored 2001 probe", true, "2001:db8::9", {"2001:db8::9"}, nullptr,
       "2001:db8::9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddressWatch w;
    int probes = 0;
    if (c.stored != nullptr) {
      ASSERT_EQ(w.ReportAddress(true, {}, ProbeOf(c.stored, &probes)), c.stored);
    }
    EXPECT_EQ(w.ReportAddress(c.anti_dhcp, Ips(c.local), ProbeOf(c.probed, &probes)), c.text);
    EXPECT_EQ(w.probe_store(), Bytes(c.stored_after));
  }
}

TEST(Ddns, DueRulesAndTheFilledCommand) {
  Settings s;
  s.ddns_cmdline = "update --ip=?ipv6? --again=?ipv6?";
  s.ddns_hournum = 2;
  AddressWatch w;
  bool no_public = false;
  const std::vector<platform::Endpoint> local = {Ip("fe80::1"), Ip("2001:db8:1::2")};
  EXPECT_EQ(w.DdnsCommandIfDue(s, local, 1000, &no_public),
            "update --ip=2001:db8:1::2 --again=2001:db8:1::2");
  EXPECT_EQ(w.DdnsCommandIfDue(s, local, 1000 + 7199, &no_public), "");
  EXPECT_NE(w.DdnsCommandIfDue(s, local, 1000 + 7200, &no_public), "");
  // The address given is gone: at once.
  const std::vector<platform::Endpoint> other = {Ip("2001:db8:1::9")};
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
