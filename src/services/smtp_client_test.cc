/*
 * Tests WL_SmtpClient against ScriptedPeer, a loopback server on its own thread that plays a
 * scripted greeting and answers each command line with the steps of the first matching prefix
 * override, or with a default exchange, while collecting the command lines and the DATA content.
 * SetUp installs a FakeClock, and "@advance" steps move it while the client waits, so the reply
 * limits are tested without real waiting. Send builds a client from Config, sends one report and
 * returns its error code. The last three tests call TakeSmtpReply directly on strings.
 */
#include "services/smtp_client.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::services {
namespace {

// What the peer does for one step: text to send, or "@drop" (close),
// "@advance:N" (move the test clock N seconds on and give the client time
// to look at it).
using Steps = std::vector<std::string>;

// A mail server on loopback that plays a script: the greeting, then for
// each command line the steps of the first matching prefix in `overrides`,
// else a well-behaved answer. The message after DATA is collected whole.
class ScriptedPeer {
 public:
  // Binding port 0 lets the system pick a free port, read back for the client; the serving thread
  // starts last, once the listener is ready.
  ScriptedPeer(platform::FakeClock* clock, Steps greeting, std::map<std::string, Steps> overrides)
      : clock_(clock), greeting_(std::move(greeting)), overrides_(std::move(overrides)) {
    listener_ = platform::Socket::CreateTcp(4);
    EXPECT_TRUE(listener_.Bind(platform::Endpoint::Loopback(4, 0)));
    EXPECT_TRUE(listener_.Listen(4));
    platform::Endpoint local;
    EXPECT_TRUE(listener_.LocalAddress(&local));
    port_ = local.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() { Finish(); }
  // Ends the script; what it saw may be read after this.
  void Finish() {
    // done_ is atomic because Serve reads it on its own thread; setting it ends Serve's 100 ms
    // polls, and the join makes lines_ and message_ safe to read afterwards.
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& message() const { return message_; }

 private:
  // False once the connection is gone.
  bool Play(const Steps& steps) {
    for (const std::string& step : steps) {
      if (step == "@drop") {
        // Closing the connection makes the client's next read see the end of the stream.
        conn_.Close();
        return false;
      }
      if (step.rfind("@advance:", 0) == 0) {
        // The client is waiting by then, and looks at the clock again.
        platform::SleepMs(250);
        // substr(9) skips the nine characters of "@advance:"; "@advance:66" moves past the
        // client's 65-second reply limit.
        clock_->AdvanceSeconds(std::stoll(step.substr(9)));
        platform::SleepMs(250);
        continue;
      }
      // A short send is treated as a lost connection.
      if (conn_.Send(step) != static_cast<int64_t>(step.size())) return false;
    }
    return true;
  }

  Steps Answer(const std::string& line) {
    // std::map iterates in key order, so among overlapping prefixes the smallest key wins, not the
    // one written first.
    for (const auto& [prefix, steps] : overrides_) {
      if (line.rfind(prefix, 0) == 0) return steps;
    }
    if (line.rfind("EHLO", 0) == 0) return {"250-mail.test\r\n250 AUTH LOGIN\r\n"};
    if (line == "AUTH LOGIN") return {"334 VXNlcm5hbWU6\r\n"};
    // The defaults expect the "owner" and "secret" credentials that Config uses; any other line
    // gets "500 What".
    if (line == Base64Encode("owner")) return {"334 UGFzc3dvcmQ6\r\n"};
    if (line == Base64Encode("secret")) return {"235 Authentication successful\r\n"};
    if (line.rfind("MAIL FROM:", 0) == 0 || line.rfind("RCPT TO:", 0) == 0) {
      return {"250 OK\r\n"};
    }
    if (line == "DATA") {
      in_data_ = true;
      return {"354 End data with <CR><LF>.<CR><LF>\r\n"};
    }
    // QUIT is answered and the connection closed, which ends Serve.
    if (line == "QUIT") return {"221 Bye\r\n", "@drop"};
    return {"500 What\r\n"};
  }

  void Serve() {
    // The accept loop polls every 100 ms so Finish can end it even when no client ever connects.
    while (!done_ && !conn_.valid()) {
      if (listener_.WaitReadable(100) == platform::WaitResult::kReady) conn_ = listener_.Accept(nullptr);
    }
    if (!conn_.valid() || !Play(greeting_)) return;
    std::string input;
    while (!done_ && conn_.valid()) {
      // A poll without data only loops back to check done_ again.
      if (conn_.WaitReadable(100) != platform::WaitResult::kReady) continue;
      char buffer[4096];
      const int64_t n = conn_.Recv(buffer, sizeof(buffer));
      if (n <= 0) return;
      input.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = input.find("\r\n")) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 2);
        // During DATA, lines go into message_ and are not recorded as commands until a lone "."
        // ends the message; dot-stuffed lines are stored as sent.
        if (in_data_) {
          if (line == ".") {
            in_data_ = false;
            if (!Play({"250 Queued\r\n"})) return;
          } else {
            message_ += line + "\r\n";
          }
          continue;
        }
        lines_.push_back(line);
        if (!Play(Answer(line))) return;
      }
    }
  }

  platform::FakeClock* const clock_;
  const Steps greeting_;
  const std::map<std::string, Steps> overrides_;
  platform::Socket listener_;
  platform::Socket conn_;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  bool in_data_ = false;
  std::vector<std::string> lines_;
  std::string message_;
  std::thread thread_;
};

class SmtpClientTest : public ::testing::Test {
 protected:
  // The fake clock is removed in TearDown so later tests see real time again.
  void SetUp() override { platform::SetClock(&clock_); }
  void TearDown() override { platform::SetClock(nullptr); }

  // cc[0] adds one RCPT TO after the main recipient; the other copy fields stay empty and are
  // skipped.
  SmtpConfig Config(uint16_t port) {
    SmtpConfig c;
    c.port = port;
    c.server = "127.0.0.1";
    c.user = "owner";
    c.password = "secret";
    c.from = "server@mail.test";
    c.to = "owner@mail.test";
    c.cc[0] = "copy@mail.test";
    c.sign = "sign-text";
    return c;
  }

  // Sends one report to `peer`; the error code (0 on success).
  int Send(const ScriptedPeer& peer, std::string* last_reply = nullptr) {
    WL_SmtpClient client(Config(peer.port()), &stop_);
    MailHead head;
    head.address_text = "2400:1::5";
    head.time = 1700000000;
    const bool ok = client.SendReport("Orvel report\r\n", head);
    if (last_reply != nullptr) *last_reply = client.last_reply();
    // Success must always leave error() at 0, and failure a nonzero code.
    EXPECT_EQ(ok, client.error() == 0);
    return client.error();
  }

  platform::FakeClock clock_;
  std::atomic<bool> stop_{false};
};

const Steps kGreeting = {"220 mail.test ESMTP\r\n"};

TEST_F(SmtpClientTest, AWellBehavedServerGetsTheMessage) {
  // Copy recipients refused still leave the message on its way.
  ScriptedPeer peer(&clock_, kGreeting, {{"RCPT TO:<copy@", {"550 No such user\r\n"}}});
  EXPECT_EQ(Send(peer), 0);
  peer.Finish();
  const std::vector<std::string> want = {"EHLO Orvel_server",
                                         "AUTH LOGIN",
                                         Base64Encode("owner"),
                                         Base64Encode("secret"),
                                         "MAIL FROM:<server@mail.test>",
                                         "RCPT TO:<owner@mail.test>",
                                         "RCPT TO:<copy@mail.test>",
                                         "DATA",
                                         "QUIT"};
  EXPECT_EQ(peer.lines(), want);
  // message_ holds only what followed DATA, so the head lines come first in it.
  EXPECT_NE(peer.message().find("X-orvel-ipv6: \"2400:1::5 "), std::string::npos);
  EXPECT_NE(peer.message().find("\r\n\r\nOrvel report\r\n"), std::string::npos);
}

TEST_F(SmtpClientTest, RefusalsEndInTheirCodes) {
  struct Case {
    const char* what;
    std::map<std::string, Steps> overrides;
    int error;
    const char* last_reply;
  } cases[] = {
      {"EHLO refused", {{"EHLO", {"502 No\r\n"}}}, kSmtpHelloOrAuthRefused, "502 No"},
      {"AUTH LOGIN not offered", {{"AUTH", {"504 Unknown\r\n"}}}, kSmtpHelloOrAuthRefused,
       "504 Unknown"},
      {"the password refused", {{Base64Encode("secret"), {"535 Bad credentials\r\n"}}},
       kSmtpPasswordRefused, "535 Bad credentials"},
      {"MAIL FROM refused", {{"MAIL", {"451 Later\r\n"}}}, kSmtpMailFromRefused, "451 Later"},
      {"RCPT TO refused", {{"RCPT TO:<owner@", {"550 Nobody\r\n"}}}, kSmtpRcptToRefused,
       "550 Nobody"},
      {"DATA refused", {{"DATA", {"554 No\r\n"}}}, kSmtpDataRefused, "554 No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(&clock_, kGreeting, c.overrides);
    std::string last;
    EXPECT_EQ(Send(peer, &last), c.error);
    // The refusal line survives in last_reply after Fail closes the connection.
    EXPECT_EQ(last, c.last_reply);
  }
}

TEST_F(SmtpClientTest, ServersThatDropStallOrFlood) {
  // 1504 bytes fit the 2000-byte buffer but exceed the 997-byte line limit, so the length check
  // drops them.
  const std::string long_line = "250-" + std::string(1500, 'x') + "\r\n";
  struct Case {
    const char* what;
    Steps greeting;
    std::map<std::string, Steps> overrides;
    int error;
  } cases[] = {
      {"drops before the greeting", {"@drop"}, {}, kSmtpNoGreeting},
      {"drops after EHLO", kGreeting, {{"EHLO", {"@drop"}}}, kSmtpNoReply},
      {"drops in the middle of a reply", kGreeting, {{"AUTH", {"33", "@drop"}}}, kSmtpNoReply},
      {"never greets", {"@advance:66"}, {}, kSmtpReplyTimeout},
      {"never answers the password", kGreeting, {{Base64Encode("secret"), {"@advance:66"}}},
       kSmtpReplyTimeout},
      // Slow, but every reply within its limit.
      {"answers slowly, in pieces", {"2", "@advance:40", "20 hello\r\n"},
       {{"EHLO", {"250-a\r\n", "@advance:60", "250 b\r\n"}},
        {"MAIL", {"@advance:64", "250 OK\r\n"}}},
       0},
      {"over-long lines within a reply are skipped", kGreeting,
       {{"EHLO", {long_line, long_line, "250 OK\r\n"}}}, 0},
      // The rest of a line longer than the reply buffer is no reply line.
      {"a line longer than the buffer", kGreeting,
       {{"EHLO", {std::string(2000, 'x'), "354 not a reply\r\n250 OK\r\n"}}}, 0},
      {"bytes that never make a line", kGreeting,
       {{"EHLO", {"xxxx", "@advance:30", "xxxx", "@advance:30", "xxxx", "@advance:30", "xxxx"}}},
       kSmtpReplyTimeout},
  };
  // In the slow case each reply arrives within 65 s of its own start, even with 40 or 64 s gaps.
  // In the over-buffer case 2000 x's fill the buffer and are dropped, "354 not a reply" is the
  // skipped tail, and "250 OK" answers EHLO. In the last case no gap exceeds the limit, but 90 s
  // pass within one reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(&clock_, c.greeting, c.overrides);
    EXPECT_EQ(Send(peer), c.error);
  }
}

TEST_F(SmtpClientTest, NoServerAndStop) {
  uint16_t closed_port = 0;
  {
    // The socket is bound but never listens and is closed at the end of the block, so a connect to
    // its port is refused.
    platform::Socket s = platform::Socket::CreateTcp(4);
    ASSERT_TRUE(s.Bind(platform::Endpoint::Loopback(4, 0)));
    platform::Endpoint local;
    ASSERT_TRUE(s.LocalAddress(&local));
    closed_port = local.port;
  }
  WL_SmtpClient refused(Config(closed_port), &stop_);
  EXPECT_FALSE(refused.SendReport("body", MailHead{}));
  EXPECT_EQ(refused.error(), kSmtpConnectRefused);

  // A server that never answers holds the sender only until it must stop.
  ScriptedPeer silent(&clock_, {}, {});
  std::thread stopper([this] {
    platform::SleepMs(300);
    stop_ = true;
  });
  WL_SmtpClient client(Config(silent.port()), &stop_);
  EXPECT_FALSE(client.SendReport("body", MailHead{}));
  EXPECT_EQ(client.error(), kSmtpNoGreeting);
  stopper.join();

  SmtpConfig c = Config(closed_port);
  c.password.clear();
  // A null stop pointer is allowed; the settings check fails before any network use.
  WL_SmtpClient no_password(c, nullptr);
  EXPECT_FALSE(no_password.SendReport("body", MailHead{}));
  EXPECT_EQ(no_password.error(), kSmtpNoPassword);
  WL_SmtpClient too_long(Config(closed_port), nullptr);
  // 4000 bytes exceed the 3999-byte limit.
  EXPECT_FALSE(too_long.SendReport(std::string(4000, 'a'), MailHead{}));
  EXPECT_EQ(too_long.error(), kSmtpReportTooLong);
}

// The reply reader's framing, socket-free.
TEST(SmtpReply, TakesTheLastLineOfEachReply) {
  // Two complete replies, then "354 go" without its line end.
  std::string input = "250-mail.example\r\n250-AUTH LOGIN\r\n250 OK\r\n334 VXNlcg==\r\n354 go";
  std::string line;
  bool skip = false;
  int code = 0;
  ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(code, 250);
  EXPECT_EQ(line, "250 OK");
  ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(code, 334);
  EXPECT_FALSE(TakeSmtpReply(&input, &skip, &line, &code));  // "354 go" has no end yet
  EXPECT_EQ(input, "354 go");
  // The appended text completes the partial line, which is then taken.
  input += " ahead\r\n";
  ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(line, "354 go ahead");
  EXPECT_EQ(input, "");
}

TEST(SmtpReply, SkipsLinesThatAreNoReplyEnd) {
  const std::string too_long = "250 " + std::string(994, 'x');  // 998 bytes
  // Each is dropped: a blank in place of the third digit, a letter among the digits, only three
  // bytes, a continuation dash, no digits, and 998 bytes.
  for (const std::string& bad : {std::string("25 x"), std::string("2x0 no"), std::string("250"),
                                 std::string("250-more"), std::string("abcd"), too_long}) {
    std::string input = bad + "\r\n221 bye\r\n";
    std::string line;
  bool skip = false;
    int code = 0;
    ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code)) << bad;
    EXPECT_EQ(code, 221) << bad;
  }
  // 997 bytes is the longest line still taken.
  std::string input = "220 " + std::string(993, 'y') + "\r\n";  // 997 bytes: still taken
  std::string line;
  bool skip = false;
  int code = 0;
  ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(line.size(), 997u);
}

TEST(SmtpReply, AFullBufferWithoutALineEndIsDropped) {
  // 1999 bytes can still end within the buffer, so they are kept.
  std::string input(kSmtpReplyBuffer - 1, 'z');
  std::string line;
  bool skip = false;
  int code = 0;
  EXPECT_FALSE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(input.size(), kSmtpReplyBuffer - 1);  // may still end
  input += 'z';
  // At 2000 bytes without a line end the input is cleared and skip is set.
  EXPECT_FALSE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_TRUE(input.empty());
  // The rest of that line is no reply of its own, even when it looks like one.
  input = "250 tail\r\n221 bye\r\n";
  ASSERT_TRUE(TakeSmtpReply(&input, &skip, &line, &code));
  EXPECT_EQ(code, 221);
}

}  // namespace
}  // namespace orvel::services
