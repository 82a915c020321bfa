#include "client/remote_session.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "client/fixed_port_client.h"
#include "client/ftp_download.h"
#include "core/secure_random.h"
#include "platform/endpoint.h"
#include "platform/file_handle.h"

namespace orvel {
namespace {

// Reads the whole of `text` as an unsigned hexadecimal number and keeps its bits as signed. An
// empty string, a non-hex character or trailing text makes it false: "1f4" gives 500, while "1f4x"
// fails because ptr stops short of the end.
bool ParseHex64(std::string_view text, int64_t* out) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

// Opens the file for reading only to get a handle that can set the time. False when the file
// cannot be opened or the time is not taken.
bool SetLocalFileTime(const std::string& path, int64_t time) {
  platform::FileHandle file = platform::FileHandle::Open(path, platform::FileOpenMode::kRead);
  return file.valid() && file.SetModifiedTime(time);
}

// Only the scheme is checked, so a string that passes can still fail ParseRemoteUrl.
bool LooksLikeRemoteUrl(std::string_view text) {
  return text.starts_with("ftp://") || text.starts_with("ftps://");
}

bool ParseRemoteUrl(std::string_view url, RemoteTarget* out, std::string* error) {
  *out = RemoteTarget{};
  if (url.starts_with("ftps://")) {
    out->tls = true;
    url.remove_prefix(7);
  } else if (url.starts_with("ftp://")) {
    url.remove_prefix(6);
  } else {
    *error = "an address begins with ftp:// or ftps://";
    return false;
  }
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  // With no slash after the authority the path is the root. Otherwise the path keeps its leading
  // slash: "host/a/b" gives "/a/b".
  std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
  // The last '@' splits off the user, so a user may itself contain '@': "a@b@host" gives user
  // "a@b" and host "host". An '@' at position 0 means an empty user and is refused.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    *error = "the address needs a user: ftp://user@host/path";
    return false;
  }
  out->user.assign(authority.substr(0, at));
  std::string_view hostport = authority.substr(at + 1);
  std::string_view port_text;
  // A bracketed host is taken up to ']', so the colons of an IPv6 address are not read as a port.
  // After ']' only nothing or ":port" is accepted.
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      *error = "unclosed [ in the address";
      return false;
    }
    out->host.assign(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *error = "bad port in the address";
        return false;
      }
      port_text = rest.substr(1);
    }
  } else {
    // Without brackets the last ':' starts the port. With no colon, substr(0, npos) keeps the
    // whole hostport as the host.
    size_t colon = hostport.rfind(':');
    out->host.assign(hostport.substr(0, colon));
    if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
  }
  if (out->host.empty()) {
    *error = "the address has no host";
    return false;
  }
  // An empty port text keeps port 21, so "host:" acts like "host". The number must use every
  // character and lie in 1..65535, so "0" and "70000" are refused.
  if (!port_text.empty()) {
    unsigned p = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || p == 0 || p > 65535) {
      *error = "bad port in the address";
      return false;
    }
    out->port = static_cast<uint16_t>(p);
  }
  std::string clean(path);
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  // The path later goes into command lines such as CWD, where a CR, LF or NUL would end or cut the
  // command. Such paths are refused. The explicit length 3 keeps the NUL in the set.
  if (clean.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    *error = "bad characters in the path";
    return false;
  }
  out->path = clean;
  return true;
}

bool ParseSimpleListLine(std::string_view line, RemoteEntry* out) {
  // The first " |" splits the head from the name, so the name may itself contain spaces and " |".
  size_t bar = line.find(" |");
  if (bar == std::string_view::npos) return false;
  std::string_view head = line.substr(0, bar);
  std::string_view name = line.substr(bar + 2);
  // The head must hold three space-separated hex fields: size, kind and time. Any extra space in
  // the last field leaves trailing text, so ParseHex64 refuses it.
  size_t a = head.find(' ');
  if (a == std::string_view::npos) return false;
  size_t b = head.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  int64_t size = 0, kind = 0, time = 0;
  if (!ParseHex64(head.substr(0, a), &size) || !ParseHex64(head.substr(a + 1, b - a - 1), &kind) ||
      !ParseHex64(head.substr(b + 1), &time)) {
    return false;
  }
  // Empty names, "." and ".." are rejected, so callers never descend into them.
  if (name.empty() || name == "." || name == "..") return false;
  out->name.assign(name);
  // Kind 0 marks a folder; any other value is a file.
  out->folder = kind == 0;
  out->size = size;
  out->time = time;
  return true;
}

// Keeps the message for error() and always returns false.
bool RemoteSession::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

bool RemoteSession::Open(const RemoteTarget& target, const std::string& password,
                         const SessionOptions& options) {
  // The target and the fixed-port choice are kept for later data connections. target_.host names
  // the TLS peer, and fixed_port_ picks OpenFixedData over OpenPassiveData.
  target_ = target;
  fixed_port_ = options.fixed_port;
  ftp_.set_timeout_ms(options.timeout_ms);
  if (!ftp_.Connect(target.host, target.port)) return Fail(ftp_.error());
  // Connect has already read the greeting; a negative one ends here with the server's last line.
  if (!ftp_.greeting().positive()) {
    return Fail("the server refused the connection: " + std::string(ftp_.greeting().last_line()));
  }
  // Order matters here. TLS starts on the control connection before login, so the proof never
  // crosses in clear. PBSZ 0 must succeed before PROT P is sent, and a refusal of either stops the
  // session.
  if (target.tls) {
    platform::TlsClientOptions tls;
    tls.verify = !options.insecure;
    tls.ca_file = options.ca_file;
    // Every data connection resumes the control connection's session (a
    // server may insist on it), many times in one session.
    tls.repeatable_resumption = true;
    std::string error;
    tls_context_ = platform::TlsContext::CreateClient(tls, &error);
    if (!tls_context_) return Fail(error);
    if (!ftp_.StartTls(*tls_context_, target.host)) return Fail(ftp_.error());
    FtpReply r = ftp_.Command("PBSZ 0");
    if (r.positive()) r = ftp_.Command("PROT P");
    if (!r.positive()) return Fail("the server refused protected data: " + r.Text());
  }
  FtpReply answer = ftp_.Login(target.user, password, LoginProofForm::kMd5ProofA);
  // When no reply arrived at all, the connection's own error is used instead of an empty server
  // line.
  if (!answer.positive()) {
    return Fail(answer.received() ? "login refused: " + std::string(answer.last_line())
                                  : ftp_.error());
  }
  ftp_.Command("TYPE I");
  FtpReply slst = ftp_.Command("SLST");
  if (slst.code != 201) return Fail("the server has no simple list form: " + slst.Text());
  return true;
}

void RemoteSession::Close() {
  // QUIT is sent only while connected; Close runs either way, so a half-open connection is
  // released too.
  if (ftp_.connected()) ftp_.Quit();
  ftp_.Close();
}

bool RemoteSession::OpenPassiveData(platform::Socket* socket) {
  // The EPSV reply carries only a port. The address is the control connection's peer, so data goes
  // to the same host over the same address family. Only code 229 is accepted.
  FtpReply reply = ftp_.Command("EPSV");
  platform::Endpoint server;
  uint16_t port = 0;
  if (reply.code != 229) return Fail("no passive data connection: " + reply.Text());
  if (!ParseEpsvPort(reply.last_line(), &port) || !ftp_.PeerAddress(&server)) {
    return Fail("no data port in the EPSV answer");
  }
  server.port = port;
  *socket = platform::Socket::CreateTcp(server.family);
  if (!socket->valid() || !socket->Connect(server, ftp_.timeout_ms())) {
    return Fail("cannot open the data connection to " + server.ToTextWithPort());
  }
  return true;
}

bool RemoteSession::OpenFixedData(platform::Socket* socket) {
  // CONS on a protected session: the data connection gets TLS as well.
  const uint64_t value = SecureRandom64();
  char command[48];
  // "CONS " plus at most 16 hex digits fits easily in the 48-byte buffer.
  std::snprintf(command, sizeof(command), "%s %" PRIx64, tls_context_ ? "CONS" : "CONN", value);
  FtpReply reply = ftp_.Command(command);
  FixedPortGrant grant;
  // The grant (port, slot, token) must come from a 222 reply. Any other code, or a line that does
  // not parse, refuses the fixed port.
  if (reply.code != 222 || !ParseFixedPortGrant(reply.last_line(), &grant)) {
    return Fail("the fixed data port refused: " + reply.Text());
  }
  platform::Endpoint server;
  if (!ftp_.PeerAddress(&server)) return Fail("no server address");
  server.port = grant.port;
  *socket = platform::Socket::CreateTcp(server.family);
  if (!socket->valid() || !socket->Connect(server, ftp_.timeout_ms())) {
    return Fail("cannot open the data connection to " + server.ToTextWithPort());
  }
  // The identifying line ties this socket to the registered command, using the grant's slot and a
  // key built from our value and the server's token. A partial send counts as a failure.
  const std::string line = FixedPortIdentLine(grant.slot, FixedPortSessionKey(value, grant.token));
  bool would_block = false;
  if (socket->Send(line, &would_block) != static_cast<int64_t>(line.size())) {
    return Fail("the fixed data port closed the connection");
  }
  // The service confirms with the low 16 bits of the value (RESP is on).
  char answer[kFixedPortAnswerBytes];
  size_t got = 0;
  // Reads until the answer buffer is full, a wait times out or the peer closes. Whatever arrived,
  // even if short, goes to the match check as it is.
  while (got < sizeof(answer)) {
    if (socket->WaitReadable(ftp_.timeout_ms()) != platform::WaitResult::kReady) break;
    int64_t n = socket->Recv(answer + got, sizeof(answer) - got, &would_block);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The expected answer also depends on whether the session is protected, matching the CONS or
  // CONN choice above.
  if (!FixedPortAnswerMatches(std::string_view(answer, got), value, tls_context_ != nullptr)) {
    return Fail("the fixed data port did not take the connection");
  }
  return true;
}

bool RemoteSession::OpenData(ClientStream* data) {
  platform::Socket socket;
  if (!(fixed_port_ ? OpenFixedData(&socket) : OpenPassiveData(&socket))) return false;
  // The socket becomes non-blocking only after the connect and the identification exchange. The
  // stream takes over the control connection's timeout.
  socket.SetNoDelay();
  socket.SetNonBlocking(true);
  *data = ClientStream(std::move(socket));
  data->set_timeout_ms(ftp_.timeout_ms());
  return true;
}

bool RemoteSession::SecureData(ClientStream* data) {
  // A plain session needs no handshake and succeeds at once. A protected one checks the server
  // against target_.host, the name used for the control connection.
  if (!tls_context_) return true;
  std::string error;
  if (!data->StartTls(*tls_context_, target_.host, &error)) return Fail("data connection: " + error);
  return true;
}

bool RemoteSession::ChangeDirectory(const std::string& path) {
  FtpReply r = ftp_.Command("CWD " + path);
  if (!r.positive()) return Fail("cannot enter " + path + ": " + std::string(r.last_line()));
  return true;
}

// Data connection first, then LIST, then the handshake after 150, as SecureData requires. The
// listing is buffered until Receive returns 0. The data connection is closed before the final
// reply is read, because that reply follows the end of the data.
bool RemoteSession::List(std::vector<RemoteEntry>* entries) {
  entries->clear();
  ClientStream data;
  if (!OpenData(&data)) return false;
  FtpReply r = ftp_.Command("LIST");
  if (r.code != 150) return Fail("listing refused: " + std::string(r.last_line()));
  if (!SecureData(&data)) return false;
  std::string text;
  char buffer[65536];
  for (;;) {
    int64_t n = data.Receive(buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) return Fail("the listing connection failed");
    text.append(buffer, static_cast<size_t>(n));
  }
  data.Close();
  r = ftp_.ReadReply();
  if (!r.positive()) return Fail("listing failed: " + std::string(r.last_line()));
  size_t start = 0;
  // Lines end in "\n" with an optional "\r". A last line without a newline is still parsed, and
  // lines not in the simple list form are dropped silently.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    RemoteEntry entry;
    if (ParseSimpleListLine(line, &entry)) entries->push_back(std::move(entry));
    start = end + 1;
  }
  return true;
}

// The bytes go to "<local_path>.orvelftp-part", truncated first, so an unfinished download never
// replaces an existing file.
bool RemoteSession::Download(const std::string& remote_name, const std::string& local_path) {
  ClientStream data;
  if (!OpenData(&data)) return false;
  FtpReply r = ftp_.Command("RETR " + remote_name);
  if (r.code != 150) return Fail(remote_name + ": " + std::string(r.last_line()));
  if (!SecureData(&data)) return false;
  const std::string temp = local_path + ".orvelftp-part";
  platform::FileHandle out = platform::FileHandle::Open(temp, platform::FileOpenMode::kWriteTruncate);
  if (!out.valid()) return Fail("cannot write " + temp);
  std::vector<char> buffer(256 * 1024);
  bool ok = true;
  for (;;) {
    int64_t n = data.Receive(buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || !out.Write(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  data.Close();
  r = ftp_.ReadReply();
  // A download counts as whole only when every receive and write succeeded, the file closed, and
  // the server answered 226. Any miss, or a failed rename, removes the part file.
  ok = ok && out.Close() && r.code == 226;
  if (!ok || std::rename(temp.c_str(), local_path.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail(remote_name + ": the download did not arrive whole");
  }
  return true;
}

// The local file is opened before any data connection, so a missing file costs no round trip.
bool RemoteSession::Upload(const std::string& local_path, const std::string& remote_name) {
  platform::FileHandle in = platform::FileHandle::Open(local_path, platform::FileOpenMode::kRead);
  if (!in.valid()) return Fail("cannot read " + local_path);
  ClientStream data;
  if (!OpenData(&data)) return false;
  FtpReply r = ftp_.Command("STOR " + remote_name);
  if (r.code != 150) return Fail(remote_name + ": " + std::string(r.last_line()));
  if (!SecureData(&data)) return false;
  std::vector<char> buffer(256 * 1024);
  bool ok = true;
  for (;;) {
    int64_t n = in.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || !data.SendAll(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // Finish runs even after a failed send, so the final reply can still be read. Success needs
  // every chunk sent and a 226.
  data.Finish();
  r = ftp_.ReadReply();
  if (!ok || r.code != 226) return Fail(remote_name + ": the upload failed: " + r.Text());
  return true;
}

bool RemoteSession::SetRemoteTime(const std::string& name, int64_t time) {
  // The time is formatted in UTC as YYYYMMDDHHMMSS: time 0 gives "19700101000000", sent as "MFMT
  // 19700101000000 name".
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return ftp_.Command("MFMT " + std::string(stamp) + " " + name).positive();
}

}  // namespace orvel
