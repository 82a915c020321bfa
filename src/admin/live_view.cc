/*
 * Builds the live view's data from two sources: session lists fetched over an administrator FTP
 * login on loopback, and log files read a piece at a time from disk. ParseFtpSessionLine and
 * ParseHttpSessionLine turn FSLS and HSLS reply lines into LiveSession values, sharing Head for
 * the "Ipv4(...)" or "Ipv6(...)" prefix. SessionSource must be configured and connected before
 * Refresh and Kill do anything. Refresh keeps each session's byte count and time between calls to
 * derive transfer rates. LogFollower keeps a byte offset and an unfinished last line between
 * polls, while LineMatches and ByteText serve the list's filtering and display.
 */
#include "admin/live_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "client/ftp_connection.h"
#include "config/settings.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// Reply timeout given to each FtpConnection that Connect creates.
constexpr int kReplyWaitMs = 3000;

// Whole-string parse: strtoll must consume every character, so "12x" or "7 " with a trailing space
// fails, while a leading sign or leading whitespace passes. Twenty characters fit
// "-9223372036854775808", the longest int64. On failure *out is left unchanged.
bool ToInt64(std::string_view s, int64_t* out, int base = 10) {
  if (s.empty() || s.size() > 20) return false;
  std::string text(s);
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

// Splits at the first `sep`: "a:b:c" returns "a" and leaves "b:c". With no `sep` it returns the
// whole text and leaves `*s` empty, so loops over Cut end.
std::string_view Cut(std::string_view* s, char sep) {
  size_t at = s->find(sep);
  std::string_view head = s->substr(0, at);
  *s = at == std::string_view::npos ? std::string_view() : s->substr(at + 1);
  return head;
}

// "Ipv4(" / "Ipv6(" and the fields up to ")"; the rest after ") ".
bool Head(std::string_view* line, LiveSession* s, std::vector<std::string_view>* fields) {
  // The "200-" prefix of a multi-line reply is optional, so bare lines parse too.
  if (line->substr(0, 4) == "200-") line->remove_prefix(4);
  if (line->substr(0, 4) == "Ipv4") {
    // `family` is set before the later checks, so a refused line may already have changed `*s`;
    // callers discard it when this returns false.
    s->family = 4;
  } else if (line->substr(0, 4) == "Ipv6") {
    s->family = 6;
  } else {
    return false;
  }
  line->remove_prefix(4);
  if (line->empty() || line->front() != '(') return false;
  line->remove_prefix(1);
  size_t close = line->find(')');
  if (close == std::string_view::npos) return false;
  // Example: "3:17" gives the fields {"3", "17"}; the HTTP head "0:5:2:123:+" gives five fields,
  // of which callers use only the first two.
  std::string_view inside = line->substr(0, close);
  *line = line->substr(close + 1);
  while (!inside.empty()) fields->push_back(Cut(&inside, ':'));
  while (!line->empty() && line->front() == ' ') line->remove_prefix(1);
  // Slot and connection number are both required, because callers read fields[0] and fields[1]
  // without further checks.
  return fields->size() >= 2;
}

// Slot and connection number together, e.g. "f6:3:17", so a new connection in a reused slot does
// not inherit the previous connection's byte count for its rate.
std::string Key(const LiveSession& s) {
  return std::string(s.http ? "h" : "f") + std::to_string(s.family) + ":" + std::to_string(s.index) +
         ":" + std::to_string(s.number);
}

}  // namespace

std::optional<LiveSession> ParseFtpSessionLine(std::string_view line) {
  LiveSession s;
  std::vector<std::string_view> head;
  if (!Head(&line, &s, &head)) return std::nullopt;
  int64_t v;
  if (!ToInt64(head[0], &v)) return std::nullopt;
  s.index = static_cast<int>(v);
  if (!ToInt64(head[1], &v)) return std::nullopt;
  s.number = static_cast<uint64_t>(v);
  // After Head the line starts at the flags; a leading 'K' marks a session being killed.
  s.killed = !line.empty() && line.front() == 'K';
  size_t ip = line.find(" ip:");
  size_t time = line.find(" time:");
  size_t user = line.find(" user: ");
  // rfind takes the last " :", so a user name that itself contains " :" still ends before the byte
  // counters. All four markers must be present and in this order.
  size_t tail = line.rfind(" :");
  if (ip == std::string_view::npos || time == std::string_view::npos || user == std::string_view::npos ||
      tail == std::string_view::npos || !(ip < time && time < user && user < tail)) {
    return std::nullopt;
  }
  // Traced on "ip:::1 time:1700000000:1700000042 user: alice b :1048576:200:1 34": the address is
  // "::1", connect_time is 1700000000 (the first time field), and the user is "alice b".
  s.address = std::string(line.substr(ip + 4, time - ip - 4));
  std::string_view times = line.substr(time + 6, user - time - 6);
  if (!ToInt64(Cut(&times, ':'), &s.connect_time)) return std::nullopt;
  s.user = std::string(line.substr(user + 7, tail - user - 7));
  std::string_view rest = line.substr(tail + 2);  // "a:b:l code"
  int64_t a, b;
  // The two counters are added into `bytes` (1048576 + 200 = 1048776 above); the third field is
  // skipped and the last word becomes command_code (34).
  if (!ToInt64(Cut(&rest, ':'), &a) || !ToInt64(Cut(&rest, ':'), &b)) return std::nullopt;
  Cut(&rest, ' ');
  if (!ToInt64(rest, &v)) return std::nullopt;
  s.command_code = static_cast<int>(v);
  s.bytes = a + b;
  return s;
}

std::optional<LiveSession> ParseHttpSessionLine(std::string_view line) {
  LiveSession s;
  s.http = true;
  std::vector<std::string_view> head;
  if (!Head(&line, &s, &head)) return std::nullopt;
  int64_t v;
  if (!ToInt64(head[0], &v)) return std::nullopt;
  s.index = static_cast<int>(v);
  if (!ToInt64(head[1], &v)) return std::nullopt;
  s.number = static_cast<uint64_t>(v);
  std::vector<std::string_view> words;
  // Runs of spaces give empty words, which are dropped.
  while (!line.empty()) {
    std::string_view w = Cut(&line, ' ');
    if (!w.empty()) words.push_back(w);
  }
  bool bytes_next = false;
  for (std::string_view w : words) {
    // "step:3 65536" sets requests to 3 and bytes to 65536. If the word after step: is not a
    // number, it is still checked below as an ordinary word.
    if (bytes_next) {
      bytes_next = false;
      if (ToInt64(w, &v)) {
        s.bytes = v;
        continue;
      }
    }
    // A lastcode: or start: value that does not parse leaves command_code or connect_time at 0.
    if (w.substr(0, 9) == "lastcode:" && ToInt64(w.substr(9), &v)) s.command_code = static_cast<int>(v);
    if (w.substr(0, 3) == "ip:") s.address = std::string(w.substr(3));
    if (w.substr(0, 4) == "key:") s.link = std::string(w.substr(4));
    if (w.substr(0, 5) == "step:" && ToInt64(w.substr(5), &v)) {
      s.requests = v;
      bytes_next = true;
    }
    if (w.substr(0, 6) == "start:") ToInt64(w.substr(6), &s.connect_time);
  }
  // A line without an ip: word is refused, which also drops reply lines such as "200-Ipv4(1:2) N
  // P".
  if (s.address.empty()) return std::nullopt;
  return s;
}

SessionSource::SessionSource() = default;
SessionSource::~SessionSource() { Disconnect(); }

void SessionSource::Configure(const std::string& settings_path) {
  Settings settings;
  LoadSettings(settings_path, std::string(), &settings);
  // The IPv6 loopback is used only when IPv4 is off and IPv6 is on; with both off, the IPv4 port
  // is still tried.
  if (settings.ipv4_enable || !settings.ipv6_enable) {
    host_ = "127.0.0.1";
    port_ = settings.port_service;
  } else {
    host_ = "::1";
    port_ = settings.port_serviceipv6;
  }
  // The salt goes into the login options that Connect uses for the MD5 proof.
  salt_ = settings.account_salt;
}

// The password is taken by value, so this copy can be overwritten with zeros on each return path
// once it has been used.
bool SessionSource::Connect(const std::string& user, std::string password) {
  // Any previous login is dropped first, together with its sessions and rate history, so a failed
  // Connect leaves the source disconnected.
  Disconnect();
  auto ftp = std::make_unique<FtpConnection>();
  ftp->set_timeout_ms(kReplyWaitMs);
  bool ok = ftp->Connect(host_, port_);
  if (!ok || !ftp->greeting().positive()) {
    // A refusing greeting reports the server's own line; a failed connection reports the transport
    // error.
    error_ = ok ? std::string(ftp->greeting().last_line()) : ftp->error();
    std::fill(password.begin(), password.end(), '\0');
    return false;
  }
  LoginOptions options;
  options.salt = salt_;
  FtpReply answer = ftp->Login(user, password, LoginProofForm::kMd5ProofA, options);
  std::fill(password.begin(), password.end(), '\0');
  if (!answer.positive()) {
    error_ = answer.received() ? std::string(answer.last_line()) : ftp->error();
    return false;
  }
  // ftp_ is set only after a positive login, so connected() never reports a connection that is not
  // logged in.
  ftp_ = std::move(ftp);
  error_.clear();
  return true;
}

bool SessionSource::connected() const { return ftp_ != nullptr && ftp_->connected(); }

void SessionSource::Disconnect() {
  if (ftp_ != nullptr) {
    // QUIT is sent only on a live connection, while Close and the reset run either way. Clearing
    // last_ means the next login starts without rates.
    if (ftp_->connected()) ftp_->Quit();
    ftp_->Close();
  }
  ftp_.reset();
  sessions_.clear();
  last_.clear();
}

bool SessionSource::Refresh(int64_t now_ms) {
  if (!connected()) return false;
  FtpReply ftp_list = ftp_->Command("FSLS");
  // No reply at all counts as a lost connection: the source disconnects, and the caller must call
  // Connect again.
  if (!ftp_list.received()) {
    error_ = ftp_->error();
    Disconnect();
    return false;
  }
  // A refused FSLS (530 or 550) keeps both the connection and the previous session list.
  if (ftp_list.code == 530 || ftp_list.code == 550) {
    error_ = std::string(ftp_list.last_line());
    return false;
  }
  // The HSLS reply code is not checked; only those of its lines that parse as sessions are used.
  FtpReply http_list = ftp_->Command("HSLS");
  std::vector<LiveSession> now;
  for (const std::string& l : ftp_list.lines) {
    if (auto s = ParseFtpSessionLine(l)) now.push_back(*s);
  }
  for (const std::string& l : http_list.lines) {
    if (auto s = ParseHttpSessionLine(l)) now.push_back(*s);
  }
  std::map<std::string, std::pair<int64_t, int64_t>> seen;
  for (LiveSession& s : now) {
    std::string key = Key(s);
    auto it = last_.find(key);
    // The rate is byte growth per elapsed second. Example: 1,000,000 bytes at 10,000 ms, then
    // 1,524,288 at 12,000 ms, gives 524,288 × 1000 / 2000 = 262,144 B/s. A first sighting, a clock
    // that did not advance or a falling byte count leaves rate at 0.
    if (it != last_.end() && now_ms > it->second.second && s.bytes >= it->second.first) {
      s.rate = static_cast<double>(s.bytes - it->second.first) * 1000.0 /
               static_cast<double>(now_ms - it->second.second);
    }
    seen[key] = {s.bytes, now_ms};
  }
  // Only sessions present in this fetch are remembered, so a key that vanishes and later reappears
  // starts again without a rate.
  last_ = std::move(seen);
  sessions_ = std::move(now);
  return true;
}

bool SessionSource::Kill(const LiveSession& s) {
  if (!connected() || s.http) return false;
  // The first argument is 1 for IPv6 sessions and 0 for IPv4, followed by the slot index.
  FtpReply r = ftp_->Command("KILL " + std::to_string(s.family == 6 ? 1 : 0) + " " +
                             std::to_string(s.index));
  if (!r.positive()) error_ = r.received() ? std::string(r.last_line()) : ftp_->error();
  return r.positive();
}

std::vector<std::string> LogFollower::Poll() {
  std::vector<std::string> out;
  // The file is reopened at every poll, so a missing file just yields nothing and a file created
  // later is picked up.
  std::ifstream in(path_, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  uint64_t size = static_cast<uint64_t>(in.tellg());
  if (!started_) {
    started_ = true;
    // On the first poll reading starts `tail_bytes_` before the end, or at 0 for a smaller file.
    offset_ = size > tail_bytes_ ? size - tail_bytes_ : 0;
    if (offset_ > 0) {
      // Start at a line of its own.
      in.seekg(static_cast<std::streamoff>(offset_));
      std::string skipped;
      std::getline(in, skipped);
      // getline consumed the rest of the line the tail started in, and the +1 counts the newline
      // it removed, so the first returned line is whole.
      offset_ += skipped.size() + 1;
    }
  } else if (size < offset_) {
    // Any unfinished line kept from before is dropped along with the restart.
    offset_ = 0;  // the file was started anew
    partial_.clear();
  }
  if (size <= offset_) return out;
  // Clears the eof or fail flags that the skip above may have set; without this, the seek and read
  // would do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(static_cast<size_t>(size - offset_), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  // Trims to what was actually read, so the offset advances only by that amount.
  chunk.resize(static_cast<size_t>(in.gcount()));
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  // Only text up to the last '\n' becomes lines; the rest stays in partial_ until a later poll
  // completes it. For example, "new login\r\nhalf" returns "new login" and keeps "half".
  for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = partial_.substr(start, nl - start);
    // CRLF endings lose their '\r', and empty lines are not returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
  }
  partial_.erase(0, start);
  return out;
}

std::vector<std::string> LogFiles(const std::string& base, const std::string& settings_path) {
  Settings settings;
  LoadSettings(settings_path, base, &settings);
  // The folder is joined without adding a separator, so log_path and base must already end with
  // one.
  std::string folder = settings.log_path.empty() ? base : settings.log_path;
  return {folder + "config/xlog.txt", folder + "config/wlog.txt"};
}

bool LineMatches(std::string_view line, std::string_view filter) {
  if (filter.empty()) return true;
  // Bytes go through unsigned char before tolower, so non-ASCII bytes stay in tolower's valid
  // range.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto it = std::search(line.begin(), line.end(), filter.begin(), filter.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != line.end();
}

std::string ByteText(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  // Divides by 1024 until the value is under 1024 or the unit is TB: 1536 gives "1.5 KB", 1023
  // gives "1023 B", and sizes past TB stay in TB.
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof(buf), u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

}  // namespace orvel::admin
