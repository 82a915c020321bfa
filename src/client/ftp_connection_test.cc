// Tests of the control connection against a scripted fake server on
// loopback: reply assembly across segment boundaries, multi-line replies,
// broken and over-long replies, refused command lines, and logins that
// stop at the first refusal.
#include "client/ftp_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/command_proof.h"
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
  // The listener binds on loopback, and address_ records the local address actually bound, so the
  // client connects to that port.
  explicit FakeServer(std::vector<std::string> chunks, bool close_after_chunks = false)
      : listener_(platform::Socket::CreateTcp(4)) {
    EXPECT_TRUE(listener_.Bind(platform::Endpoint::Loopback(4)));
    EXPECT_TRUE(listener_.Listen(4));
    platform::Endpoint local;
    EXPECT_TRUE(listener_.LocalAddress(&local));
    address_ = local;
    thread_ = std::thread([this, chunks = std::move(chunks), close_after_chunks] {
      // Waits at most kWaitMs for the client, so join never hangs on a test that never connects.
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
        // The pause makes each chunk likely to arrive as a segment of its own, which exercises
        // reassembly across reads.
        platform::SleepMs(30);
      }
      // The broken-reply cases rely on this return to close the connection right after the script.
      if (close_after_chunks) return;
      char buf[1024];
      // Records until the client closes or stays silent for kWaitMs.
      while (peer.WaitReadable(kWaitMs) == platform::WaitResult::kReady) {
        int64_t n = peer.Recv(buf, sizeof(buf));
        if (n <= 0) break;
        received_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // Joins in the destructor, so the thread never outlives listener_ or received_, which it uses.
  ~FakeServer() { Finish(); }

  const platform::Endpoint& address() const { return address_; }
  // Waits for the script to end (the client must have closed by then).
  void Finish() {
    // Called after the client closed; otherwise the recording loop waits the full kWaitMs.
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received() const { return received_; }

 private:
  platform::Socket listener_;
  platform::Endpoint address_;
  std::thread thread_;
  std::string received_;
};

TEST(FtpConnectionTest, AssemblesRepliesAcrossSegments) {
  // Chunks split mid-line ("211-Exten" + "sions", "211" + " End"). Only "211 End" closes the
  // reply, since " UTF8" has no code and "211-not the end" has a hyphen.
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
  // Six lines were observed: the greeting, the four lines of 211 and "200 next".
  EXPECT_EQ(seen.size(), 6u);
  ftp.Close();
}

TEST(FtpConnectionTest, BrokenRepliesComeBackWithoutCode) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // after the greeting; the server then closes
  };
  // Each case fails differently: no code, first digit 6, close before the closing line, close
  // before the line end, and 64 KiB plus 10 bytes with no line end.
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

// The server accepts and closes without a greeting, so Connect fails and leaves nothing connected.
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
  // Each of these holds a CR, LF or NUL inside the line and is refused unsent.
  EXPECT_FALSE(ftp.SendLine("USER a\r\nDELE x"));
  EXPECT_FALSE(ftp.SendLine("USER a\nDELE x"));
  EXPECT_FALSE(ftp.SendLine(std::string_view("USER a\0b", 8)));
  // The user name's CRLF makes USER unsendable, so Login returns code 0 before anything goes out.
  EXPECT_EQ(ftp.Login("a\r\nDELE x", "pw", LoginProofForm::kPlain).code, 0);
  EXPECT_TRUE(ftp.SendLine("NOOP\r\n"));  // one trailing line end is the line's own
  EXPECT_TRUE(ftp.SendLine("SYST"));
  ftp.Close();
  // Finish after Close, so the recording loop sees the close and the transcript is complete.
  server.Finish();
  EXPECT_EQ(server.received(), "NOOP\r\nSYST\r\n");
}

// The server sends every answer in one chunk. The transcript shows that nothing follows the line
// that was refused.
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
  // In the URND case, USER got its 331 from FormatUserReply, since URND was sent. The MKEY case
  // with "200 OK" returns code 0, while a refusal returns its own code.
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


// The received lines of a fake server's transcript.
std::vector<std::string> Lines(const std::string& received) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = received.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(received.substr(start, end - start));
  }
  return out;
}

// Expected transcript: USER, PASS, PWD, CINT, then NEXP + MAPF, NEXP + mapf, and NEXP for RETR,
// nine lines in all. RETR is never sent, because its NEXP is refused.
TEST(FtpConnectionTest, ProtectedCommandsGoWithTheirProofs) {
  UserChallenge challenge;
  challenge.session_number = 0x4711;
  challenge.session_nonce = 0x9abcdef012345678ULL;
  challenge.cmd_protect = 2;
  const uint64_t a = 0xABCDEF012345ull, b = 0x77;
  FakeServer server({"220 hello\r\n", FormatUserReply(challenge), "230 Login OK (1)\r\n",
                     // PWD, then CINT and the first MAPF, the second MAPF (with
                     // the step of the first NEXP added), and a refused NEXP.
                     "257 \"/\" is current path\r\n", FormatCintReply(a, b), FormatNexpReply(17),
                     "200 link1\r\n", FormatNexpReply(5), "200 link2\r\n", "500 0\r\n"});
  FtpConnection ftp;
  ftp.set_timeout_ms(kWaitMs);
  ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
  ASSERT_EQ(ftp.Login("admin", "secret", LoginProofForm::kPlain).code, 230);
  EXPECT_EQ(ftp.Command("PWD").code, 257);
  // PWD is not protected, so CINT has not been sent yet.
  EXPECT_FALSE(ftp.command_protection_ready());  // nothing protected asked for yet
  EXPECT_EQ(ftp.Command("MAPF /pub/a b.txt ").last_line(), "200 link1");
  EXPECT_TRUE(ftp.command_protection_ready());
  EXPECT_EQ(ftp.Command("mapf /pub/c.txt").last_line(), "200 link2");
  // A refused NEXP is the answer; the command itself is not sent.
  EXPECT_EQ(ftp.Command("RETR x").last_line(), "500 0");
  ftp.Close();
  server.Finish();

  const std::vector<std::string> sent = Lines(server.received());
  ASSERT_EQ(sent.size(), 9u) << server.received();
  EXPECT_EQ(sent[2], "PWD");
  ASSERT_EQ(sent[3].substr(0, 5), "CINT ");
  // The client value is read back as hex from the CINT line, so the test can compute the same
  // session secret as the client.
  const uint64_t c = std::strtoull(sent[3].c_str() + 5, nullptr, 16);
  const std::string secret = ComputeSessionSecret(c, "secret", a, b);
  struct Expect {
    size_t nexp;
    std::string argument;
    uint64_t server_value;
  } expects[] = {{4, "/pub/a b.txt", a}, {6, "/pub/c.txt", a + 17}, {8, "x", a + 17 + 5}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(sent[e.nexp]);
    std::istringstream in(sent[e.nexp]);
    std::string word, kind, rest;
    in >> word >> kind >> rest;
    EXPECT_EQ(word, "NEXP");
    const size_t star = rest.find('*');
    ASSERT_NE(star, std::string::npos);
    const uint64_t v = std::strtoull(rest.substr(0, star).c_str(), nullptr, 16);
    const int k = std::atoi(kind.c_str());
    // The kind the client sends is 4 for both MAPF lines and 1 for RETR.
    EXPECT_EQ(k, e.nexp == 8 ? 1 : 4);
    EXPECT_EQ(rest.substr(star + 1), ComputeCommandProof(e.argument, secret, k, v, e.server_value));
  }
  EXPECT_EQ(sent[5], "MAPF /pub/a b.txt ");
  EXPECT_EQ(sent[7], "mapf /pub/c.txt");
}

// With cmd_protect 0 the USER reply announces nothing, so MAPF goes bare: no CINT and no NEXP in
// the transcript.
TEST(FtpConnectionTest, NoProofsWhereTheServerAsksNone) {
  UserChallenge challenge;
  challenge.cmd_protect = 0;
  FakeServer server({"220 hello\r\n", FormatUserReply(challenge), "230 Login OK (1)\r\n",
                     "200 link\r\n", "200 link\r\n"});
  FtpConnection ftp;
  ftp.set_timeout_ms(kWaitMs);
  ASSERT_TRUE(ftp.Connect(server.address())) << ftp.error();
  ASSERT_EQ(ftp.Login("admin", "secret", LoginProofForm::kPlain).code, 230);
  EXPECT_EQ(ftp.Command("MAPF /pub/a").code, 200);
  EXPECT_EQ(ftp.Command("MAPF /pub/b").code, 200);
  ftp.Close();
  server.Finish();
  EXPECT_EQ(server.received(), "USER admin\r\nPASS secret\r\nMAPF /pub/a\r\nMAPF /pub/b\r\n");
}

}  // namespace
}  // namespace orvel
