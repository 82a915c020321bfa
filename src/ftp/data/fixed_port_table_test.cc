// The fixed data port's wait-session table, identification line, token and
// key, without the listener threads.
#include "ftp/data/fixed_port_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "auth/fixed_port_key.h"
#include "core/digest.h"

namespace orvel::ftp {
namespace {

// Exactly 32 lower-case hexadecimal characters, the length Add demands; the upper-case copies
// below test case handling.
const std::string kKey = "0123456789abcdef0123456789abcdef";

platform::Endpoint Addr(uint32_t a) { return platform::Endpoint::FromIpv4(a, 40000); }

// A connected socket of the loopback, so that the table holds something
// real: `client` is the client's end.
struct Pair {
  platform::Socket server;
  platform::Socket client;
};
// Port 0 lets the system choose a free loopback port, which LocalAddress reads back so the client
// end can connect to it. The accepted `server` end is what the tests hand to Identify, which moves
// it into the table.
Pair MakePair() {
  Pair p;
  platform::Socket listener = platform::Socket::CreateTcp(4);
  EXPECT_TRUE(listener.Bind(platform::Endpoint::Loopback(4, 0)));
  EXPECT_TRUE(listener.Listen(1));
  platform::Endpoint local;
  EXPECT_TRUE(listener.LocalAddress(&local));
  p.client = platform::Socket::CreateTcp(4);
  EXPECT_TRUE(p.client.Connect(local, 2000));
  p.server = listener.Accept(nullptr);
  EXPECT_TRUE(p.server.valid());
  return p;
}

std::string Line(std::string_view body) { return std::string(body) + "\r\n"; }

// Every well-formed line is 43 bytes: 8 index digits, a blank, 32 key characters, CR LF. A line of
// any other length, like the 14 and 44 byte ones below, is not ok.
TEST(FixedPortIdentLine, Parsing) {
  struct Case {
    std::string received;
    bool line_ok;
    bool parsed;
    uint32_t index;
    std::string key;
  };
  // In the third case the last two bytes are "xy", not CR LF, so `line_ok` is false. "%33s" still
  // reads 33 characters, the key plus "x".
  const Case cases[] = {
      {Line("00000005 " + kKey), true, true, 5, kKey},
      {Line("0000003f " + std::string("ABCDEF") + kKey.substr(6)), true, true, 63,
       "ABCDEF" + kKey.substr(6)},
      // No CR LF at the end: marked failed, the fields still read.
      {"00000005 " + kKey + "xy", false, true, 5, kKey + "x"},
      // A blank where the key belongs.
      {Line("00000005                                 "), true, false, 0, ""},
      // No hexadecimal index.
      {Line("zzzzzzzz " + kKey), true, false, 0, ""},
      // Too short or too long: nothing parsed.
      {Line("00000005 abc"), false, false, 0, ""},
      {Line("00000005 " + kKey + "0"), false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    IdentLine line = ParseIdentLine(c.received);
    EXPECT_EQ(line.line_ok, c.line_ok);
    EXPECT_EQ(line.parsed, c.parsed);
    // Index and key are only meaningful when both fields were read, so failed parses check only
    // the flags.
    if (c.parsed) {
      EXPECT_EQ(line.index, c.index);
      EXPECT_EQ(line.key, c.key);
    }
  }
}

// The line a client builds for slot 17 must be exactly the 43 bytes the server's parser accepts.
TEST(FixedPortIdentLine, ClientLineIsWhatTheServerReads) {
  const std::string key = auth::FixedPortSessionKey(0x1234abcd, 0xfeedbeef00112233ull);
  const std::string line = auth::FixedPortIdentLine(17, key);
  ASSERT_EQ(line.size(), kIdentLineBytes);
  IdentLine parsed = ParseIdentLine(line);
  EXPECT_TRUE(parsed.line_ok);
  EXPECT_TRUE(parsed.parsed);
  EXPECT_EQ(parsed.index, 17u);
  EXPECT_EQ(parsed.key, key);
}

// Both numbers are printed unpadded and joined before hashing: 0x1f and 0xabc give "1fabc", and 0
// and 0 give "00".
TEST(FixedPortKey, DigestOfValueAndTokenInHex) {
  EXPECT_EQ(FixedPortKey(0x1f, 0xabc), Md5Hex("1fabc"));
  const std::string key = FixedPortKey(0, 0);
  EXPECT_EQ(key, Md5Hex("00"));
  EXPECT_EQ(key.size(), kFixedKeyChars);
  for (char c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key;
}

// Slot and tick vary over 200 calls, and all 200 tokens must differ. Each 32-bit half must be at
// least 100.
TEST(FixedPortToken, HalvesNeverSmallAndTokensDiffer) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    uint64_t t = FixedPortToken(i % 64, 1700000000, 5000 + i, 90000000u);
    EXPECT_GE(static_cast<uint32_t>(t), 100u);
    EXPECT_GE(static_cast<uint32_t>(t >> 32), 100u);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ScanHex64, ReadsLikeTheCLibrary) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  // "12zz" stops at the first non-hexadecimal character and gives 0x12. "-1" is negated like the C
  // library does, giving all ones. Seventeen digits overflow and saturate at all ones.
  const Case cases[] = {
      {"1f", true, 0x1f},          {"  0xABc", true, 0xabc},  {"ffffffffffffffff", true, ~0ull},
      {"1ffffffffffffffff", true, ~0ull},  // saturates
      {"12zz", true, 0x12},        {"", false, 0},            {"zz", false, 0},
      {"-1", true, ~0ull},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ScanHex64(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(FixedPortTable, AddRefusesBadIndexAndKey) {
  FixedPortTable table;
  // Valid indices are 0 to 63, so 64 and -1 fail. A 31-character key also fails, and a refused Add
  // leaves its entry inactive.
  EXPECT_FALSE(table.Add(64, Addr(1), kKey, false, true, 1, nullptr, 100));
  EXPECT_FALSE(table.Add(-1, Addr(1), kKey, false, true, 1, nullptr, 100));
  EXPECT_FALSE(table.Add(3, Addr(1), kKey.substr(1), false, true, 1, nullptr, 100));
  EXPECT_FALSE(table.IsActive(3));
  EXPECT_TRUE(table.Add(63, Addr(1), kKey, false, true, 1, nullptr, 100));
  EXPECT_TRUE(table.IsActiveWithKey(63, kKey));
  // IsActiveWithKey compares exactly, unlike Identify, so the upper-case key does not match.
  EXPECT_FALSE(table.IsActiveWithKey(63, "0123456789ABCDEF0123456789ABCDEF"));
}

TEST(FixedPortTable, IdentifyChecksAddressKeyAndState) {
  FixedPortTable table;
  WL_WaitMutex wake;
  ASSERT_TRUE(wake.Init(1));
  ASSERT_TRUE(table.Add(7, Addr(0x7f000001), kKey, false, true, 0xbeef, &wake, 100));
  EXPECT_EQ(table.WaitingFor(Addr(0x7f000001)), 1);
  EXPECT_EQ(table.WaitingFor(Addr(0x7f000002)), 0);
  std::string answered;
  auto respond = [&](std::string_view a) {
    answered = std::string(a);
    return true;
  };
  Pair p = MakePair();
  // Another address, another slot, a wrong key, a bad line: refused, no answer.
  EXPECT_FALSE(table.Identify(7, Addr(0x7f000002), kKey, false, &p.server, 101, respond));
  EXPECT_FALSE(table.Identify(8, Addr(0x7f000001), kKey, false, &p.server, 101, respond));
  EXPECT_FALSE(table.Identify(7, Addr(0x7f000001), "f" + kKey.substr(1), false, &p.server, 101,
                              respond));
  EXPECT_FALSE(table.Identify(7, Addr(0x7f000001), kKey, true, &p.server, 101, respond));
  // A refused identification leaves the socket with the caller, here still valid.
  EXPECT_TRUE(p.server.valid());
  // The last answer is that of the bad line: the entry answers before the
  // failure closes the connection.
  EXPECT_EQ(answered, "200 beef\r\n");
  answered.clear();
  // Case does not matter on the line; the 33rd character is ignored.
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // Only the first 32 characters are compared, so the 33rd "x" is ignored.
  EXPECT_TRUE(table.Identify(7, Addr(0x7f000001), upper + "x", false, &p.server, 102, respond));
  EXPECT_EQ(answered, "200 beef\r\n");
  // The socket moved into the entry, so the caller's copy is empty.
  EXPECT_FALSE(p.server.valid());
  EXPECT_TRUE(wake.Wait(0));  // the worker was woken
  EXPECT_TRUE(table.IsConnected(7));
  // The entry is now connected (state 2), and WaitingFor counts only waiting entries.
  EXPECT_EQ(table.WaitingFor(Addr(0x7f000001)), 0);
  // A second connection for the same entry finds it connected already.
  Pair q = MakePair();
  // The entry is no longer waiting, so this connection is refused.
  EXPECT_FALSE(table.Identify(7, Addr(0x7f000001), kKey, false, &q.server, 103, respond));
}

TEST(FixedPortTable, ProtectedAndSilentEntriesAnswer) {
  FixedPortTable table;
  // Entry 1 is protected and answers with 234. Entry 2 has `response` false, so respond is never
  // called and `answered` keeps "none".
  ASSERT_TRUE(table.Add(1, Addr(1), kKey, true, true, 0x0a, nullptr, 100));
  ASSERT_TRUE(table.Add(2, Addr(1), kKey, false, false, 0x0b, nullptr, 100));
  std::string answered = "none";
  auto respond = [&](std::string_view a) {
    answered = std::string(a);
    return true;
  };
  Pair p = MakePair();
  EXPECT_TRUE(table.Identify(1, Addr(1), kKey, false, &p.server, 101, respond));
  EXPECT_EQ(answered, "234 000a\r\n");
  answered = "none";
  Pair q = MakePair();
  EXPECT_TRUE(table.Identify(2, Addr(1), kKey, false, &q.server, 101, respond));
  EXPECT_EQ(answered, "none");
  // An answer that cannot be sent refuses the connection.
  ASSERT_TRUE(table.Add(3, Addr(1), kKey, false, true, 1, nullptr, 100));
  Pair r = MakePair();
  // A respond callback that returns false counts as an unsent answer. The socket is not taken and
  // the entry stays waiting.
  EXPECT_FALSE(table.Identify(3, Addr(1), kKey, false, &r.server, 101,
                              [](std::string_view) { return false; }));
  EXPECT_FALSE(table.IsConnected(3));
}

TEST(FixedPortTable, TakeAndReadiness) {
  FixedPortTable table;
  platform::Socket out;
  // An empty key means the session never registered, so the result is kNone. A key whose entry is
  // free gives kInactive.
  EXPECT_EQ(table.Readiness(4, ""), FixedReadiness::kNone);
  EXPECT_EQ(table.Readiness(4, kKey), FixedReadiness::kInactive);
  EXPECT_EQ(table.Take(4, kKey, &out), TakeResult::kInactive);
  ASSERT_TRUE(table.Add(4, Addr(1), kKey, false, false, 1, nullptr, 100));
  EXPECT_EQ(table.Readiness(4, kKey), FixedReadiness::kReady);
  // Readiness already reports ready while the entry is waiting, but Take has nothing to give until
  // Identify moves a socket in.
  EXPECT_EQ(table.Take(4, kKey, &out), TakeResult::kWaiting);
  Pair p = MakePair();
  ASSERT_TRUE(table.Identify(4, Addr(1), kKey, false, &p.server, 101,
                             [](std::string_view) { return true; }));
  // The key is compared exactly when the worker takes it.
  EXPECT_EQ(table.Take(4, kKey, &out), TakeResult::kTaken);
  EXPECT_TRUE(out.valid());
  // Taking the socket frees the entry, so a second Take finds nothing.
  EXPECT_FALSE(table.IsActive(4));
  EXPECT_EQ(table.Take(4, kKey, &out), TakeResult::kInactive);
}

TEST(FixedPortTable, SweepDropsUntakenConnectionsAndRemembersTheKey) {
  FixedPortTable table;
  auto ok = [](std::string_view) { return true; };
  ASSERT_TRUE(table.Add(1, Addr(1), kKey, false, false, 1, nullptr, 100));
  ASSERT_TRUE(table.Add(2, Addr(2), kKey, false, false, 1, nullptr, 100));
  ASSERT_TRUE(table.Add(3, Addr(3), kKey, false, false, 1, nullptr, 100));
  Pair a = MakePair(), b = MakePair();
  ASSERT_TRUE(table.Identify(1, Addr(1), kKey, false, &a.server, 100, ok));
  ASSERT_TRUE(table.Identify(2, Addr(2), kKey, false, &b.server, 1000, ok));  // in the future
  // Waiting entries (3) never time out here; the worker's wait does that.
  auto dropped = table.SweepConnected(200, 210);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].index, 2);
  // At 311 entry 1 has waited 211 seconds, more than 210, so it goes. Entry 3 never connected and
  // stays.
  dropped = table.SweepConnected(311, 210);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].index, 1);
  EXPECT_TRUE(table.IsActive(3));
  // The sweep remembers the dropped key, so only that key reads kTimedOut.
  EXPECT_EQ(table.Readiness(1, kKey), FixedReadiness::kTimedOut);
  EXPECT_EQ(table.Readiness(1, "f" + kKey.substr(1)), FixedReadiness::kInactive);
  // The client sees its connection closed.
  char c;
  EXPECT_TRUE(a.client.WaitReadable(2000) == platform::WaitResult::kReady);
  // A zero-byte receive after readable means the server end was closed.
  EXPECT_EQ(a.client.Recv(&c, 1), 0);
  // The remembered time-out goes with the next change of the entry.
  table.Remove(1);
  EXPECT_EQ(table.Readiness(1, kKey), FixedReadiness::kInactive);
}

TEST(FixedPortTable, RemoveTellsWhetherTheEntryWaited) {
  FixedPortTable table;
  uint16_t number = 0;
  bool active = true;
  // A free entry returns false and sets `was_active` to false.
  EXPECT_FALSE(table.Remove(5, &number, &active));
  EXPECT_FALSE(active);
  ASSERT_TRUE(table.Add(5, Addr(1), kKey, false, false, 0x1234, nullptr, 100));
  EXPECT_TRUE(table.Remove(5, &number, &active));
  EXPECT_TRUE(active);
  EXPECT_EQ(number, 0x1234);
  EXPECT_FALSE(table.IsActive(5));
  // An index out of range is simply refused.
  EXPECT_FALSE(table.Remove(99));
}

}  // namespace
}  // namespace orvel::ftp
