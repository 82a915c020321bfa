/*
 * Sends one report mail over SMTP. SendReport builds the whole message first, then Connect checks
 * the settings, resolves the server, opens a non-blocking TCP socket and, when TLS is on, runs the
 * handshake step by step. Each command goes through Command, which pairs SendAll with ReadReply;
 * ReadReply frames the byte stream with TakeSmtpReply over the shared input_ buffer and skip_line_
 * flag. Every wait is a short poll that also checks the stop flag and a deadline for that step,
 * and every failure goes through Fail, which records the code and closes the connection.
 */
#include "services/smtp_client.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "core/digest.h"
#include "platform/clock.h"
#include "platform/net_interfaces.h"

namespace orvel::services {
namespace {

// Deadline for a non-blocking connect as a whole; each poll waits only kConnectWaitMs, so a stop
// request is seen within that time.
constexpr int64_t kConnectLimitMs = 120000;
constexpr int kConnectWaitMs = 200;
constexpr int64_t kHandshakeLimitMs = 55000;
// Poll length between TLS and I/O steps, so a stop request ends any wait within about this many
// milliseconds.
constexpr int kStepWaitMs = 100;
// Bounds a whole reply from the start of ReadReply, not the gap between two reads.
constexpr int64_t kReplyLimitMs = 65000;
constexpr int64_t kCommandLimitMs = 65000;
constexpr int64_t kMessageLimitMs = 100000;
// ReadReply never holds more than this many bytes in input_, since each read asks only for the
// room left; TakeSmtpReply uses the same size to detect lines that cannot end.
constexpr size_t kReplyBuffer = kSmtpReplyBuffer;
// Four bytes is the shortest reply end ("ddd "); a line of 998 bytes or more is skipped.
constexpr size_t kMinReplyLine = 4;
constexpr size_t kMaxReplyLine = 997;
// SendReport refuses a longer body before connecting: 4000 bytes fails with kSmtpReportTooLong.
constexpr size_t kMaxBody = 3999;

}  // namespace

bool TakeSmtpReply(std::string* input, bool* skip_line, std::string* line, int* code) {
  size_t end;
  while ((end = input->find("\r\n")) != std::string::npos) {
    std::string candidate = input->substr(0, end);
    // The line is removed before it is judged, so a skipped line never comes back on the next
    // call.
    input->erase(0, end + 2);
    if (*skip_line) {  // the tail of a line too long for the buffer
      *skip_line = false;
      continue;
    }
    // The length check comes first so the indexing of the first four bytes below stays in range.
    if (candidate.size() < kMinReplyLine || candidate.size() > kMaxReplyLine) continue;
    const std::string& l = candidate;
    const bool digits = l[0] >= '0' && l[0] <= '9' && l[1] >= '0' && l[1] <= '9' &&
                        l[2] >= '0' && l[2] <= '9';
    // Continuation lines such as "250-more" and malformed ones such as "2x0 no" are dropped here;
    // only the "ddd " form ends a reply.
    if (!digits || l[3] != ' ') continue;
    *code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    *line = std::move(candidate);
    return true;
  }
  // A line that can never end within the buffer is dropped, up to its
  // end: what follows in it is no reply line of its own.
  if (input->size() >= kReplyBuffer) {
    // Keep a CR that may be the first half of the line end.
    const bool cr = input->back() == '\r';
    // Example: 2000 bytes with no CRLF are all dropped; if the last byte was CR, keeping it lets
    // an LF at the start of the next read still form the line end that closes the skipped line.
    input->clear();
    if (cr) *input = "\r";
    *skip_line = true;
  }
  // A partial line shorter than the buffer stays in input for the next read to extend.
  return false;
}

SmtpConfig SmtpConfigFromSettings(const Settings& s) {
  SmtpConfig c;
  c.ipv6 = s.ipv6_sendmail;
  c.tls = s.tls_sendmail;
  // A port outside 1..65535 becomes 0, so Connect fails with kSmtpNoPort instead of the cast
  // wrapping it: 70000 would otherwise become 4464.
  c.port = static_cast<uint16_t>(s.server_port > 0 && s.server_port < 65536 ? s.server_port : 0);
  c.server = s.server_addr;
  c.user = s.mail_username;
  c.password = s.mail_password;
  c.from = s.mail_from;
  c.to = s.mail_sendto;
  c.cc[0] = s.mail_cc;
  c.cc[1] = s.mail_cc1;
  c.cc[2] = s.mail_cc2;
  c.subject_prefix = s.mail_subject;
  // An encode string of two bytes or fewer is replaced by kDefaultEncodeString.
  c.sign = s.encode_string.size() > 2 ? s.encode_string : std::string(kDefaultEncodeString);
  return c;
}

std::string MailCheckValue(const MailHead& head, const std::string& sign) {
  // An empty address or sign becomes "-" so no field of the hashed text is empty.
  auto or_dash = [](const std::string& t) { return t.empty() ? std::string("-") : t; };
  const std::string text = or_dash(head.address_text) + "_" + or_dash(sign) +
                           std::to_string(head.time) + "_" + std::to_string(head.tick);
  return Md5Hex(text).substr(0, 28);
}

std::string BuildMailMessage(const SmtpConfig& c, const MailHead& head, std::string_view body) {
  std::string m;
  // An empty sender or recipient falls back to a fixed placeholder in the head only; Connect still
  // refuses to send without them.
  m += c.from.empty() ? std::string("From: <Orvel server>\r\n") : "From: <" + c.from + ">\r\n";
  m += c.to.empty() ? std::string("To: <All>\r\n") : "To: <" + c.to + ">\r\n";
  m += "X-orvel-ipv6: \"" + head.address_text + " " + MailCheckValue(head, c.sign) + " " +
       std::to_string(head.time) + " " + std::to_string(head.tick) + " " + head.port_text +
       "\"\r\nX-orvel-device: 0\r\n";
  const std::string t = std::to_string(head.time);
  // The subject ends with the time, and the empty line after it separates the head from the body.
  m += c.subject_prefix.empty() ? "Subject: Orvel server ip address email=" + t + "\r\n\r\n"
                                : "Subject: " + c.subject_prefix + t + "\r\n\r\n";
  // A line of the body that begins with a dot would end the message early.
  bool line_start = true;
  // Dot stuffing: the body "a\n.x" becomes "a\n..x". line_start begins true, so a dot as the very
  // first byte is doubled too; only LF starts a line, which covers CRLF bodies.
  for (char ch : body) {
    if (line_start && ch == '.') m += '.';
    m += ch;
    line_start = ch == '\n';
  }
  // The end marker; a body that already ends in CRLF leaves an empty line before the dot.
  m += "\r\n.\r\n";
  return m;
}

// stop may be null, and Stopped is then always false.
WL_SmtpClient::WL_SmtpClient(SmtpConfig config, const std::atomic<bool>* stop)
    : config_(std::move(config)), stop_(stop) {}

// Closing here means a client destroyed mid-send does not keep its socket.
WL_SmtpClient::~WL_SmtpClient() { Close(); }

// Resets all connection state, input_ and skip_line_ included, so leftover bytes of one connection
// never reach the framing of the next; calling it twice is harmless.
void WL_SmtpClient::Close() {
  if (tls_) tls_->ShutdownAttempts(5);
  tls_.reset();
  tls_context_.reset();
  socket_.Close();
  input_.clear();
  skip_line_ = false;
}

// Every failure returns through here, so error_ names the step that failed and no connection stays
// open after a false return.
bool WL_SmtpClient::Fail(int code) {
  error_ = code;
  Close();
  return false;
}

bool WL_SmtpClient::Connect() {
  const SmtpConfig& c = config_;
  // Settings are checked in a fixed order before any network use; with both the password and the
  // recipient empty, the code is kSmtpNoPassword.
  if (c.from.empty()) return Fail(kSmtpNoSender);
  if (c.user.empty()) return Fail(kSmtpNoUser);
  if (c.password.empty()) return Fail(kSmtpNoPassword);
  if (c.to.empty()) return Fail(kSmtpNoRecipient);
  if (c.port == 0) return Fail(kSmtpNoPort);
  if (c.server.empty()) return Fail(kSmtpNoServer);
  if (c.tls) {
    std::string why;
    // The TLS context is made before resolving, so a TLS setup failure is reported without any
    // network traffic.
    tls_context_ = platform::TlsContext::CreateClient(platform::TlsClientOptions{}, &why);
    if (!tls_context_) return Fail(kSmtpTlsObjectFailed);
  }
  const int family = c.ipv6 ? 6 : 4;
  const std::vector<platform::Endpoint> addresses = platform::ResolveHost(c.server, family, c.port);
  if (addresses.empty()) return Fail(c.ipv6 ? kSmtpNoIpv6Address : kSmtpNoIpv4Address);
  socket_ = platform::Socket::CreateTcp(family);
  if (!socket_.valid() || !socket_.SetNonBlocking()) return Fail(kSmtpSocketFailed);
  socket_.SetSendBuffer(16384);
  socket_.SetReceiveBuffer(8192);
  // Only the first resolved address is tried.
  const platform::ConnectStatus started = socket_.StartConnect(addresses.front());
  if (started == platform::ConnectStatus::kFailed) return Fail(kSmtpConnectRefused);
  if (started != platform::ConnectStatus::kConnected) {
    const int64_t begin = platform::TickMs();
    for (;;) {
      if (Stopped()) return Fail(kSmtpConnectWaitFailed);
      const platform::WaitResult w = socket_.WaitWritable(kConnectWaitMs);
      if (w == platform::WaitResult::kReady) break;
      // After a failed wait, FinishConnect gives the reason: a refusal if it reports failure,
      // otherwise kSmtpConnectFailedTwice.
      if (w == platform::WaitResult::kFailed) {
        if (!socket_.FinishConnect()) return Fail(kSmtpConnectRefused);
        return Fail(kSmtpConnectFailedTwice);
      }
      if (platform::TickMs() - begin > kConnectLimitMs) return Fail(kSmtpConnectTimeout);
    }
    // A writable socket does not prove the connect succeeded; FinishConnect reports its result.
    if (!socket_.FinishConnect()) return Fail(kSmtpConnectRefused);
  }
  if (c.tls) {
    std::string why;
    // The server name is passed for the TLS connection to use in its checks.
    tls_ = platform::TlsConnection::CreateClient(*tls_context_, socket_.fd(), c.server, &why);
    if (!tls_) return Fail(kSmtpTlsObjectFailed);
    const int64_t begin = platform::TickMs();
    for (;;) {
      const platform::TlsStatus st = tls_->HandshakeStep();
      if (st == platform::TlsStatus::kOk) break;
      // A stop during the handshake is reported as a handshake error, with the TLS error text kept
      // in last_reply_ for the log.
      if (st == platform::TlsStatus::kFailed || Stopped()) {
        last_reply_ = "TLS: " + tls_->error_text();
        return Fail(kSmtpTlsHandshakeError);
      }
      if (platform::TickMs() - begin > kHandshakeLimitMs) return Fail(kSmtpTlsHandshakeTimeout);
      // Waits for whatever the TLS step asked for; the wait result is ignored because the next
      // HandshakeStep reports failures and the deadline bounds the loop.
      if (st == platform::TlsStatus::kWantWrite) {
        socket_.WaitWritable(kStepWaitMs);
      } else {
        socket_.WaitReadable(kStepWaitMs);
      }
    }
  }
  return true;
}

// Partial writes advance done; only a step without progress waits. The message flag selects the
// kSmtpMessage* codes for the body.
bool WL_SmtpClient::SendAll(std::string_view data, int64_t limit_ms, bool message) {
  const int64_t begin = platform::TickMs();
  size_t done = 0;
  while (done < data.size()) {
    if (Stopped()) return Fail(message ? kSmtpMessageStopped : kSmtpSendFailed);
    if (platform::TickMs() - begin > limit_ms) {
      return Fail(message ? kSmtpMessageTimeout : kSmtpSendFailed);
    }
    int64_t n = 0;
    bool wait_write = true;
    if (tls_) {
      platform::TlsStatus st;
      n = tls_->Write(data.data() + done, data.size() - done, &st);
      if (st == platform::TlsStatus::kFailed || st == platform::TlsStatus::kClosed) {
        return Fail(message ? kSmtpMessageTlsFailed : kSmtpTlsSendFailed);
      }
      // TLS can need to read before it can write, so the wait is then on readability.
      wait_write = st != platform::TlsStatus::kWantRead;
    } else {
      bool would_block = false;
      n = socket_.Send(data.data() + done, data.size() - done, &would_block);
      if (n < 0 && !would_block) return Fail(message ? kSmtpMessageWaitFailed : kSmtpSendFailed);
    }
    // Zero bytes written, or a would-block send, falls through to the wait.
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const platform::WaitResult w =
        wait_write ? socket_.WaitWritable(kStepWaitMs) : socket_.WaitReadable(kStepWaitMs);
    if (w == platform::WaitResult::kFailed) {
      return Fail(message ? kSmtpMessageWaitFailed : kSmtpSendFailed);
    }
  }
  return true;
}

bool WL_SmtpClient::ReadReply(int* code) {
  // The whole reply must come within the limit: a server that trickles
  // bytes that never make a reply line cannot hold the sender forever.
  const int64_t begin = platform::TickMs();
  for (;;) {
    // Complete lines first: "ddd " ends the reply, other lines are skipped.
    if (TakeSmtpReply(&input_, &skip_line_, &last_reply_, code)) return true;
    if (Stopped()) return Fail(kSmtpNoReply);
    if (platform::TickMs() - begin > kReplyLimitMs) return Fail(kSmtpReplyTimeout);
    // TakeSmtpReply empties an input that reaches the buffer size, so room is at least 1999 here;
    // with 1500 bytes held, at most 500 are read.
    char buffer[kReplyBuffer];
    const size_t room = kReplyBuffer - input_.size();
    int64_t n = 0;
    bool wait_write = false;
    if (tls_) {
      platform::TlsStatus st;
      n = tls_->Read(buffer, room, &st);
      if (st == platform::TlsStatus::kFailed || st == platform::TlsStatus::kClosed) {
        return Fail(kSmtpNoReply);
      }
      wait_write = st == platform::TlsStatus::kWantWrite;
    } else {
      bool would_block = false;
      n = socket_.Recv(buffer, room, &would_block);
      // A read of 0 on plain TCP means the peer closed the connection.
      if (n == 0 || (n < 0 && !would_block)) return Fail(kSmtpNoReply);
    }
    if (n > 0) {
      input_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    const platform::WaitResult w =
        wait_write ? socket_.WaitWritable(kStepWaitMs) : socket_.WaitReadable(kStepWaitMs);
    if (w == platform::WaitResult::kFailed) return Fail(kSmtpNoReply);
  }
}

// Send and read failures have already called Fail; a code outside [low, high] records `refused`
// while last_reply_ keeps the server's line.
bool WL_SmtpClient::Command(const std::string& line, int low, int high, int refused) {
  if (!SendAll(line, kCommandLimitMs, false)) return false;
  int code = 0;
  if (!ReadReply(&code)) return false;
  if (code < low || code > high) return Fail(refused);
  return true;
}

bool WL_SmtpClient::SendReport(std::string_view body, const MailHead& head) {
  // Cleared so an earlier send's error and reply do not show through this one.
  error_ = 0;
  last_reply_.clear();
  if (body.size() > kMaxBody) return Fail(kSmtpReportTooLong);
  // The message is built before connecting, so no connection is opened for a body that cannot be
  // formatted.
  const std::string message = BuildMailMessage(config_, head, body);
  if (!Connect()) return false;
  int code = 0;
  if (!ReadReply(&code)) {
    // A missing greeting gets its own code; a timeout keeps kSmtpReplyTimeout.
    if (error_ == kSmtpNoReply) error_ = kSmtpNoGreeting;
    return false;
  }
  // The chain stops at the first false. AUTH LOGIN sends the user and then the password in Base64,
  // wanting 334 after each step but the last.
  if (!Command("EHLO Orvel_server\r\n", 200, 299, kSmtpHelloOrAuthRefused) ||
      !Command("AUTH LOGIN\r\n", 334, 334, kSmtpHelloOrAuthRefused) ||
      !Command(Base64Encode(config_.user) + "\r\n", 334, 334, kSmtpHelloOrAuthRefused) ||
      !Command(Base64Encode(config_.password) + "\r\n", 200, 299, kSmtpPasswordRefused) ||
      !Command("MAIL FROM:<" + config_.from + ">\r\n", 200, 399, kSmtpMailFromRefused) ||
      !Command("RCPT TO:<" + config_.to + ">\r\n", 200, 399, kSmtpRcptToRefused)) {
    return false;
  }
  for (const std::string& cc : config_.cc) {
    // The range 0..999 takes any reply code, so a refused copy recipient never ends the send.
    if (!cc.empty() && !Command("RCPT TO:<" + cc + ">\r\n", 0, 999, 0)) return false;
  }
  if (!Command("DATA\r\n", 200, 399, kSmtpDataRefused)) return false;
  // The message already holds its end marker, so nothing follows it but the reply.
  if (!SendAll(message, kMessageLimitMs, true)) return false;
  // The reply to the message and to QUIT are read but not judged.
  if (ReadReply(&code) && SendAll("QUIT\r\n", kCommandLimitMs, false)) ReadReply(&code);
  // A failed read or QUIT above has called Fail and set error_; the mail was already accepted, so
  // success is reported anyway.
  error_ = 0;
  Close();
  return true;
}

}  // namespace orvel::services
