// The control connection: line framing on a blocking socket with a time
// limit per wait, reply assembly, and the login sequences of each form.
#include "client/ftp_connection.h"

#include <algorithm>
#include <vector>

#include "auth/command_proof.h"
#include "core/secure_random.h"
#include "platform/host_lookup.h"

namespace orvel {
namespace {

// The reply code at the start of a line: three digits, the first 1..5,
// then a space, a hyphen (first line of a multi-line reply) or nothing.
int ReplyCode(std::string_view line, bool* multi_line) {
  // Returns 0 for anything that is not a reply. Example: "211-Extensions" gives 211 with
  // multi_line set, "200" alone gives 200, and "6xx" or "2000" give 0.
  if (line.size() < 3) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
  }
  if (line[0] < '1' || line[0] > '5') return 0;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  *multi_line = line.size() > 3 && line[3] == '-';
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The closing line of a multi-line reply: the same code, then a space or
// nothing.
bool ClosesReply(std::string_view line, std::string_view code) {
  // For code "211", "211 End" and "211" close the reply, while "211-not the end" and " UTF8" do
  // not.
  return line.size() >= 3 && line.substr(0, 3) == code && (line.size() == 3 || line[3] == ' ');
}

// Overwrites the bytes before clearing so that a password no longer sits in the string's buffer.
void Wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

}  // namespace

std::string FtpReply::Text() const {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool FtpConnection::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

bool FtpConnection::Connect(const platform::Endpoint& server, const platform::Endpoint* source) {
  // Drops any earlier connection together with its buffered bytes and login state, so a reconnect
  // starts clean.
  Close();
  if (source != nullptr && source->family != server.family) {
    return Fail("the source address is of another family than the server's");
  }
  platform::Socket s = platform::Socket::CreateTcp(server.family);
  if (!s.valid()) return Fail("socket: " + platform::SystemErrorText(s.last_error()));
  if (source != nullptr && !s.Bind(*source)) {
    return Fail("bind " + source->ToText() + ": " + platform::SystemErrorText(s.last_error()));
  }
  if (!s.Connect(server, timeout_ms_)) {
    return Fail("connect " + server.ToTextWithPort() + ": " +
                platform::SystemErrorText(s.last_error()));
  }
  // The stream applies timeout_ms_ to each wait itself, which is why the socket is switched to
  // non-blocking here.
  s.SetNoDelay();
  s.SetNonBlocking(true);
  stream_ = ClientStream(std::move(s));
  stream_.set_timeout_ms(timeout_ms_);
  // Any greeting code counts as success; only a missing or malformed greeting fails, and the
  // connection is then closed.
  greeting_ = ReadReply();
  if (!greeting_.received()) {
    Close();
    return false;
  }
  return true;
}

bool FtpConnection::Connect(std::string_view host, uint16_t port,
                            const platform::Endpoint* source) {
  std::vector<platform::Endpoint> addresses;
  if (!platform::LookupHost(host, source != nullptr ? source->family : 0, &addresses)) {
    return Fail("unknown host " + std::string(host));
  }
  // Each failed attempt overwrites error_, so when every address fails, error() holds the last
  // address's failure.
  for (platform::Endpoint& a : addresses) {
    a.port = port;
    if (Connect(a, source)) return true;
  }
  return false;
}

bool FtpConnection::StartTls(const platform::TlsContext& context, const std::string& host) {
  // Exchange rather than Command, so AUTH never gets a NEXP proof.
  FtpReply reply = Exchange("AUTH TLS");
  if (reply.code != 234) {
    // When no reply arrived, error_ already holds the send or read failure, and it is kept as the
    // message.
    return Fail(reply.received() ? "the server refused TLS: " + std::string(reply.last_line())
                                 : error_);
  }
  // Bytes already buffered after the 234 arrived unencrypted and would be taken as TLS traffic, so
  // they end the attempt.
  if (!buffer_.empty()) return Fail("the server sent more after its TLS answer");
  std::string error;
  if (!stream_.StartTls(context, host, &error)) {
    stream_.Close();
    return Fail(error);
  }
  return true;
}

void FtpConnection::Close() {
  stream_.Close();
  buffer_.clear();
  if (login_) login_.reset();
  logged_in_ = false;
  protect_tried_ = false;
  // auto_protect_ is kept as it is; NoteLogin sets it again on the next login.
  protect_.reset();
}

bool FtpConnection::SendLine(std::string_view line) {
  // Only one trailing "\r\n" is taken as the line end; a bare trailing "\n" stays in the line and
  // is refused below.
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  // The explicit length 3 puts NUL in the set; the literal alone would stop at it.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail("a command line must not hold CR, LF or NUL");
  }
  if (!stream_.valid()) return Fail("not connected");
  std::string wire(line);
  wire += "\r\n";
  // Fail returns false, so ok is false with error_ set when the send fails.
  bool ok = stream_.SendAll(wire) || Fail("send: " + stream_.error());
  Wipe(&wire);  // it may carry a password
  return ok;
}

bool FtpConnection::ReadLine(std::string* line) {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      // A line may hold up to kMaxReplyLine bytes before its "\n", the CR included.
      if (end > kMaxReplyLine) return Fail("reply line too long");
      // A lone "\n" also ends a line; only a CR directly before it is dropped.
      size_t len = (end > 0 && buffer_[end - 1] == '\r') ? end - 1 : end;
      line->assign(buffer_, 0, len);
      buffer_.erase(0, end + 1);
      return true;
    }
    // With no line end yet, the buffer is bounded: it can grow to at most kMaxReplyLine plus one
    // chunk before this check refuses it.
    if (buffer_.size() > kMaxReplyLine) return Fail("reply line too long");
    if (!stream_.valid()) return Fail("not connected");
    char chunk[4096];
    int64_t n = stream_.Receive(chunk, sizeof(chunk));
    // -2 from Receive is the time-out of one wait.
    if (n == -2) return Fail("no reply from the server in time");
    if (n == 0) return Fail("the server closed the connection");
    if (n < 0) return Fail("receive: " + stream_.error());
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

FtpReply FtpConnection::ReadReply() {
  FtpReply reply;
  std::string line;
  if (!ReadLine(&line)) return reply;
  if (observer_) observer_(line);
  bool multi_line = false;
  const int code = ReplyCode(line, &multi_line);
  reply.lines.push_back(line);
  // A non-reply line is still kept in lines for messages, but the code stays 0.
  if (code == 0) {
    Fail("not an FTP reply: " + line.substr(0, 80));
    return reply;
  }
  // Only the continuation lines count their "\r\n"; the total is checked against kMaxReplyBytes
  // after each of them.
  size_t total = line.size();
  const std::string code_text = line.substr(0, 3);
  while (multi_line) {
    // A multi-line reply cut short returns code 0 but keeps the lines read so far.
    if (!ReadLine(&line)) return FtpReply{0, std::move(reply.lines)};
    if (observer_) observer_(line);
    total += line.size() + 2;
    if (total > kMaxReplyBytes) {
      Fail("reply too long");
      return FtpReply{0, std::move(reply.lines)};
    }
    multi_line = !ClosesReply(line, code_text);
    reply.lines.push_back(line);
  }
  reply.code = code;
  return reply;
}

void FtpConnection::NoteLogin(const FtpReply& reply, const LoginOptions& options) {
  // Only a 2xx answer to the password or AUTL line counts as a login.
  logged_in_ = reply.positive();
  auto_protect_ = options.command_protection;
  protect_tried_ = false;
  protect_.reset();
}

FtpReply FtpConnection::Exchange(std::string_view line) {
  if (!SendLine(line)) return FtpReply();
  return ReadReply();
}

FtpReply FtpConnection::Command(std::string_view line) {
  FtpReply refused;
  if (!SendProofFor(line, &refused)) return refused;
  return Exchange(line);
}

FtpReply FtpConnection::StartCommandProtection() {
  // Marked as tried first, so SendProofFor never repeats CINT after this call, even when it fails.
  protect_tried_ = true;
  protect_.reset();
  if (!login_ || !logged_in_) {
    error_ = "command protection needs a login first";
    return FtpReply();
  }
  // The key is copied into protect_ and then wiped from the local string.
  std::string key = login_->CommandProtectKey();
  protect_.emplace(key);
  Wipe(&key);
  FtpReply reply = Exchange(protect_->CintLine(SecureRandom64()));
  // The error is set only for a positive answer it cannot read. In either failure case protect_
  // stays not ready, so later protected commands go out without proofs.
  if (reply.received() && !protect_->TakeCintReply(reply.last_line()) && reply.positive()) {
    error_ = "the CINT reply carries no server values";
  }
  return reply;
}

bool FtpConnection::SendProofFor(std::string_view line, FtpReply* refused) {
  std::string_view word, argument;
  SplitCommandLine(line, &word, &argument);
  // Proofs go only with the option on, after a successful login, and for words that
  // FindProtectedCommand knows; PWD in the tests goes bare, while MAPF, mapf and RETR get proofs.
  if (!auto_protect_ || !logged_in_ || FindProtectedCommand(word) == nullptr) return true;
  // logged_in_ implies login_ is set, since both login paths emplace it before NoteLogin. CINT
  // starts only at the first protected command, and only if the USER reply announced protection.
  if (!protect_tried_ && login_->announced_protection() != 0) StartCommandProtection();
  protect_tried_ = true;
  if (!command_protection_ready()) return true;
  // Any value will do; the server only checks that the proof covers it.
  const uint64_t proof_value = SecureRandom64() >> 32;
  const std::string nexp = protect_->NexpLineFor(line, proof_value);
  // An empty NEXP line means the command goes out without a proof.
  if (nexp.empty()) return true;
  FtpReply reply = Exchange(nexp);
  // A refused or unreadable NEXP answer becomes the command's reply (code 0 when none came), and
  // the command itself is not sent.
  if (reply.received() && protect_->TakeNexpReply(reply.last_line())) return true;
  *refused = std::move(reply);
  return false;
}

FtpReply FtpConnection::Login(std::string_view user, std::string_view password, LoginProofForm form,
                              const LoginOptions& options) {
  std::string user_line = "USER " + std::string(user);
  FtpReply reply = Command(user_line);
  // Any answer but 331 ends the login here, a code 0 included.
  if (reply.code != 331) return reply;
  login_.emplace(std::string(password), options.salt);
  if (!login_->TakeUserReply(reply.last_line())) {
    error_ = "the USER reply carries no login challenge";
    return FtpReply();
  }
  if (form == LoginProofForm::kPasa) {
    uint64_t random = options.client_random;
    while (random == 0) random = SecureRandom64();
    login_->set_client_random(random);
  } else if (options.client_random != 0) {
    reply = Command(login_->UrndLine(options.client_random));
    if (reply.code != 200) return reply;
  }
  std::string pass_line = login_->PasswordLine(form);
  if (pass_line.empty()) {
    error_ = "the password cannot be sent in this form";
    return FtpReply();
  }
  // Exchange, so the password line never gets a proof; it is wiped once sent.
  reply = Exchange(pass_line);
  Wipe(&pass_line);
  NoteLogin(reply, options);
  return reply;
}

FtpReply FtpConnection::LoginEnhanced(std::string_view user, std::string_view password,
                                      uint64_t code_server, const LoginOptions& options) {
  // The enhanced login sends no USER; the name travels in the AUTL line instead.
  login_.emplace(std::string(password), options.salt);
  FtpReply reply =
      Command(options.client_random != 0 ? login_->MkeyLine(options.client_random) : "MKEY");
  // Nothing received: the reply with code 0 is returned, and error_ holds the read or send
  // failure.
  if (!reply.received()) return reply;
  if (!login_->TakeMkeyReply(reply.last_line())) {
    if (!reply.positive()) return reply;  // the server said no
    // A positive answer that is no challenge must not pass for a login.
    error_ = "the MKEY reply carries no login challenge";
    return FtpReply();
  }
  std::string autl_line = login_->AutlLine(user, code_server);
  if (autl_line.empty()) {
    error_ = "no enhanced login line can be built for this name";
    return FtpReply();
  }
  reply = Exchange(autl_line);
  NoteLogin(reply, options);
  return reply;
}

}  // namespace orvel
