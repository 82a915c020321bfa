// Tests for blocking connection sockets that come back within their own
// time-outs: what an accepted socket takes from its listener, reads and
// sendfile() that give up with would-block, and sends and reads that never
// wait.
#include "platform/session_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/file_handle.h"

namespace orvel::platform {
namespace {

constexpr int kWaitMs = 5000;  // generous: only reached when something is broken

int IntOption(const Socket& s, int level, int name) {
  int value = -1;
  socklen_t len = sizeof(value);
  EXPECT_EQ(::getsockopt(s.fd(), level, name, &value, &len), 0);
  return value;
}

int TimeoutMs(const Socket& s, int name) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  EXPECT_EQ(::getsockopt(s.fd(), SOL_SOCKET, name, &tv, &len), 0);
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// A listener with the session options set on it, a client connected to it
// and the accepted server end.
struct Pair {
  Socket listener;
  Socket client;
  Socket server;
};

Pair ConnectThroughListener(int recv_ms, int send_ms) {
  Pair p;
  p.listener = Socket::CreateTcp(4);
  EXPECT_TRUE(p.listener.SetNoDelay());
  EXPECT_TRUE(SetReceiveTimeoutMs(p.listener, recv_ms));
  EXPECT_TRUE(SetSendTimeoutMs(p.listener, send_ms));
  EXPECT_TRUE(p.listener.Bind(Endpoint::Loopback(4)));
  EXPECT_TRUE(p.listener.Listen(4));
  Endpoint local;
  EXPECT_TRUE(p.listener.LocalAddress(&local));
  p.client = Socket::CreateTcp(4);
  EXPECT_TRUE(p.client.Connect(Endpoint::Loopback(4, local.port), kWaitMs));
  p.server = p.listener.Accept(nullptr);
  EXPECT_TRUE(p.server.valid());
  return p;
}

TEST(SessionSocketTest, AcceptedSocketTakesTheListenersOptions) {
  Pair p = ConnectThroughListener(200, 310);
  EXPECT_EQ(IntOption(p.server, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(TimeoutMs(p.server, SO_RCVTIMEO), 200);
  // The system rounds to its clock ticks, up.
  EXPECT_GE(TimeoutMs(p.server, SO_SNDTIMEO), 310);
  EXPECT_LT(TimeoutMs(p.server, SO_SNDTIMEO), 400);
}

TEST(SessionSocketTest, BlockingReadComesBackAfterItsTimeOutThenReads) {
  Pair p = ConnectThroughListener(100, 100);
  char buf[16];
  bool would_block = false;
  // Nothing sent: the read gives up as a non-blocking one would, only later.
  EXPECT_EQ(p.server.Recv(buf, sizeof(buf), &would_block), -1);
  EXPECT_TRUE(would_block);
  // Bytes that come while it waits end the wait.
  std::thread sender([&] {
    SleepMs(50);
    p.client.Send("GET", nullptr);
  });
  int64_t n = p.server.Recv(buf, sizeof(buf), &would_block);
  sender.join();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buf, 3), "GET");
  // The peer's close is the end of the stream, not a time-out.
  p.client.Close();
  EXPECT_EQ(p.server.Recv(buf, sizeof(buf), &would_block), 0);
  EXPECT_FALSE(would_block);
}

TEST(SessionSocketTest, NoWaitCallsNeverBlockOnABlockingSocket) {
  // Time-outs far beyond the test's patience: a call that waited would
  // hang the test.
  Pair p = ConnectThroughListener(0, 0);
  char buf[16];
  bool would_block = false;
  EXPECT_EQ(RecvNoWait(p.server, buf, sizeof(buf), &would_block), -1);
  EXPECT_TRUE(would_block);
  ASSERT_EQ(p.client.Send("abc", nullptr), 3);
  ASSERT_EQ(p.server.WaitReadable(kWaitMs), WaitResult::kReady);
  EXPECT_EQ(RecvNoWait(p.server, buf, sizeof(buf), &would_block), 3);

  // Fill the connection until the no-wait send finds no room.
  p.client.SetReceiveBuffer(4096);
  p.server.SetSendBuffer(4096);
  const std::string block(65536, 'x');
  int64_t total = 0;
  for (int i = 0; i < 10000; ++i) {
    int64_t n = SendNoWait(p.server, block.data(), block.size(), &would_block, i % 2 == 0);
    if (n < 0) break;
    total += n;
  }
  EXPECT_TRUE(would_block);
  EXPECT_GT(total, 0);
  // A closed peer is an error, not would-block.
  p.client.Close();
  int64_t n = 0;
  for (int i = 0; i < 500; ++i) {
    n = SendNoWait(p.server, block.data(), block.size(), &would_block);
    if (n < 0 && !would_block) break;
    SleepMs(10);
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(would_block);
}

TEST(SessionSocketTest, BlockingSendfileGivesUpWithWouldBlock) {
  Pair p = ConnectThroughListener(100, 100);
  p.client.SetReceiveBuffer(4096);
  p.server.SetSendBuffer(4096);
  char name[] = "/tmp/orvel_session_socket_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
  FileHandle file = FileHandle::Adopt(fd);
  // The client reads nothing: the first call moves what the buffers take,
  // a later one waits its time-out for room and reports would-block.
  int64_t offset = 0;
  bool would_block = false;
  for (int i = 0; i < 1000; ++i) {
    int64_t n = p.server.SendFile(file, offset, 1 << 20, &would_block);
    if (n <= 0) break;
    offset += n;
  }
  EXPECT_GT(offset, 0);
  EXPECT_LT(offset, 64 << 20);
  EXPECT_TRUE(would_block);
}

}  // namespace
}  // namespace orvel::platform
