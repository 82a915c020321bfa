// A blocking FTP control connection for the client tools and tests:
// connecting and the greeting, command lines, single- and multi-line
// replies, and the login in every password and proof form the server takes.
#ifndef ORVEL_CLIENT_FTP_CONNECTION_H_
#define ORVEL_CLIENT_FTP_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client_stream.h"
#include "client/command_protect_client.h"
#include "client/login_client.h"
#include "config/password_cipher.h"
#include "platform/endpoint.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace orvel {

// One server reply. A plain value.
struct FtpReply {
  int code = 0;                    // 100..599 from the last line; 0 when none was read
  std::vector<std::string> lines;  // every line of the reply, without its line end

  bool received() const { return code != 0; }
  // A 2xx answer.
  bool positive() const { return code >= 200 && code < 300; }
  // The last line (the whole reply for a single-line reply); empty when none.
  std::string_view last_line() const {
    return lines.empty() ? std::string_view() : std::string_view(lines.back());
  }
  // The reply as the server sent it, every line ending in "\r\n".
  std::string Text() const;
};

// How a login proves the password beyond the form itself.
struct LoginOptions {
  // The account salt text of the server (Account_Salt); only proofs for
  // accounts in SHA-256 mode and the web token depend on it.
  std::string salt = std::string(kDefaultCipherKey2);
  // Non-zero: sent with URND (MKEY for the enhanced login) before the
  // password line, so that the SHA proofs are bound to it. PASA carries its
  // random in the line itself; there 0 draws a fresh one.
  uint64_t client_random = 0;
  // Command protection: once logged in on a server that announced it (or
  // after the enhanced login, which announces nothing), the first protected
  // command starts it with CINT, and every protected command is preceded by
  // its NEXP proof. Off: protected commands go out bare.
  bool command_protection = true;
};

// One control connection. Every call blocks up to the reply time limit.
//
// Thread safety: none; one thread uses a connection at a time.
class FtpConnection {
 public:
  // Called with every reply line received (without its line end), the
  // greeting included, in arrival order.
  using LineObserver = std::function<void(std::string_view line)>;

  static constexpr int kDefaultTimeoutMs = 30000;
  // Bounds on what a server may send as one reply line and one whole reply.
  static constexpr size_t kMaxReplyLine = 64 * 1024;
  static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

  FtpConnection() = default;
  ~FtpConnection() = default;
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  void set_line_observer(LineObserver observer) { observer_ = std::move(observer); }
  // The time limit of each wait for the server (connect, each receive).
  void set_timeout_ms(int timeout_ms) { timeout_ms_ = timeout_ms; }

  // Connects to `server` (its port included), from `source` when given (port
  // 0 lets the system choose), and reads the greeting. True when a greeting
  // reply arrived, whatever its code; see greeting().
  bool Connect(const platform::Endpoint& server, const platform::Endpoint* source = nullptr);
  // The same by host name or address text, trying each address found (of
  // the source's family when a source is given).
  bool Connect(std::string_view host, uint16_t port, const platform::Endpoint* source = nullptr);

  bool connected() const { return stream_.valid(); }
  // AUTH TLS and the handshake (explicit TLS); every later line goes
  // through TLS. False with error().
  bool StartTls(const platform::TlsContext& context, const std::string& host);
  bool tls() const { return stream_.tls(); }
  const FtpReply& greeting() const { return greeting_; }
  // What went wrong locally in the last failed call (no reply, refused
  // argument, unreachable server), for messages to the user.
  const std::string& error() const { return error_; }
  // For helpers that run a data connection beside this one.
  void SetError(std::string text) { error_ = std::move(text); }
  int timeout_ms() const { return timeout_ms_; }
  bool PeerAddress(platform::Endpoint* out) const { return stream_.socket().PeerAddress(out); }

  // Sends one command line; "\r\n" is appended (a trailing one in `line` is
  // taken as that). A line with another CR, LF or NUL in it is refused
  // unsent, so an argument cannot smuggle in a second command.
  bool SendLine(std::string_view line);
  // Reads the next reply, multi-line replies up to their closing line. On a
  // closed connection, time-out or a line that is no reply: code 0.
  FtpReply ReadReply();
  // SendLine then ReadReply; code 0 when the line could not be sent. With
  // command protection on (LoginOptions) a protected command first gets its
  // NEXP; when the server refuses that, its answer is returned and the
  // command is not sent.
  FtpReply Command(std::string_view line);

  // Sends CINT with a fresh client value after a login; the session is then
  // ready for proofs when the answer is 200.
  FtpReply StartCommandProtection();
  bool command_protection_ready() const { return protect_ && protect_->ready(); }

  // USER, then URND when options.client_random is set, then the password
  // line of `form`. Returns the server's last answer: the answer to the
  // password line, or the USER/URND answer that ended the attempt early
  // (USER answers 331 otherwise). Code 0, with error(), when a line could
  // not be built or sent or no reply came.
  FtpReply Login(std::string_view user, std::string_view password, LoginProofForm form,
                 const LoginOptions& options = {});
  // The enhanced login: MKEY (with options.client_random when set), then
  // "AUTL name token" built with the server's Code_Server. Returns as Login.
  FtpReply LoginEnhanced(std::string_view user, std::string_view password, uint64_t code_server,
                         const LoginOptions& options = {});

  // QUIT and its answer; the connection stays open until Close().
  FtpReply Quit() { return Command("QUIT"); }
  void Close();

 private:
  // The next line without its line end; false on close, time-out or a line
  // over kMaxReplyLine.
  bool ReadLine(std::string* line);
  bool Fail(std::string text);
  // After the answer to a password or AUTL line.
  void NoteLogin(const FtpReply& reply, const LoginOptions& options);
  // SendLine then ReadReply, without protection.
  FtpReply Exchange(std::string_view line);
  // Sends the NEXP that `line` needs, if any; false (and `refused` set) when
  // the server did not take it.
  bool SendProofFor(std::string_view line, FtpReply* refused);

  ClientStream stream_;
  std::string buffer_;  // received bytes not yet taken as lines
  FtpReply greeting_;
  std::string error_;
  LineObserver observer_;
  int timeout_ms_ = kDefaultTimeoutMs;
  std::optional<LoginClient> login_;
  bool logged_in_ = false;
  bool auto_protect_ = true;
  bool protect_tried_ = false;
  std::optional<CommandProtectClient> protect_;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_FTP_CONNECTION_H_
