// Tests for the computer's own addresses: adapter listing, the source-address
// probe (which must send nothing) and literal resolution.
#include "platform/net_interfaces.h"

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace orvel::platform {
namespace {

// Compares by SameHost, so ports and scopes do not matter.
bool Contains(const std::vector<Endpoint>& list, const Endpoint& a) {
  for (const Endpoint& x : list) {
    if (x.SameHost(a)) return true;
  }
  return false;
}

// Each listed address must have the requested family, port 0 and no duplicate. The list without
// loopback must be a subset of the full one.
TEST(LocalAddresses, ListsEachAddressOnceAndLoopbackOnlyWhenAsked) {
  for (int family : {4, 6}) {
    std::vector<Endpoint> all = LocalAddresses(family, true);
    std::vector<Endpoint> outside = LocalAddresses(family);
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].family, family);
      EXPECT_EQ(all[i].port, 0);
      for (size_t j = i + 1; j < all.size(); ++j) {
        EXPECT_FALSE(all[i].SameHost(all[j])) << all[i].ToText() << " listed twice";
      }
    }
    for (const Endpoint& a : outside) {
      EXPECT_FALSE(a.IsLoopback()) << a.ToText();
      EXPECT_TRUE(Contains(all, a)) << a.ToText();
    }
    EXPECT_GE(all.size(), outside.size());
  }
  // The loopback adapter is up wherever these tests run.
  EXPECT_TRUE(Contains(LocalAddresses(4, true), Endpoint::Loopback(4)));
  // Family 5 maps to AF_UNSPEC, so nothing is listed.
  EXPECT_TRUE(LocalAddresses(5, true).empty());
}

TEST(SourceAddressFor, ProbeFindsLoopbackAndSendsNothing) {
  for (int family : {4, 6}) {
    // A receiver on the probed port: the probe must not send it a datagram.
    Socket receiver = Socket::CreateUdp(family);
    // Binding to port 0 lets the system pick a port, which LocalAddress then reads back as the
    // probe target.
    ASSERT_TRUE(receiver.Bind(Endpoint::Loopback(family)));
    Endpoint target;
    ASSERT_TRUE(receiver.LocalAddress(&target));

    Endpoint source;
    ASSERT_TRUE(SourceAddressFor(target, &source)) << "family " << family;
    EXPECT_EQ(source.family, family);
    EXPECT_TRUE(source.IsLoopback()) << source.ToText();
    EXPECT_EQ(source.port, 0);
    // 200 ms with no datagram shows that the probe's connect sent nothing.
    EXPECT_EQ(receiver.WaitReadable(200), WaitResult::kTimeout);
  }
  Endpoint unchanged = Endpoint::FromIpv4(0x01020304);
  Endpoint bad;
  bad.family = 5;
  // An unknown family makes the probe fail and leaves `unchanged` as it was.
  EXPECT_FALSE(SourceAddressFor(bad, &unchanged));
  EXPECT_EQ(unchanged.ToText(), "1.2.3.4");
}

TEST(ResolveHost, LiteralsResolveToThemselvesWithThePort) {
  std::vector<Endpoint> v4 = ResolveHost("127.0.0.1", 4, 25);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0], Endpoint::Loopback(4, 25));
  std::vector<Endpoint> v6 = ResolveHost("::1", 6, 465);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0], Endpoint::Loopback(6, 465));
  EXPECT_TRUE(ResolveHost("", 4).empty());
  // The zero byte inside the eleven-character host makes the lookup fail.
  EXPECT_TRUE(ResolveHost(std::string("127.0.0.1\0x", 11), 4).empty());
  // Family 7 is refused before any lookup is made.
  EXPECT_TRUE(ResolveHost("127.0.0.1", 7).empty());
}

}  // namespace
}  // namespace orvel::platform
