// WL_SmtpClient: sends one mail over SMTP with AUTH LOGIN, on plain TCP or
// implicit TLS (the server's certificate and host name are verified), over
// IPv4 or IPv6. Every failing step leaves its error code and the last reply
// line for the log.
#ifndef ORVEL_SERVICES_SMTP_CLIENT_H_
#define ORVEL_SERVICES_SMTP_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace orvel::services {

// Error codes of a failed send.
enum SmtpError : int {
  kSmtpReportTooLong = -1010,
  kSmtpNoSender = -12001,
  kSmtpNoUser = -12002,
  kSmtpNoPassword = -12003,
  kSmtpNoRecipient = -12004,
  kSmtpNoPort = -12005,
  kSmtpNoServer = -10001,
  kSmtpNoServerPort = -10002,
  kSmtpNoIpv6Address = -10003,
  kSmtpNoIpv4Address = -10004,
  kSmtpSocketFailed = -10005,
  kSmtpNoGreeting = -10016,
  kSmtpReplyTimeout = -10017,
  kSmtpConnectWaitFailed = -10021,
  kSmtpConnectFailedTwice = -10022,
  kSmtpConnectRefused = -10023,
  kSmtpConnectTimeout = -10025,
  kSmtpTlsSendFailed = -10031,
  kSmtpSendFailed = -10032,
  kSmtpNoReply = -10033,
  kSmtpHelloOrAuthRefused = -10034,
  kSmtpPasswordRefused = -10050,
  kSmtpMailFromRefused = -10053,
  kSmtpRcptToRefused = -10055,
  kSmtpDataRefused = -10056,
  kSmtpMessageTlsFailed = -10061,
  kSmtpMessageWaitFailed = -10062,
  kSmtpMessageStopped = -10066,
  kSmtpMessageTimeout = -10075,
  kSmtpTlsObjectFailed = -11001,
  kSmtpTlsHandshakeError = -11003,
  kSmtpTlsHandshakeTimeout = -11005,
};

// The mail settings the client uses.
struct SmtpConfig {
  bool ipv6 = false;
  bool tls = false;
  uint16_t port = 0;
  std::string server;  // host name or address literal
  std::string user;
  std::string password;  // never logged
  std::string from;
  std::string to;
  std::string cc[3];
  std::string subject_prefix;  // "_Orvel_dnsmail_" for an unusable one
  std::string sign;            // Encode_string, or the built-in text
};

SmtpConfig SmtpConfigFromSettings(const Settings& s);

// What goes into the head of the report mail.
struct MailHead {
  std::string address_text;  // the announced IPv6 address
  std::string port_text;
  int64_t time = 0;  // seconds since 1970
  uint32_t tick = 0;
};

// The check value of the head: the first 28 lowercase hexadecimal digits
// of MD5("<address>_<sign><time>_<tick>"), "-" for an empty text.
std::string MailCheckValue(const MailHead& head, const std::string& sign);

// The whole message: head lines, subject, body and the end marker (lines
// of the body that begin with a dot get a second one).
std::string BuildMailMessage(const SmtpConfig& config, const MailHead& head,
                             std::string_view body);

// The reply reader's framing, socket-free: takes the complete lines at the
// front of `input` until one of 4 to 997 bytes begins with three digits and
// a blank (the last line of a reply; the others are skipped) and gives it
// with its code. False when no such line is complete yet (the lines before
// are gone, a partial line stays). An input of `kSmtpReplyBuffer` bytes or
// more without one is cleared (a CR at its end kept) and `*skip_line` set:
// such a line can never end within the reader's buffer, and its tail, up to
// the next line end, is skipped by the next call.
inline constexpr size_t kSmtpReplyBuffer = 2000;
bool TakeSmtpReply(std::string* input, bool* skip_line, std::string* line, int* code);

// Thread safety: one thread uses a client at a time; `stop` may be set by
// another thread and ends every wait early.
class WL_SmtpClient {
 public:
  WL_SmtpClient(SmtpConfig config, const std::atomic<bool>* stop);
  virtual ~WL_SmtpClient();

  // Sends the report `body` with `head`. False with error() and
  // last_reply() on failure.
  bool SendReport(std::string_view body, const MailHead& head);
  void Close();

  int error() const { return error_; }
  // The last complete reply line ("250 OK"), empty when none came.
  const std::string& last_reply() const { return last_reply_; }

 private:
  bool Fail(int code);
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }
  bool Connect();
  // Sends all of `data` within `limit_ms`; `tls_code`/`plain_code` on a
  // failure, kSmtpMessage* codes while sending the message.
  bool SendAll(std::string_view data, int64_t limit_ms, bool message);
  // Reads one reply; its code in `*code`. False (with error set) when none
  // came within 65 seconds.
  bool ReadReply(int* code);
  // Sends `line` and wants a reply code in [low, high]; `refused` on another.
  bool Command(const std::string& line, int low, int high, int refused);

  const SmtpConfig config_;
  const std::atomic<bool>* const stop_;
  platform::Socket socket_;
  std::unique_ptr<platform::TlsContext> tls_context_;
  std::unique_ptr<platform::TlsConnection> tls_;
  std::string input_;
  bool skip_line_ = false;  // dropping the rest of an over-long line
  std::string last_reply_;
  int error_ = 0;
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_SMTP_CLIENT_H_
