// Tests of the control connection against a scripted fake server on
// loopback: reply assembly across segment boundaries, multi-line replies,
// broken and over-long replies, refused command lines, and logins that
// stop at the first refusal.
#include "client/ftp_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"

namespace orvel {
namespace {

constexpr int kWaitMs = 5000;  // only reached when something is broken

// Accepts one connection, sends `chunks` one by one with a pause between
// (so that each arrives as a segment of its own), then records what the
// client sends until it closes.
class FakeServer {
 public:
  explicit FakeServer(std::vector<std::string> chunks, bool close_after_chunks = false)
      : listener_(platform::Socket::CreateTcp(4)) {
    EXPECT_TRUE(listener_.Bind(platform::NetAddress::Loopback(4)));
    EXPECT_TRUE(listener_.Listen(4));
    platform::NetAddress local;
    EXPECT_TRUE(listener_.LocalAddress(&local));
    address_ = local;
    thread_ = std::thread([this, chunks = std::move(chunks), close_after_chunks] {
      if (listener_.WaitReadable(kWaitMs) != platform::WaitResult::kReady) return;
      platform::Socket peer = listener_.Accept(nullptr);
      if (!peer.valid()) return;
      for (const std::string& chunk : chunks) {
        size_t sent = 0;
        while (sent < chunk.size()) {
          int64_t n = peer.Send(std::string_view(chunk).substr(sent));
          if (n <= 0) return;
          sent += static_cast<size_t>(n);
        }
        platform::SleepMs(30);
      }
      if (close_after_chunks) return;
      char buf[1024];
      while (peer.WaitReadable(kWaitMs) == platform::WaitResult::kReady) {
        int64_t n = peer.Recv(buf, sizeof(buf));
        if (n <= 0) break;
        received_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~FakeServer() { Finish(); }

  const platform::NetAddress& address() const { return address_; }
  // Waits for the script to end (the client must have closed by then).
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received() const { return received_; }

 private:
  platform::Socket listener_;
  platform::NetAddress address_;
  std::thread thread_;
  std::string received_;
};

TEST(FtpConnectionTest, AssemblesRepliesAcrossSegments) {
  FakeServer server({"220 hello\r\n211-Exten", "sions supported\r\n UTF8\r\n211-not the end\r\n211",
                     " End\r\n200 next\r\n"});
  FtpConnection ftp;
  ftp.set_timeout_ms(kWaitMs);
  std::vector<std::string> seen;
  ftp.set_line_observer([&](std::string_view line) { seen.emplace_back(line); });
  ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
  EXPECT_EQ(ftp.greeting().code, 220);

  FtpReply multi = ftp.ReadReply();
  EXPECT_EQ(multi.code, 211);
  EXPECT_EQ(multi.lines, (std::vector<std::string>{"211-Extensions supported", " UTF8",
                                                   "211-not the end", "211 End"}));
  EXPECT_EQ(multi.Text(), "211-Extensions supported\r\n UTF8\r\n211-not the end\r\n211 End\r\n");

  FtpReply next = ftp.ReadReply();
  EXPECT_EQ(next.code, 200);
  EXPECT_EQ(next.last_line(), "200 next");
  EXPECT_EQ(seen.size(), 6u);
  ftp.Close();
}

TEST(FtpConnectionTest, BrokenRepliesComeBackWithoutCode) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // after the greeting; the server then closes
  };
  const Case cases[] = {
      {"not a reply", {"hello there\r\n"}},
      {"bad code", {"6xx oops\r\n"}},
      {"closed inside a multi-line reply", {"211-first\r\n second\r\n"}},
      {"closed inside a line", {"200 no line end"}},
      {"line over the bound", {std::string(FtpConnection::kMaxReplyLine + 10, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> chunks = {"220 hello\r\n"};
    chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
    FakeServer server(chunks, /*close_after_chunks=*/true);
    FtpConnection ftp;
    ftp.set_timeout_ms(kWaitMs);
    ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
    FtpReply reply = ftp.ReadReply();
    EXPECT_EQ(reply.code, 0);
    EXPECT_FALSE(ftp.error().empty());
    ftp.Close();
  }
}

TEST(FtpConnectionTest, NoGreetingFailsTheConnect) {
  FakeServer server({}, /*close_after_chunks=*/true);
  FtpConnection ftp;
  ftp.set_timeout_ms(kWaitMs);
  EXPECT_FALSE(ftp.Connect(server.address()));
  EXPECT_FALSE(ftp.connected());
  EXPECT_FALSE(ftp.error().empty());
}

TEST(FtpConnectionTest, RefusesLinesThatWouldSplitIntoTwoCommands) {
  FakeServer server({"220 hello\r\n"});
  FtpConnection ftp;
  ftp.set_timeout_ms(kWaitMs);
  ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
  EXPECT_FALSE(ftp.SendLine("USER a\r\nDELE x"));
  EXPECT_FALSE(ftp.SendLine("USER a\nDELE x"));
  EXPECT_FALSE(ftp.SendLine(std::string_view("USER a\0b", 8)));
  EXPECT_EQ(ftp.Login("a\r\nDELE x", "pw", LoginProofForm::kPlain).code, 0);
  EXPECT_TRUE(ftp.SendLine("NOOP\r\n"));  // one trailing line end is the line's own
  EXPECT_TRUE(ftp.SendLine("SYST"));
  ftp.Close();
  server.Finish();
  EXPECT_EQ(server.received(), "NOOP\r\nSYST\r\n");
}

TEST(FtpConnectionTest, LoginStopsAtTheFirstRefusal) {
  UserChallenge challenge;
  challenge.session_number = 0x4711;
  challenge.server_nonce = 0x1234;
  challenge.session_nonce = 0x9abcdef012345678ULL;
  struct Case {
    const char* name;
    bool enhanced;
    uint64_t random;
    std::string answers;  // after the greeting
    int code;             // what the login returns
    std::string sent;     // all the client may have sent
  };
  const Case cases[] = {
      {"USER refused", false, 0, "550 Access denied by firewall\r\n", 550, "USER admin\r\n"},
      {"URND refused", false, 0x1f, FormatUserReply(challenge) + "500 Bad parameter\r\n", 500,
       "USER admin\r\nURND 1f\r\n"},
      // A positive answer without a challenge must not pass for a login.
      {"MKEY without challenge", true, 0, "200 OK\r\n", 0, "MKEY\r\n"},
      {"MKEY refused", true, 0, "450 Error already login\r\n", 450, "MKEY\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({"220 hello\r\n", c.answers});
    FtpConnection ftp;
    ftp.set_timeout_ms(kWaitMs);
    ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
    LoginOptions options;
    options.client_random = c.random;
    FtpReply reply = c.enhanced ? ftp.LoginEnhanced("admin", "secret", 1, options)
                                : ftp.Login("admin", "secret", LoginProofForm::kShaProof, options);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_FALSE(reply.positive());
    ftp.Close();
    server.Finish();
    EXPECT_EQ(server.received(), c.sent);
  }
}

}  // namespace
}  // namespace orvel
