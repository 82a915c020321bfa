// Tests of the IP firewall: limits per instance kind, blocking and expiry on
// a fake clock, a full table giving places away, the table of blocks (under
// attack), IPv6 prefix blocking and the records of one /64, the
// disable switches and concurrent recording.
#include "protect/ip_firewall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace orvel {
namespace {

platform::IpAddress Addr(const char* text) {
  platform::IpAddress address;
  EXPECT_TRUE(platform::ParseIp(text, &address)) << text;
  return address;
}

// The n-th distinct address of a family, for filling tables.
platform::IpAddress Nth(bool is_ipv4, uint32_t n) {
  if (is_ipv4) return platform::IpAddress::FromIpv4(0x0a000000u + n);
  platform::Ipv6Bytes bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[4] = static_cast<uint8_t>(n >> 8);  // a /64 of its own per address
  bytes[5] = static_cast<uint8_t>(n);
  bytes[15] = 1;
  return platform::IpAddress::FromIpv6(bytes);
}

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&clock_); }
  void TearDown() override { platform::SetClock(nullptr); }

  // Starts `wall` with `config`; the defaults give 72 records, 72 s, a
  // 12 s gap and 10 (FTP) or 12 (HTTP) tries.
  static void StartWith(WL_IPFireWall& wall, const FirewallConfig& config) {
    wall.Configure(config);
    ASSERT_TRUE(wall.Start());
  }

  static void Fail(WL_IPFireWall& wall, const platform::IpAddress& address, int times) {
    for (int i = 0; i < times; ++i) wall.RecordFailure(address);
  }

  platform::FakeClock clock_{1700000000};
};

struct ClampCase {
  const char* name;
  FirewallKind kind;
  FirewallConfig config;
  uint32_t list_size;
  int64_t lifetime;
  uint32_t tries;
  int64_t gap;
};

TEST_F(FirewallTest, StartClampsSettingsPerInstanceKind) {
  const ClampCase cases[] = {
      {"ftp keys missing", FirewallKind::kFtp, {}, 72, 72, 10, 12},
      {"http keys missing", FirewallKind::kHttp, {}, 72, 72, 12, 12},
      {"ftp below minimum tries", FirewallKind::kFtp, {.max_try_times = 3}, 72, 72, 10, 12},
      {"http doubles plus three", FirewallKind::kHttp, {.max_try_times = 3}, 72, 72, 9, 12},
      {"http derived below six", FirewallKind::kHttp, {.max_try_times = 1}, 72, 72, 12, 12},
      {"ftp exactly six", FirewallKind::kFtp, {.max_try_times = 6}, 72, 72, 6, 12},
      {"ftp above maximum tries", FirewallKind::kFtp, {.max_try_times = 73}, 72, 72, 72, 12},
      {"http derived above maximum", FirewallKind::kHttp, {.max_try_times = 35}, 72, 72, 72, 12},
      {"http huge value", FirewallKind::kHttp, {.max_try_times = 2147483647}, 72, 72, 72, 12},
      {"negative tries", FirewallKind::kFtp, {.max_try_times = -5}, 72, 72, 10, 12},
      {"list bounds low", FirewallKind::kFtp, {.list_num = 63}, 72, 72, 10, 12},
      {"list at minimum", FirewallKind::kFtp, {.list_num = 64}, 64, 72, 10, 12},
      {"list at maximum", FirewallKind::kFtp, {.list_num = 1280}, 1280, 72, 10, 12},
      {"list above maximum", FirewallKind::kFtp, {.list_num = 4294967295u}, 1280, 72, 10, 12},
      {"lifetime below", FirewallKind::kFtp, {.max_record_sec = 29}, 72, 72, 10, 12},
      {"lifetime at minimum", FirewallKind::kFtp, {.max_record_sec = 30}, 72, 30, 10, 12},
      {"lifetime above", FirewallKind::kFtp, {.max_record_sec = 721}, 72, 720, 10, 12},
      {"gap below", FirewallKind::kFtp, {.loop_gap_sec = 2}, 72, 72, 10, 12},
      {"gap at minimum", FirewallKind::kFtp, {.loop_gap_sec = 3}, 72, 72, 10, 3},
      {"gap above", FirewallKind::kFtp, {.loop_gap_sec = 61}, 72, 72, 10, 60},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    WL_IPFireWall wall(c.kind);
    StartWith(wall, c.config);
    EXPECT_EQ(wall.list_size(), c.list_size);
    EXPECT_EQ(wall.record_lifetime(), c.lifetime);
    EXPECT_EQ(wall.max_tries(), c.tries);
    EXPECT_EQ(wall.sweep_gap(), c.gap);
  }
}

TEST_F(FirewallTest, UnconfiguredInstanceKeepsConstructedValues) {
  for (FirewallKind kind : {FirewallKind::kFtp, FirewallKind::kHttp}) {
    WL_IPFireWall wall(kind);
    ASSERT_TRUE(wall.Start());
    EXPECT_TRUE(wall.ready());
    EXPECT_TRUE(wall.ipv4_enabled());
    EXPECT_TRUE(wall.ipv6_enabled());
    EXPECT_FALSE(wall.prefix_block());
    EXPECT_EQ(wall.max_tries(), 8u);
    EXPECT_EQ(wall.list_size(), 160u);
    EXPECT_EQ(wall.record_lifetime(), 200);
    EXPECT_EQ(wall.sweep_gap(), 15);
  }
}

struct LimitCase {
  const char* name;
  FirewallKind kind;
  const char* address;
  const char* other;  // same family, must stay admitted
  int limit;
};

TEST_F(FirewallTest, BlocksAfterTheTryLimitAndOnlyThatAddress) {
  // Ipwall_Maxtrytimes = 3: FTP falls back to 10, HTTP takes 2 x 3 + 3.
  const LimitCase cases[] = {
      {"ftp ipv4", FirewallKind::kFtp, "203.0.113.7", "203.0.113.8", 10},
      {"ftp ipv6", FirewallKind::kFtp, "2001:db8::7", "2001:db8::8", 10},
      {"http ipv4", FirewallKind::kHttp, "203.0.113.7", "203.0.113.8", 9},
      {"http ipv6", FirewallKind::kHttp, "2001:db8::7", "2001:db8::8", 9},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    WL_IPFireWall wall(c.kind);
    StartWith(wall, {.max_try_times = 3});
    const platform::IpAddress bad = Addr(c.address);
    const platform::IpAddress other = Addr(c.other);
    const bool is_ipv4 = bad.is_ipv4();

    Fail(wall, bad, c.limit - 1);
    EXPECT_TRUE(wall.CheckLogin(bad));
    EXPECT_TRUE(wall.CheckConnect(bad));
    EXPECT_EQ(wall.CountBlocked(is_ipv4), 0);

    wall.RecordFailure(bad);
    EXPECT_FALSE(wall.CheckLogin(bad));
    EXPECT_FALSE(wall.CheckConnect(bad));
    EXPECT_EQ(wall.CountBlocked(is_ipv4), 1);
    EXPECT_EQ(wall.CountBlocked(!is_ipv4), 0);

    EXPECT_TRUE(wall.CheckLogin(other));
    EXPECT_TRUE(wall.CheckConnect(other));

    // A successful login clears it.
    EXPECT_TRUE(wall.Forget(bad));
    EXPECT_FALSE(wall.Forget(bad));
    EXPECT_TRUE(wall.CheckLogin(bad));
    EXPECT_EQ(wall.CountBlocked(is_ipv4), 0);
  }
}

TEST_F(FirewallTest, BlockedAddressThatKeepsFailingStaysBlocked) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 100, .loop_gap_sec = 3});
  const platform::IpAddress bad = Addr("198.51.100.1");
  Fail(wall, bad, 10);
  ASSERT_FALSE(wall.CheckLogin(bad));

  // Each new failure renews the record's time, so it outlives the first
  // block by far.
  for (int i = 0; i < 5; ++i) {
    clock_.AdvanceSeconds(90);
    wall.RecordFailure(bad);
    EXPECT_FALSE(wall.CheckLogin(bad)) << i;
    EXPECT_FALSE(wall.CheckConnect(bad)) << i;
  }
  EXPECT_EQ(wall.CountBlocked(true), 1);
}

TEST_F(FirewallTest, RecordsExpireAfterTheirLifetime) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 100, .loop_gap_sec = 3});
  const platform::IpAddress bad = Addr("198.51.100.2");
  Fail(wall, bad, 10);

  // CheckConnect counts a record live while its age is at most the lifetime.
  clock_.AdvanceSeconds(100);
  EXPECT_FALSE(wall.CheckConnect(bad));
  clock_.AdvanceSeconds(1);
  EXPECT_TRUE(wall.CheckConnect(bad));
  // Still in use until a sweep releases it; CheckLogin sweeps.
  EXPECT_EQ(wall.CountBlocked(true), 1);
  EXPECT_TRUE(wall.CheckLogin(bad));
  EXPECT_EQ(wall.CountBlocked(true), 0);

  // Released: a new failure starts the count at 1 again.
  Fail(wall, bad, 9);
  EXPECT_TRUE(wall.CheckLogin(bad));
}

TEST_F(FirewallTest, CheckLoginReleasesOnlyWhenASweepIsDue) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 30, .loop_gap_sec = 60});
  const platform::IpAddress bad = Addr("2001:db8:1::9");
  clock_.AdvanceSeconds(61);
  EXPECT_TRUE(wall.CheckLogin(bad));  // sweeps; next one due 60 s later
  Fail(wall, bad, 10);

  clock_.AdvanceSeconds(31);  // aged out, but no sweep is due yet
  EXPECT_TRUE(wall.CheckConnect(bad));
  EXPECT_FALSE(wall.CheckLogin(bad));

  clock_.AdvanceSeconds(29);  // 60 s since the last sweep
  EXPECT_TRUE(wall.CheckLogin(bad));
  EXPECT_EQ(wall.CountBlocked(false), 0);
}

TEST_F(FirewallTest, ClockSetBackSweepsAtOnceAndPullsTimesToNow) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 100, .loop_gap_sec = 60});
  const platform::IpAddress bad = Addr("198.51.100.3");
  Fail(wall, bad, 10);

  clock_.AdvanceSeconds(-500);
  EXPECT_FALSE(wall.CheckLogin(bad));  // swept now: record time is now

  // Had the record kept its future time it would never age out; pulled to
  // now it lives exactly one lifetime more.
  clock_.AdvanceSeconds(99);
  EXPECT_FALSE(wall.CheckLogin(bad));
  clock_.AdvanceSeconds(1);
  EXPECT_FALSE(wall.CheckLogin(bad));  // no sweep due within the gap
  clock_.AdvanceSeconds(60);
  EXPECT_TRUE(wall.CheckLogin(bad));
}

class FirewallFamilyTest : public FirewallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirewallFamilyTest, FullTableGivesTheLeastRecentlySeenPlaceAway) {
  const bool is_ipv4 = GetParam();
  WL_IPFireWall wall(FirewallKind::kFtp);  // 10 tries
  StartWith(wall, {.max_record_sec = 500, .list_num = 64});
  // The oldest record is a block; the others failed once, one a second.
  Fail(wall, Nth(is_ipv4, 0), 10);
  for (uint32_t i = 1; i < 64; ++i) {
    clock_.AdvanceSeconds(1);
    wall.RecordFailure(Nth(is_ipv4, i));
  }
  // Full, but not of blocks: no attack, and strangers are let in.
  EXPECT_FALSE(wall.IsFull(is_ipv4));
  const platform::IpAddress stranger = Nth(is_ipv4, 500);
  EXPECT_TRUE(wall.CheckConnect(stranger));
  EXPECT_TRUE(wall.CheckLogin(stranger));
  // A stranger's failure takes the place of the least recently seen record
  // that is not a block (1), then the next (2, unless it failed again).
  clock_.AdvanceSeconds(1);
  wall.RecordFailure(Nth(is_ipv4, 2));
  wall.RecordFailure(stranger);
  wall.RecordFailure(Nth(is_ipv4, 501));
  EXPECT_FALSE(wall.CheckLogin(Nth(is_ipv4, 0)));  // the block stays
  EXPECT_FALSE(wall.Forget(Nth(is_ipv4, 1)));
  EXPECT_FALSE(wall.Forget(Nth(is_ipv4, 3)));
  for (uint32_t n : {0u, 2u, 4u, 63u, 500u, 501u}) EXPECT_TRUE(wall.Forget(Nth(is_ipv4, n))) << n;
  // The other family is unaffected.
  EXPECT_FALSE(wall.IsFull(!is_ipv4));
}

TEST_P(FirewallFamilyTest, TableOfBlocksIsUnderAttack) {
  const bool is_ipv4 = GetParam();
  WL_IPFireWall wall(FirewallKind::kHttp);  // 12 tries
  StartWith(wall, {.max_record_sec = 100, .list_num = 64});
  for (uint32_t i = 0; i < 63; ++i) Fail(wall, Nth(is_ipv4, i), 12);
  wall.RecordFailure(Nth(is_ipv4, 63));
  EXPECT_FALSE(wall.IsFull(is_ipv4));
  EXPECT_TRUE(wall.CheckLogin(Nth(is_ipv4, 500)));
  Fail(wall, Nth(is_ipv4, 63), 11);
  EXPECT_TRUE(wall.IsFull(is_ipv4));
  EXPECT_FALSE(wall.IsFull(!is_ipv4));

  // Under attack: an unknown address is refused, and its failures are lost.
  const platform::IpAddress stranger = Nth(is_ipv4, 500);
  EXPECT_FALSE(wall.CheckConnect(stranger));
  EXPECT_FALSE(wall.CheckLogin(stranger));
  wall.RecordFailure(stranger);
  EXPECT_FALSE(wall.Forget(stranger));
  EXPECT_EQ(wall.CountBlocked(is_ipv4), 64);
  // The other family is unaffected.
  EXPECT_TRUE(wall.CheckLogin(Nth(!is_ipv4, 500)));

  // One record gone: the table has room again.
  EXPECT_TRUE(wall.Forget(Nth(is_ipv4, 10)));
  EXPECT_FALSE(wall.IsFull(is_ipv4));
  EXPECT_TRUE(wall.CheckLogin(stranger));
}

TEST_P(FirewallFamilyTest, FullTableOfAgedBlocks) {
  const bool is_ipv4 = GetParam();
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 100, .loop_gap_sec = 60, .list_num = 64});
  for (uint32_t i = 0; i < 64; ++i) Fail(wall, Nth(is_ipv4, i), 10);
  const platform::IpAddress stranger = Nth(is_ipv4, 500);
  EXPECT_FALSE(wall.CheckConnect(stranger));

  clock_.AdvanceSeconds(101);
  // Aged records no longer count for CheckConnect, though the slots stay used.
  EXPECT_TRUE(wall.IsFull(is_ipv4));
  EXPECT_TRUE(wall.CheckConnect(stranger));
  // CheckLogin sweeps them away and the table empties.
  EXPECT_TRUE(wall.CheckLogin(stranger));
  EXPECT_FALSE(wall.IsFull(is_ipv4));
  wall.RecordFailure(stranger);
  EXPECT_TRUE(wall.Forget(stranger));
}

INSTANTIATE_TEST_SUITE_P(Families, FirewallFamilyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Ipv4" : "Ipv6");
                         });

TEST_F(FirewallTest, PrefixBlockSharesOneRecordPerSlash64) {
  const platform::IpAddress a = Addr("2001:db8:aa:bb::1");
  const platform::IpAddress b = Addr("2001:db8:aa:bb:ffff::2");
  const platform::IpAddress elsewhere = Addr("2001:db8:aa:bc::1");

  WL_IPFireWall shared(FirewallKind::kFtp);
  StartWith(shared, {.prefix6_block = true});
  Fail(shared, a, 5);
  Fail(shared, b, 5);
  EXPECT_FALSE(shared.CheckLogin(a));
  EXPECT_FALSE(shared.CheckLogin(b));
  EXPECT_TRUE(shared.CheckLogin(elsewhere));
  EXPECT_EQ(shared.CountBlocked(false), 1);
  EXPECT_TRUE(shared.Forget(b));  // clears the whole /64
  EXPECT_TRUE(shared.CheckLogin(a));

  WL_IPFireWall separate(FirewallKind::kFtp);
  StartWith(separate, {});
  Fail(separate, a, 5);
  Fail(separate, b, 5);
  EXPECT_TRUE(separate.CheckLogin(a));
  EXPECT_TRUE(separate.CheckLogin(b));
}

// One host with a /64 of addresses: its first addresses get records of their
// own, the rest are counted together on the /64's record, so the host can
// neither fill the table nor lock out other networks.
TEST_F(FirewallTest, OneSlash64HoldsAFewRecordsAndCountsTheRestTogether) {
  auto in_prefix = [](const char* net, uint32_t n) {
    platform::IpAddress address = Addr(net);
    address.bytes[14] = static_cast<uint8_t>(n >> 8);
    address.bytes[15] = static_cast<uint8_t>(n);
    return address;
  };
  WL_IPFireWall wall(FirewallKind::kFtp);  // 72 records, 10 tries
  StartWith(wall, {});
  for (uint32_t n = 1; n <= 90; ++n) wall.RecordFailure(in_prefix("2001:db8:1:2::", n));
  // 8 own records with one try each, and the /64's record, blocked by 82.
  EXPECT_EQ(wall.CountBlocked(false), 1);
  for (uint32_t n = 1; n <= WL_IPFireWall::kRecordsPerPrefix; ++n) {
    EXPECT_TRUE(wall.CheckLogin(in_prefix("2001:db8:1:2::", n))) << n;
  }
  EXPECT_FALSE(wall.CheckLogin(in_prefix("2001:db8:1:2::", 50)));
  EXPECT_FALSE(wall.CheckConnect(in_prefix("2001:db8:1:2::", 500)));
  // A login from one address of the /64 clears its own record only.
  EXPECT_FALSE(wall.Forget(in_prefix("2001:db8:1:2::", 50)));
  EXPECT_FALSE(wall.CheckLogin(in_prefix("2001:db8:1:2::", 50)));
  // Other networks and the other family go on.
  EXPECT_TRUE(wall.CheckLogin(Addr("2001:db8:1:3::7")));
  EXPECT_TRUE(wall.CheckLogin(Addr("192.0.2.7")));
  EXPECT_FALSE(wall.IsFull(false));
  // 71 other networks fill the table with blocks, the /64's own records
  // giving their places up: only then the attack.
  for (uint32_t i = 0; i < 63; ++i) Fail(wall, Nth(false, i), 10);
  EXPECT_FALSE(wall.IsFull(false));
  EXPECT_TRUE(wall.CheckLogin(Addr("2001:db8:1:3::7")));
  for (uint32_t i = 63; i < 71; ++i) Fail(wall, Nth(false, i), 10);
  EXPECT_TRUE(wall.IsFull(false));
  EXPECT_FALSE(wall.CheckLogin(Addr("2001:db8:1:3::7")));
  for (uint32_t n = 1; n <= WL_IPFireWall::kRecordsPerPrefix; ++n) {
    EXPECT_FALSE(wall.Forget(in_prefix("2001:db8:1:2::", n))) << n;
  }

  // With the prefix block a /64 is one record anyway.
  WL_IPFireWall shared(FirewallKind::kFtp);
  StartWith(shared, {.prefix6_block = true});
  for (uint32_t n = 1; n <= 90; ++n) shared.RecordFailure(in_prefix("2001:db8:1:2::", n));
  EXPECT_EQ(shared.CountBlocked(false), 1);
  EXPECT_FALSE(shared.CheckLogin(in_prefix("2001:db8:1:2::", 3)));
  EXPECT_TRUE(shared.CheckLogin(Addr("2001:db8:1:3::7")));
}

TEST_F(FirewallTest, ForgetAndResetTouchOnlyTheExactIpv6Address) {
  // Without the prefix block two neighbours in one /64 are separate: a login
  // of one must not clear the other's failures, nor leave its own.
  const platform::IpAddress attacker = Addr("2001:db8::66");
  const platform::IpAddress user = Addr("2001:db8::1");
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {});
  Fail(wall, attacker, 10);
  Fail(wall, user, 10);

  EXPECT_TRUE(wall.Forget(user));
  EXPECT_TRUE(wall.CheckLogin(user));
  EXPECT_FALSE(wall.CheckLogin(attacker));

  Fail(wall, user, 10);
  wall.ResetTries(user);
  EXPECT_TRUE(wall.CheckLogin(user));
  EXPECT_FALSE(wall.CheckLogin(attacker));
}

TEST_F(FirewallTest, ResetTriesKeepsTheRecord) {
  WL_IPFireWall wall(FirewallKind::kHttp);
  StartWith(wall, {});
  const platform::IpAddress client = Addr("192.0.2.44");
  Fail(wall, client, 12);
  ASSERT_FALSE(wall.CheckLogin(client));
  wall.ResetTries(client);
  EXPECT_TRUE(wall.CheckLogin(client));
  EXPECT_EQ(wall.CountBlocked(true), 0);
  Fail(wall, client, 11);
  EXPECT_TRUE(wall.CheckLogin(client));
  EXPECT_TRUE(wall.Forget(client));  // the record was still there
}

TEST_F(FirewallTest, ClearAllEmptiesBothFamilies) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {});
  const platform::IpAddress v4 = Addr("192.0.2.1");
  const platform::IpAddress v6 = Addr("2001:db8::1");
  Fail(wall, v4, 10);
  Fail(wall, v6, 10);
  ASSERT_EQ(wall.CountBlocked(true), 1);
  ASSERT_EQ(wall.CountBlocked(false), 1);
  wall.ClearAll();
  EXPECT_EQ(wall.CountBlocked(true), 0);
  EXPECT_EQ(wall.CountBlocked(false), 0);
  EXPECT_TRUE(wall.CheckLogin(v4));
  EXPECT_TRUE(wall.CheckLogin(v6));
  EXPECT_FALSE(wall.Forget(v4));
}

TEST_F(FirewallTest, CountBlockedIgnoresAge) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {.max_record_sec = 30});
  Fail(wall, Addr("192.0.2.1"), 10);
  Fail(wall, Addr("192.0.2.2"), 10);
  Fail(wall, Addr("192.0.2.3"), 9);
  clock_.AdvanceSeconds(1000);
  EXPECT_EQ(wall.CountBlocked(true), 2);
}

struct DisableCase {
  const char* name;
  FirewallConfig config;
  bool ipv4_on;
  bool ipv6_on;
};

TEST_F(FirewallTest, DisabledFamilyAllowsEverythingAndKeepsNothing) {
  const DisableCase cases[] = {
      {"ipv4 off", {.disable_ipv4 = true}, false, true},
      {"ipv6 off", {.disable_ipv6 = true}, true, false},
      {"both off", {.disable_ipv4 = true, .disable_ipv6 = true}, false, false},
  };
  for (const DisableCase& c : cases) {
    SCOPED_TRACE(c.name);
    WL_IPFireWall wall(FirewallKind::kFtp);
    StartWith(wall, c.config);
    EXPECT_EQ(wall.ipv4_enabled(), c.ipv4_on);
    EXPECT_EQ(wall.ipv6_enabled(), c.ipv6_on);
    for (bool is_ipv4 : {true, false}) {
      const bool on = is_ipv4 ? c.ipv4_on : c.ipv6_on;
      for (uint32_t i = 0; i < 72; ++i) Fail(wall, Nth(is_ipv4, i), 10);
      EXPECT_EQ(wall.CheckLogin(Nth(is_ipv4, 0)), !on);
      EXPECT_EQ(wall.CheckConnect(Nth(is_ipv4, 0)), !on);
      EXPECT_EQ(wall.CheckLogin(Nth(is_ipv4, 999)), !on);
      EXPECT_EQ(wall.IsFull(is_ipv4), on);
      EXPECT_EQ(wall.CountBlocked(is_ipv4), on ? 72 : 0);
      EXPECT_EQ(wall.Forget(Nth(is_ipv4, 0)), on);
    }
  }
}

TEST_F(FirewallTest, NotReadyAllowsEverythingAndStartBeginsEmpty) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  const platform::IpAddress bad = Addr("192.0.2.9");
  Fail(wall, bad, 20);  // before Start: nothing kept
  EXPECT_FALSE(wall.ready());
  EXPECT_TRUE(wall.CheckLogin(bad));
  EXPECT_TRUE(wall.CheckConnect(bad));
  EXPECT_EQ(wall.CountBlocked(true), 0);
  EXPECT_FALSE(wall.IsFull(true));
  EXPECT_FALSE(wall.Forget(bad));

  StartWith(wall, {});
  EXPECT_TRUE(wall.CheckLogin(bad));
  Fail(wall, bad, 10);
  EXPECT_FALSE(wall.CheckLogin(bad));

  wall.Stop();
  EXPECT_FALSE(wall.ready());
  EXPECT_TRUE(wall.CheckLogin(bad));
  EXPECT_EQ(wall.CountBlocked(true), 0);
  wall.ClearAll();
  wall.ResetTries(bad);

  // A restart keeps no record of the earlier run.
  ASSERT_TRUE(wall.Start());
  EXPECT_TRUE(wall.CheckLogin(bad));
  EXPECT_EQ(wall.CountBlocked(true), 0);
  // Starting again over live tables starts them afresh too.
  Fail(wall, bad, 10);
  ASSERT_TRUE(wall.Start());
  EXPECT_TRUE(wall.CheckLogin(bad));
}

TEST_F(FirewallTest, ConcurrentFailuresNeverShareASlot) {
  WL_IPFireWall wall(FirewallKind::kFtp);
  StartWith(wall, {});  // 72 records
  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wall, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        const platform::IpAddress address = Nth(true, t * kPerThread + i);
        wall.RecordFailure(address);
        wall.CheckLogin(address);
        wall.CheckConnect(address);
        wall.IsFull(true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Exactly the table's worth of distinct addresses kept a record each (the
  // later ones took the places of the earlier ones).
  int kept = 0;
  for (uint32_t n = 0; n < kThreads * kPerThread; ++n) kept += wall.Forget(Nth(true, n)) ? 1 : 0;
  EXPECT_EQ(kept, 72);
  EXPECT_EQ(wall.CountBlocked(true), 0);
}

}  // namespace
}  // namespace orvel
