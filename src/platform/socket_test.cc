// Tests for sockets over loopback: listen, accept, connect, send, receive,
// would-block reporting, family separation, shutdown from another thread,
// readiness waits and sendfile.
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/socket_poll.h"

namespace orvel::platform {
namespace {

// Used as the limit for waits that loopback should satisfy at once, so a healthy run never waits
// this long.
constexpr int kWaitMs = 5000;  // generous: only reached when something is broken

// A listening loopback socket of `family` on a port the system chose.
Socket MakeListener(int family, int backlog = 8) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. On failure the test goes on and fails later with an invalid socket.
  Socket s = Socket::CreateTcp(family);
  EXPECT_TRUE(s.valid()) << SystemErrorText(s.last_error());
  // An IPv6 listener is kept to IPv6 alone, so its port says nothing about IPv4.
  if (family == 6) {
    EXPECT_TRUE(s.SetV6Only());
  }
  EXPECT_TRUE(s.Bind(Endpoint::Loopback(family))) << SystemErrorText(s.last_error());
  EXPECT_TRUE(s.Listen(backlog));
  return s;
}

// Reads back the port the system gave at bind time through LocalAddress.
uint16_t PortOf(const Socket& s) {
  Endpoint a;
  EXPECT_TRUE(s.LocalAddress(&a));
  return a.port;
}

// A connected client and server socket pair of one family.
struct Connection {
  Socket client;
  Socket server;
};

// The client connects before any Accept: loopback finishes the handshake and the connection waits
// in the listener's queue. The listener is destroyed on return; the accepted connection outlives
// it.
Connection Connect(int family) {
  Connection c;
  Socket listener = MakeListener(family);
  c.client = Socket::CreateTcp(family);
  EXPECT_TRUE(c.client.Connect(Endpoint::Loopback(family, PortOf(listener)), kWaitMs))
      << SystemErrorText(c.client.last_error());
  EXPECT_EQ(listener.WaitReadable(kWaitMs), WaitResult::kReady);
  c.server = listener.Accept(nullptr);
  EXPECT_TRUE(c.server.valid());
  return c;
}

// Makes one receive after the wait, so it returns at most what has arrived so far. The small
// writes in these tests arrive whole over loopback. An end of stream (0) or an error (-1) both
// give an empty string.
std::string RecvSome(Socket& s, size_t max = 4096) {
  std::string buf(max, '\0');
  EXPECT_EQ(s.WaitReadable(kWaitMs), WaitResult::kReady);
  int64_t n = s.Recv(buf.data(), buf.size());
  EXPECT_GE(n, 0) << SystemErrorText(s.last_error());
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

class SocketFamilyTest : public testing::TestWithParam<int> {};

// Runs each SocketFamilyTest for families 4 and 6, named Ipv4 and Ipv6.
INSTANTIATE_TEST_SUITE_P(Families, SocketFamilyTest, testing::Values(4, 6),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Ipv" + std::to_string(info.param);
                         });

TEST_P(SocketFamilyTest, ListenConnectAcceptExchange) {
  const int family = GetParam();
  Socket listener = MakeListener(family);
  // Non-blocking, so the Accept just below can report an empty queue as would-block.
  ASSERT_TRUE(listener.SetNonBlocking());
  const uint16_t port = PortOf(listener);
  ASSERT_NE(port, 0);

  // Nothing pending: a non-blocking accept reports would-block, not an error.
  bool would_block = false;
  Socket none = listener.Accept(nullptr, &would_block);
  EXPECT_FALSE(none.valid());
  EXPECT_TRUE(would_block);

  Socket client = Socket::CreateTcp(family);
  ASSERT_TRUE(client.Connect(Endpoint::Loopback(family, port), kWaitMs))
      << SystemErrorText(client.last_error());
  ASSERT_EQ(listener.WaitReadable(kWaitMs), WaitResult::kReady);
  Endpoint peer;
  // would_block is still true from the first Accept, so the EXPECT_FALSE below shows that Accept
  // clears it on success.
  Socket server = listener.Accept(&peer, &would_block);
  ASSERT_TRUE(server.valid()) << SystemErrorText(listener.last_error());
  EXPECT_FALSE(would_block);

  // Both ends agree on who is who, ports included.
  Endpoint client_local, client_peer, server_local;
  ASSERT_TRUE(client.LocalAddress(&client_local));
  ASSERT_TRUE(client.PeerAddress(&client_peer));
  ASSERT_TRUE(server.LocalAddress(&server_local));
  EXPECT_EQ(peer.family, family);
  EXPECT_TRUE(peer.IsLoopback());
  // The accepted peer is the client's local address, and the client's peer is the server's local
  // address, on the listener's port.
  EXPECT_EQ(peer, client_local);
  EXPECT_EQ(client_peer, server_local);
  EXPECT_EQ(server_local.port, port);

  // "USER anonymous\r\n" is 4 + 1 + 9 + 2 = 16 bytes, and the reply "331 ok\r\n" is 8.
  EXPECT_EQ(client.Send("USER anonymous\r\n"), 16);
  EXPECT_EQ(RecvSome(server), "USER anonymous\r\n");
  EXPECT_EQ(server.Send("331 ok\r\n"), 8);
  ASSERT_TRUE(server.ShutdownWrite());
  // The data sent before the shutdown arrives, then the end of the stream.
  EXPECT_EQ(RecvSome(client), "331 ok\r\n");
  char byte;
  EXPECT_EQ(client.WaitReadable(kWaitMs), WaitResult::kReady);
  // After the server's ShutdownWrite and the data it sent before, a receive returns 0, the end of
  // the stream.
  EXPECT_EQ(client.Recv(&byte, 1), 0);
  // Shut for writing only: the server still receives.
  EXPECT_EQ(client.Send("QUIT\r\n"), 6);
  EXPECT_EQ(RecvSome(server), "QUIT\r\n");
}

TEST_P(SocketFamilyTest, EmptyNonBlockingReceiveWouldBlock) {
  Connection c = Connect(GetParam());
  ASSERT_TRUE(c.server.SetNonBlocking());
  char buf[16];
  bool would_block = false;
  EXPECT_EQ(c.server.Recv(buf, sizeof(buf), &would_block), -1);
  EXPECT_TRUE(would_block);
  // Nothing sent yet: a zero-time wait times out and no bytes are waiting.
  EXPECT_EQ(c.server.WaitReadable(0), WaitResult::kTimeout);
  EXPECT_EQ(c.server.BytesAvailable(), 0);

  ASSERT_EQ(c.client.Send("abc"), 3);
  ASSERT_EQ(c.server.WaitReadable(kWaitMs), WaitResult::kReady);
  EXPECT_EQ(c.server.BytesAvailable(), 3);
  // The three bytes "abc" come back whole, and would_block is cleared on success.
  EXPECT_EQ(c.server.Recv(buf, sizeof(buf), &would_block), 3);
  EXPECT_FALSE(would_block);
}

// Both buffers shrink to 4096 bytes, so a few 64 KiB sends fill them. The loop stops at the first
// would-block, and at most 10000 sends are made. Partial sends count toward total; any -1 must be
// the would-block kind.
TEST_P(SocketFamilyTest, FullSendBufferWouldBlockThenBrokenConnectionIsAnError) {
  Connection c = Connect(GetParam());
  ASSERT_TRUE(c.client.SetNonBlocking());
  ASSERT_TRUE(c.client.SetSendBuffer(4096));
  ASSERT_TRUE(c.server.SetReceiveBuffer(4096));
  const std::string chunk(65536, 'x');
  bool would_block = false;
  int64_t total = 0;
  for (int i = 0; i < 10000 && !would_block; ++i) {
    int64_t n = c.client.Send(chunk, &would_block);
    if (n > 0) total += n;
    if (n < 0) {
      ASSERT_TRUE(would_block) << SystemErrorText(c.client.last_error());
    }
  }
  ASSERT_TRUE(would_block) << "the send buffer never filled";
  EXPECT_GT(total, 0);
  // With the buffer full, a zero-time wait to send times out.
  EXPECT_EQ(c.client.WaitWritable(0), WaitResult::kTimeout);

  // The peer goes away: sends now fail as errors, not as "no room", and no
  // SIGPIPE ends the process.
  c.server.Close();
  int64_t n = 0;
  for (int i = 0; i < 100; ++i) {
    c.client.WaitWritable(200);
    n = c.client.Send(chunk, &would_block);
    if (n < 0 && !would_block) break;
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(would_block);
  // Either errno is accepted, since the connection can be reported as reset or as broken.
  EXPECT_TRUE(c.client.last_error() == EPIPE || c.client.last_error() == ECONNRESET)
      << SystemErrorText(c.client.last_error());
}

TEST_P(SocketFamilyTest, ShutdownFromAnotherThreadEndsBlockedReceive) {
  Connection c = Connect(GetParam());
  // Starts at -2, a value Recv never returns, so a store by the reader shows in the check.
  std::atomic<int64_t> result{-2};
  std::thread reader([&] {
    char buf[64];
    result = c.server.Recv(buf, sizeof(buf));  // blocking, nothing will come
  });
  // Give the reader time to block; the outcome is the same if it has not yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Shutting the server down from this thread makes its blocked receive return 0, the end of the
  // stream.
  EXPECT_TRUE(c.server.ShutdownBoth());
  reader.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_P(SocketFamilyTest, DestroyedSocketClosesTheConnection) {
  Connection c = Connect(GetParam());
  // Moving leaves the source invalid. The inner block then destroys the last owner, closing the
  // descriptor, and the client reads the end of the stream.
  Socket moved = std::move(c.server);
  EXPECT_FALSE(c.server.valid());
  ASSERT_TRUE(moved.valid());
  { Socket sink = std::move(moved); }
  char byte;
  ASSERT_EQ(c.client.WaitReadable(kWaitMs), WaitResult::kReady);
  EXPECT_EQ(c.client.Recv(&byte, 1), 0);
}

TEST_P(SocketFamilyTest, RefusedConnectionIsReported) {
  const int family = GetParam();
  // A bound socket that does not listen: connections to its port are refused.
  Socket bound = Socket::CreateTcp(family);
  // Bound but never listening, so the port is held and connections to it are refused.
  ASSERT_TRUE(bound.Bind(Endpoint::Loopback(family)));
  const Endpoint target = Endpoint::Loopback(family, PortOf(bound));

  Socket blocking = Socket::CreateTcp(family);
  EXPECT_FALSE(blocking.Connect(target, kWaitMs));
  EXPECT_EQ(blocking.last_error(), ECONNREFUSED);
  // Connect leaves a blocking socket blocking.
  EXPECT_EQ(::fcntl(blocking.fd(), F_GETFL, 0) & O_NONBLOCK, 0);

  // The sliced form the active data connection uses.
  Socket sliced = Socket::CreateTcp(family);
  ASSERT_TRUE(sliced.SetNonBlocking());
  ConnectStatus status = sliced.StartConnect(target);
  if (status == ConnectStatus::kInProgress) {
    EXPECT_NE(sliced.WaitWritable(kWaitMs), WaitResult::kTimeout);
    EXPECT_FALSE(sliced.FinishConnect());
  } else {
    EXPECT_EQ(status, ConnectStatus::kFailed);
  }
  EXPECT_EQ(sliced.last_error(), ECONNREFUSED);
}

TEST_P(SocketFamilyTest, SlicedConnectSucceeds) {
  const int family = GetParam();
  Socket listener = MakeListener(family);
  Socket client = Socket::CreateTcp(family);
  ASSERT_TRUE(client.SetNonBlocking());
  ConnectStatus status = client.StartConnect(Endpoint::Loopback(family, PortOf(listener)));
  ASSERT_NE(status, ConnectStatus::kFailed) << SystemErrorText(client.last_error());
  // kConnected needs no wait. kInProgress must wait until it can send, then call FinishConnect to
  // learn the outcome.
  if (status == ConnectStatus::kInProgress) {
    ASSERT_EQ(client.WaitWritable(kWaitMs), WaitResult::kReady);
    EXPECT_TRUE(client.FinishConnect()) << SystemErrorText(client.last_error());
  }
  Endpoint peer;
  EXPECT_TRUE(client.PeerAddress(&peer));
  // The connection reached the listener's own port.
  EXPECT_EQ(peer.port, PortOf(listener));
}

TEST(Socket, ConnectGivesUpAfterItsTimeLimit) {
  // A listener that never accepts: once its queue is full the stack drops
  // further connection requests, so a connect can only time out.
  Socket listener = MakeListener(4, 0);
  const Endpoint target = Endpoint::Loopback(4, PortOf(listener));
  // Connections that got through are kept in this vector so they keep holding the queue.
  // Destroying them would close them and free room.
  std::vector<Socket> queued;
  bool timed_out = false;
  // Up to 32 clients, each allowed 300 ms. The first one that cannot connect must fail with
  // ETIMEDOUT. If all 32 connect, the test is skipped.
  for (int i = 0; i < 32 && !timed_out; ++i) {
    Socket client = Socket::CreateTcp(4);
    if (client.Connect(target, 300)) {
      queued.push_back(std::move(client));
      continue;
    }
    ASSERT_EQ(client.last_error(), ETIMEDOUT) << SystemErrorText(client.last_error());
    // The socket stays usable as the caller left it: blocking.
    EXPECT_EQ(::fcntl(client.fd(), F_GETFL, 0) & O_NONBLOCK, 0);
    timed_out = true;
  }
  if (!timed_out) GTEST_SKIP() << "this network stack never drops connection requests";
}

TEST(Socket, Ipv6OnlyListenerLeavesThePortToIpv4) {
  Socket v6 = Socket::CreateTcp(6);
  ASSERT_TRUE(v6.SetReuseAddr());
  ASSERT_TRUE(v6.SetV6Only());
  // With IPV6_V6ONLY set before Bind, the IPv6 wildcard listener claims the port for IPv6 only.
  ASSERT_TRUE(v6.Bind(Endpoint::Any(6)));
  ASSERT_TRUE(v6.Listen(8));
  ASSERT_TRUE(v6.SetNonBlocking());
  const uint16_t port = PortOf(v6);

  // Nothing on IPv4 yet: an IPv4 client cannot reach the IPv6 listener.
  Socket early = Socket::CreateTcp(4);
  // No IPv4 socket holds the port yet, so the IPv4 client is refused.
  EXPECT_FALSE(early.Connect(Endpoint::Loopback(4, port), kWaitMs));
  EXPECT_EQ(early.last_error(), ECONNREFUSED);

  // An IPv4 listener takes the same port beside it, and gets the IPv4 client.
  Socket v4 = Socket::CreateTcp(4);
  ASSERT_TRUE(v4.SetReuseAddr());
  ASSERT_TRUE(v4.Bind(Endpoint::Any(4, port))) << SystemErrorText(v4.last_error());
  ASSERT_TRUE(v4.Listen(8));
  Socket client = Socket::CreateTcp(4);
  ASSERT_TRUE(client.Connect(Endpoint::Loopback(4, port), kWaitMs));
  ASSERT_EQ(v4.WaitReadable(kWaitMs), WaitResult::kReady);
  Endpoint peer;
  EXPECT_TRUE(v4.Accept(&peer).valid());
  EXPECT_EQ(peer.family, 4);
  bool would_block = false;
  // The IPv4 connection went only to the IPv4 listener, so the non-blocking IPv6 listener has
  // nothing to accept.
  EXPECT_FALSE(v6.Accept(nullptr, &would_block).valid());
  EXPECT_TRUE(would_block);
}

TEST(Socket, BindFirstFreeMovesPastTakenPorts) {
  Socket taken = Socket::CreateTcp(4);
  ASSERT_TRUE(taken.Bind(Endpoint::Loopback(4)));
  ASSERT_TRUE(taken.Listen(1));
  const uint16_t port = PortOf(taken);

  Socket one_try = Socket::CreateTcp(4);
  // The taken port as the only try: 0 comes back, with EADDRINUSE.
  EXPECT_EQ(one_try.BindFirstFree(Endpoint::Loopback(4), port, 1), 0);
  EXPECT_EQ(one_try.last_error(), EADDRINUSE);

  const int attempts = 64;
  // Skipped when port + 64 would pass 65535, because the search never goes beyond it.
  if (port > 65535 - attempts) GTEST_SKIP() << "port too close to the top to test";
  Socket s = Socket::CreateTcp(4);
  uint16_t got = s.BindFirstFree(Endpoint::Loopback(4), port, attempts);
  ASSERT_NE(got, 0) << SystemErrorText(s.last_error());
  // The taken port is passed over, so the bound port lies strictly above it and below port +
  // attempts.
  EXPECT_GT(got, port);
  EXPECT_LT(got, port + attempts);
  EXPECT_EQ(PortOf(s), got);
}

TEST(Socket, BindFirstFreeStopsAtTheLastPort) {
  // Whatever holds 65535, the search must not wrap around to port 0 (which
  // would bind a random port) or beyond.
  Socket s = Socket::CreateTcp(4);
  // From 65535 only that one port can be tried. Either it binds, or 0 comes back with no wrap to
  // low ports.
  uint16_t got = s.BindFirstFree(Endpoint::Loopback(4), 65535, 10);
  if (got != 0) {
    EXPECT_EQ(got, 65535);
    EXPECT_EQ(PortOf(s), 65535);
  }
  Socket zero = Socket::CreateTcp(4);
  // A search starting at port 0 must report no port rather than take one the system picks.
  EXPECT_EQ(zero.BindFirstFree(Endpoint::Loopback(4), 0, 10), 0);
}

TEST(LocalPortRange, ParsesTheSystemTexts) {
  using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;
  // Each case gives the two system texts, whether parsing succeeds, and the expected low, high and
  // reserved ranges.
  struct Case {
    const char* range;
    const char* reserved;
    bool ok;
    uint16_t low, high;
    Ranges want;
  } cases[] = {
      {"32768\t60999\n", "\n", true, 32768, 60999, {}},
      {"1024 65535", "", true, 1024, 65535, {}},
      {"40000\t40000\n", "40000,41000-41010, 42000\n", true, 40000, 40000,
       {{40000, 40000}, {41000, 41010}, {42000, 42000}}},
      // A reserved entry the system would not write reserves nothing.
      {"30000\t40000", "9-3,x,70000,35000", true, 30000, 40000, {{35000, 35000}}},
      {"", "", false, 0, 0, {}},
      {"40000", "", false, 0, 0, {}},
      {"50000\t40000", "", false, 0, 0, {}},
      {"0\t40000", "", false, 0, 0, {}},
      {"30000\t70000", "", false, 0, 0, {}},
      {"3x000\t40000", "", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("range \"") + c.range + "\" reserved \"" + c.reserved + "\"");
    LocalPortRange r;
    // Preset reserved ranges, so failing cases can show that the output was left alone. Low is
    // compared with the default, 32768.
    r.reserved = {{1, 2}};
    ASSERT_EQ(ParseLocalPortRange(c.range, c.reserved, &r), c.ok);
    if (!c.ok) {
      // Left alone.
      EXPECT_EQ(r.low, LocalPortRange().low);
      EXPECT_EQ(r.reserved, (Ranges{{1, 2}}));
      continue;
    }
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.reserved, c.want);
  }
  // Reserved ranges include both ends: with 150-160, ports 150 and 160 are reserved and 149 and
  // 161 are not.
  LocalPortRange r;
  ASSERT_TRUE(ParseLocalPortRange("100\t200", "150-160", &r));
  EXPECT_FALSE(r.Reserved(149));
  EXPECT_TRUE(r.Reserved(150));
  EXPECT_TRUE(r.Reserved(160));
  EXPECT_FALSE(r.Reserved(161));
  // Whether read from the system or defaulted, the range has a nonzero low no greater than its
  // high.
  const LocalPortRange& system = SystemLocalPortRange();
  EXPECT_GT(system.low, 0);
  EXPECT_LE(system.low, system.high);
}

// A range of the one port `port`.
LocalPortRange OnePort(uint16_t port) {
  LocalPortRange r;
  r.low = r.high = port;
  return r;
}

TEST(Socket, BindRandomPortStaysInItsRangeAndSkipsTakenAndReservedPorts) {
  const LocalPortRange& system = SystemLocalPortRange();
  // Twenty binds, each allowed 64 tries, must land inside the system range, off its reserved
  // ports. Each must be the port LocalAddress reports.
  for (int i = 0; i < 20; ++i) {
    Socket s = Socket::CreateTcp(4);
    uint16_t got = s.BindRandomPort(Endpoint::Loopback(4), system, 64);
    ASSERT_NE(got, 0) << SystemErrorText(s.last_error());
    EXPECT_GE(got, system.low);
    EXPECT_LE(got, system.high);
    EXPECT_FALSE(system.Reserved(got));
    EXPECT_EQ(PortOf(s), got);
  }

  Socket taken = MakeListener(4);
  const uint16_t port = PortOf(taken);
  Socket s = Socket::CreateTcp(4);
  // Even with SO_REUSEADDR, a port held by a listening socket cannot be bound, so five tries on
  // the one port give 0 and EADDRINUSE.
  s.SetReuseAddr();
  EXPECT_EQ(s.BindRandomPort(Endpoint::Loopback(4), OnePort(port), 5), 0);
  EXPECT_EQ(s.last_error(), EADDRINUSE);

  // Once the listener is closed, the port is refused only when marked reserved. Without the mark,
  // the same socket binds it after its earlier failed tries.
  taken.Close();
  LocalPortRange reserved = OnePort(port);
  reserved.reserved = {{port, port}};
  EXPECT_EQ(s.BindRandomPort(Endpoint::Loopback(4), reserved, 5), 0);
  EXPECT_EQ(s.BindRandomPort(Endpoint::Loopback(4), OnePort(port), 5), port);
}

TEST(Socket, BindRandomPortTakesBackAPortWhoseConnectionWaitsOutTimeWait) {
  // Our side closes first, as after a listing: its end of the connection
  // waits out TIME_WAIT on the listener's port.
  Socket listener = Socket::CreateTcp(4);
  ASSERT_TRUE(listener.SetReuseAddr());
  const uint16_t port = listener.BindRandomPort(Endpoint::Loopback(4), SystemLocalPortRange(), 64);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(listener.Listen(1));
  Socket client = Socket::CreateTcp(4);
  ASSERT_TRUE(client.Connect(Endpoint::Loopback(4, port), kWaitMs));
  ASSERT_EQ(listener.WaitReadable(kWaitMs), WaitResult::kReady);
  Socket server = listener.Accept(nullptr);
  ASSERT_TRUE(server.valid());
  listener.Close();
  // The server side shuts its sending first, and each side then reads the other's end of stream.
  // After the closes, the server's end of the connection, on the listener's port, waits out
  // TIME_WAIT.
  server.ShutdownWrite();
  EXPECT_EQ(RecvSome(client), "");
  client.Close();
  EXPECT_EQ(RecvSome(server), "");
  server.Close();

  // The port is taken again, and serves the next connection.
  Socket again = Socket::CreateTcp(4);
  ASSERT_TRUE(again.SetReuseAddr());
  // One try on exactly that port must succeed, since the new socket also has SO_REUSEADDR.
  ASSERT_EQ(again.BindRandomPort(Endpoint::Loopback(4), OnePort(port), 1), port)
      << SystemErrorText(again.last_error());
  ASSERT_TRUE(again.Listen(1));
  Socket next = Socket::CreateTcp(4);
  EXPECT_TRUE(next.Connect(Endpoint::Loopback(4, port), kWaitMs));
}

TEST(Socket, OptionsAreAcceptedOnTheirSocketKinds) {
  Socket tcp = Socket::CreateTcp(4);
  EXPECT_TRUE(tcp.SetNoDelay());
  EXPECT_TRUE(tcp.SetOobInline());
  EXPECT_TRUE(tcp.SetSendBuffer(32768));
  EXPECT_TRUE(tcp.SetReceiveBuffer(32768));
  EXPECT_TRUE(tcp.SetReuseAddr());
  EXPECT_TRUE(tcp.SetSendTimeout(300));
  EXPECT_TRUE(tcp.SetNonBlocking(true));
  EXPECT_TRUE(tcp.SetNonBlocking(false));
  // IPV6_V6ONLY means nothing to an IPv4 socket.
  EXPECT_FALSE(tcp.SetV6Only());
  EXPECT_NE(tcp.last_error(), 0);

  // Only families 4 and 6 create sockets. A default Socket has fd -1: its wait fails, its send
  // returns -1 and its shutdown returns false.
  EXPECT_FALSE(Socket::CreateTcp(5).valid());
  Socket closed;
  EXPECT_EQ(closed.WaitReadable(0), WaitResult::kFailed);
  EXPECT_EQ(closed.Send("x"), -1);
  EXPECT_FALSE(closed.ShutdownBoth());
}

// A blocking client with 4 KiB buffers and a one-second send time-out, whose peer never reads.
// Once the buffers fill, a send waits one second and returns -1 with would_block set. At most
// 10000 sends are made.
TEST(Socket, SendTimeoutEndsABlockedSendAsWouldBlock) {
  Connection c = Connect(4);
  ASSERT_TRUE(c.client.SetSendBuffer(4096));
  ASSERT_TRUE(c.server.SetReceiveBuffer(4096));
  ASSERT_TRUE(c.client.SetSendTimeout(1));
  const std::string chunk(65536, 'y');
  bool would_block = false;
  int64_t n = 0;
  for (int i = 0; i < 10000; ++i) {
    n = c.client.Send(chunk, &would_block);
    if (n < 0) break;
  }
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(would_block) << SystemErrorText(c.client.last_error());
}

TEST(Socket, UrgentDataIsReadInLine) {
  Connection c = Connect(4);
  ASSERT_TRUE(c.server.SetOobInline());
  // FTP clients send the Telnet "synch" before ABOR as urgent data.
  ASSERT_EQ(::send(c.client.fd(), "\xF2", 1, MSG_OOB), 1);
  ASSERT_EQ(c.client.Send("ABOR\r\n"), 6);
  std::string got;
  // Receives until the 1 + 6 = 7 bytes have arrived, since the urgent byte may come in a separate
  // receive. Stops early on the end of stream.
  while (got.size() < 7) {
    std::string part = RecvSome(c.server);
    if (part.empty()) break;
    got += part;
  }
  EXPECT_EQ(got,
            "\xF2"
            "ABOR\r\n");
}

TEST(PollSet, ReportsOnlyTheReadyEntries) {
  Connection a = Connect(4);
  Connection b = Connect(6);
  PollSet set;
  size_t ia = set.Add(a.server, kPollRead);
  size_t ib = set.Add(b.server, kPollRead);
  // A -1 descriptor is kept in the set and never becomes ready.
  size_t ignored = set.Add(-1, kPollRead);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.Wait(0), 0);

  ASSERT_EQ(b.client.Send("NOOP\r\n"), 6);
  // Only the IPv6 server has data, so Wait counts one entry. Entries without results are not
  // Ready.
  ASSERT_EQ(set.Wait(kWaitMs), 1);
  EXPECT_FALSE(set.Ready(ia));
  EXPECT_TRUE(set.Readable(ib));
  EXPECT_FALSE(set.Writable(ib));
  EXPECT_FALSE(set.Failed(ib));
  EXPECT_FALSE(set.Ready(ignored));

  // The end of a stream counts as readable too (the read then says 0).
  a.client.Close();
  int n = 0;
  // Both servers are now readable: a has the end of stream, and b still holds the unread
  // "NOOP\r\n". Up to 50 waits allow for the close to take effect, until the count reaches 2.
  for (int i = 0; i < 50 && n < 2; ++i) n = set.Wait(kWaitMs);
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(set.Readable(ia));
  char byte;
  EXPECT_EQ(a.server.Recv(&byte, 1), 0);

  // Write interest on a fresh set: an idle connection has room to send.
  set.Clear();
  size_t iw = set.Add(a.server, kPollWrite);
  size_t ir = set.Add(b.client, kPollRead);
  // The idle server has room to send. b's client has nothing incoming, so only one entry is ready.
  EXPECT_EQ(set.Wait(kWaitMs), 1);
  EXPECT_TRUE(set.Writable(iw));
  EXPECT_FALSE(set.Readable(iw));
  EXPECT_FALSE(set.Ready(ir));
}

TEST(PollSet, ResetConnectionIsFailed) {
  Connection c = Connect(4);
  // Closing with unread data makes the stack send a reset.
  ASSERT_EQ(c.client.Send("unread"), 6);
  ASSERT_EQ(c.server.WaitReadable(kWaitMs), WaitResult::kReady);
  c.server.Close();
  PollSet set;
  size_t i = set.Add(c.client, kPollRead);
  ASSERT_EQ(set.Wait(kWaitMs), 1);
  // A reset on a read entry shows as both Readable and Failed. A wait on the socket itself reports
  // kFailed.
  EXPECT_TRUE(set.Readable(i));
  EXPECT_TRUE(set.Failed(i));
  EXPECT_EQ(c.client.WaitReadable(0), WaitResult::kFailed);
}

class SendFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's and creates a private directory. TearDown removes the file and then
    // the directory.
    char tmpl[] = "/tmp/orvel_sendfile_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/data.bin";
    // A little over 3 MiB, so it is not a multiple of the send sizes used below. The
    // position-dependent pattern makes bytes sent from the wrong offset show in the comparison.
    content_.resize(3 * 1024 * 1024 + 123);
    for (size_t i = 0; i < content_.size(); ++i) {
      content_[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    }
    FileHandle f = FileHandle::Open(path_, FileOpenMode::kWriteTruncate);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.Write(content_));
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::string dir_, path_, content_;
};

TEST_F(SendFileTest, SendsTheRangeAndKeepsTheFilePosition) {
  Connection c = Connect(4);
  FileHandle file = FileHandle::Open(path_, FileOpenMode::kRead);
  ASSERT_TRUE(file.valid());
  const int64_t offset = 1000;
  const size_t want = content_.size() - offset;

  std::string received;
  // The reader drains the client until the end of stream or an error, so the server's blocking
  // SendFile calls never stall for lack of room.
  std::thread reader([&] {
    std::vector<char> buf(65536);
    for (;;) {
      int64_t n = c.client.Recv(buf.data(), buf.size());
      if (n <= 0) break;
      received.append(buf.data(), static_cast<size_t>(n));
    }
  });
  int64_t at = offset;
  while (at < static_cast<int64_t>(content_.size())) {
    // Sends in pieces of up to 512 KiB from the advancing offset. Each call must make progress,
    // and the loop ends with at equal to the file size.
    int64_t n = c.server.SendFile(file, at, 512 * 1024);
    ASSERT_GT(n, 0) << SystemErrorText(c.server.last_error());
    at += n;
  }
  // At the end of the file there is nothing more to send.
  EXPECT_EQ(c.server.SendFile(file, at, 4096), 0);
  // The shutdown lets the reader see the end of the stream and finish before join.
  c.server.ShutdownWrite();
  reader.join();
  ASSERT_EQ(received.size(), want);
  // Everything from offset 1000 to the end arrived in order: content_.size() - 1000 bytes.
  EXPECT_TRUE(received == content_.substr(offset));
  // The file position was not used: a plain read still starts at 0.
  char first[4];
  ASSERT_EQ(file.Read(first, sizeof(first)), 4);
  EXPECT_EQ(std::string(first, 4), content_.substr(0, 4));
}

TEST_F(SendFileTest, BrokenConnectionIsAnErrorWithoutSigpipe) {
  // With SIGPIPE at its default action, a raised signal would end the test
  // program; it must be neither delivered nor left pending.
  struct sigaction old_action, dfl{};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old_action), 0);

  Connection c = Connect(4);
  FileHandle file = FileHandle::Open(path_, FileOpenMode::kRead);
  c.client.Close();
  // Starts true, so false after the loop shows that the failing call set it.
  bool would_block = true;
  int64_t n = 0;
  // The first sends may still succeed before the close is seen, so up to 100 tries are made,
  // stopping at the first -1.
  for (int i = 0; i < 100; ++i) {
    n = c.server.SendFile(file, 0, content_.size(), &would_block);
    if (n < 0) break;
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(would_block);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  // Also checks that SIGPIPE was left unblocked in this thread's signal mask.
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the signal mask was not restored";
  ::sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(SendFileTest, NonBlockingSocketReportsWouldBlock) {
  Connection c = Connect(4);
  ASSERT_TRUE(c.server.SetNonBlocking());
  ASSERT_TRUE(c.server.SetSendBuffer(4096));
  ASSERT_TRUE(c.client.SetReceiveBuffer(4096));
  FileHandle file = FileHandle::Open(path_, FileOpenMode::kRead);
  int64_t at = 0;
  bool would_block = false;
  // A non-blocking server with 4 KiB buffers and a client that never reads. Whole-file sends go on
  // until one returns -1, which must be would-block before the file is all sent.
  while (at < static_cast<int64_t>(content_.size())) {
    int64_t n = c.server.SendFile(file, at, content_.size(), &would_block);
    if (n < 0) break;
    at += n;
  }
  EXPECT_TRUE(would_block) << "the whole file fit into the socket buffers";
  EXPECT_LT(at, static_cast<int64_t>(content_.size()));
  // A negative offset is rejected with -1.
  EXPECT_EQ(c.server.SendFile(file, -1, 10), -1);
}

}  // namespace
}  // namespace orvel::platform
