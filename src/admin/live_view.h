// The live view of the running server: who is connected and what moves,
// and the tail of the logs.
//
// Sessions come from the server's own administrator commands over a
// loopback FTP login (FSLS and HSLS list the FTP and HTTP sessions, KILL
// ends an FTP session), with an administrator account the owner types in
// the view; the password stays in this process's memory only. The server
// gets no new door for this: nothing listens that did not listen before,
// and a status file would have needed a writer in the server.
//
// Logs are read from config/xlog.txt and config/wlog.txt under the log
// folder (Log_Path, else the base folder), from a tail of each file and
// then following what is appended. Not thread-safe: the window's thread.
#ifndef ORVEL_ADMIN_LIVE_VIEW_H_
#define ORVEL_ADMIN_LIVE_VIEW_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {
class FtpConnection;
}

namespace orvel::admin {

// One session as the server lists it.
struct LiveSession {
  bool http = false;
  int family = 4;          // 4 or 6
  int index = 0;           // slot
  uint64_t number = 0;     // connection number: tells a reused slot apart
  std::string user;        // FTP: the login name ("*" before the login)
  std::string link;        // HTTP: the link key served (hex)
  std::string address;
  int64_t connect_time = 0;
  int command_code = 0;    // FTP: the code of the command running; HTTP: last status
  int64_t bytes = 0;       // FTP: both directions; HTTP: bytes sent
  int64_t requests = 0;    // HTTP
  double rate = 0;         // bytes per second since the previous refresh
  bool killed = false;
};

// Parses one FSLS line ("200-Ipv4(3:17) N P - N - ip:... user: name :a:b:1 code").
std::optional<LiveSession> ParseFtpSessionLine(std::string_view line);
// Parses one HSLS line ("200-Ipv4(0:5:2:123:+) lastcode:206 ip:... key:.. step:2 n ...").
std::optional<LiveSession> ParseHttpSessionLine(std::string_view line);

// The sessions of one server, polled over one administrator login.
class SessionSource {
 public:
  SessionSource();
  ~SessionSource();
  // Reads the ports, families and account salt from `settings_path`.
  void Configure(const std::string& settings_path);
  // Logs in on loopback; false with error(). The password is not kept
  // beyond the login.
  bool Connect(const std::string& user, std::string password);
  bool connected() const;
  void Disconnect();
  // Fetches both lists; false (and disconnected) when the server did not
  // answer. Rates come from the bytes of the previous fetch.
  bool Refresh(int64_t now_ms);
  const std::vector<LiveSession>& sessions() const { return sessions_; }
  // Ends FTP session `s` (KILL); HTTP sessions have no such command.
  bool Kill(const LiveSession& s);
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<FtpConnection> ftp_;
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 21;
  std::string salt_;
  std::vector<LiveSession> sessions_;
  std::map<std::string, std::pair<int64_t, int64_t>> last_;  // key -> (bytes, ms)
  std::string error_;
};

// Follows one log file: the last `tail_bytes` at the first poll, then what
// is appended (a file that shrank is read again from its start).
class LogFollower {
 public:
  LogFollower(std::string path, size_t tail_bytes = 64 * 1024)
      : path_(std::move(path)), tail_bytes_(tail_bytes) {}
  // The whole lines added since the last poll.
  std::vector<std::string> Poll();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  size_t tail_bytes_;
  bool started_ = false;
  uint64_t offset_ = 0;
  std::string partial_;
};

// The log files of an installation: config/xlog.txt and config/wlog.txt
// under Log_Path when the settings name a usable one, else under `base`.
std::vector<std::string> LogFiles(const std::string& base, const std::string& settings_path);

// True when `line` holds `filter` ignoring ASCII case (an empty filter
// takes every line).
bool LineMatches(std::string_view line, std::string_view filter);

// "12.3 KB/s" style sizes for the list.
std::string ByteText(double bytes);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_LIVE_VIEW_H_
