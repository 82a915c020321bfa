/*
 * Runs the owner's commands of orvelftp: OwnerMain parses the flags and the command word, and each
 * Run function opens one RemoteSession from a URL, changes to the folder it needs, does its work
 * and closes the session. OpenSession is the shared start: it parses the URL, gets the password
 * from stdin, ORVELFTP_PASSWORD or a no-echo prompt, logs in and wipes its copy. Sync hands the
 * session to TreeSync, plus a maker that opens further sessions with a kept password when several
 * transfers are asked for. Progress goes to stderr, results to stdout; the exit status counts
 * failed files up to 100.
 */
#include "client/owner_cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/remote_session.h"
#include "client/tree_sync.h"
#include "platform/dir.h"

namespace orvel {
namespace {

constexpr char kUsage[] =
    "usage: orvelftp [OPTIONS] COMMAND ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  ls URL                 list a remote folder\n"
    "  get URL [LOCAL]        download one file (LOCAL: a file or folder, default .)\n"
    "  put LOCAL URL          upload one file (URL ending in / names the folder)\n"
    "  sync SOURCE DEST       make DEST equal to SOURCE; one of them is a local\n"
    "                         folder, the other a remote folder URL. Whole folders\n"
    "                         move over one data connection with block checksums\n"
    "                         (joint transfer); against a server without it, one\n"
    "                         transfer per file. A re-run moves only what is\n"
    "                         missing or differs by size and time.\n"
    "  link URL               make a share link for a remote file and print it\n"
    "  raw OPTIONS            the low-level client (orvelftp raw --help)\n"
    "\n"
    "URL: ftp://user@host[:port]/path, or ftps://... for explicit TLS (control and\n"
    "data protected). Uploads need the backup view: user name ending in .back.\n"
    "\n"
    "Options:\n"
    "  --password-stdin       read the password from the first line of stdin\n"
    "                         (else ORVELFTP_PASSWORD, else a prompt on a terminal)\n"
    "  --insecure             take the server's certificate without checking it\n"
    "  --cacert FILE          trust the certificates in FILE (PEM)\n"
    "  --fixed-port           open every data connection through the server's\n"
    "                         fixed data port (one forwarded port behind a router)\n"
    "  --checksum             sync: compare files of equal size by SHA-256\n"
    "  --delete               sync: remove from DEST what SOURCE does not have\n"
    "  --single               sync: one transfer per file, no joint transfer\n"
  "  --transfers N          sync: move files of 4 MiB and more on N sessions at\n"
  "                         once, one file per transfer (1..16, default 1);\n"
  "                         smaller files stay in the folder's joint transfer\n"
    "  -q, --quiet            no progress and no summary\n"
    "  --timeout-ms MS        time limit of every wait for the server (30000)\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit status: 0 when everything arrived, 1..100 the number of files that\n"
    "did not (100 for more), 101 bad usage, 102 no connection or login.\n";

// Filled by OwnerMain; `remove` is set by --delete.
struct CliOptions {
  std::string command;
  std::vector<std::string> args;
  bool password_stdin = false;
  bool insecure = false;
  std::string ca_file;
  bool fixed_port = false;
  bool checksum = false;
  bool remove = false;
  bool single = false;
  int transfers = 1;
  bool quiet = false;
  int timeout_ms = 30000;
};

// Returns kExitUsageError, so callers can return it directly.
int UsageError(const std::string& problem) {
  std::cerr << "orvelftp: " << problem << "\n(orvelftp --help shows the usage)\n";
  return kExitUsageError;
}

// The password without echo on a terminal.
bool PromptPassword(const std::string& user, const std::string& host, std::string* out) {
  // Without a terminal there is no prompt, and false makes OpenSession report that no password was
  // found.
  if (!::isatty(STDIN_FILENO)) return false;
  std::cerr << "Password for " << user << "@" << host << ": " << std::flush;
  termios old{};
  // Echo is switched off only when the terminal's attributes could be read, and those same
  // attributes are restored after the line.
  bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::getline(std::cin, *out);
  if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::cerr << "\n";
  return true;
}

// Order: the first line of stdin (CR dropped; end of input fails), then ORVELFTP_PASSWORD, then
// the terminal prompt.
bool GetPassword(const CliOptions& o, const RemoteTarget& t, std::string* out) {
  if (o.password_stdin) {
    if (!std::getline(std::cin, *out)) return false;
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
  }
  if (const char* env = std::getenv("ORVELFTP_PASSWORD")) {
    *out = env;
    return true;
  }
  return PromptPassword(t.user, t.host, out);
}

std::string Bytes(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof(text), u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return text;
}

std::string Duration(double seconds) {
  // Rounds to whole seconds: 3725 gives "1:02:05", 125 gives "2:05".
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Progress on a terminal, at most five times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool on) : on_(on), start_(Clock::now()) {}
  void Show(const SyncCounts& c, bool force = false) {
    if (!on_) return;
    auto now = Clock::now();
    // At most every 200 ms unless forced; last_ starts at the clock's epoch, so the first call
    // always prints.
    if (!force && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    // A floor of 1 ms keeps the rate finite right after the start.
    const double elapsed = std::max(Since(start_), 0.001);
    const double rate = static_cast<double>(c.bytes_moved) / elapsed;
    std::string left = "--:--";
    // Time left is the remaining bytes over the mean rate: 60 MiB left at 2 MiB/s shows "0:30";
    // with no rate yet, or more moved than planned, it stays "--:--".
    if (rate > 0 && c.bytes_planned >= c.bytes_moved) {
      left = Duration(static_cast<double>(c.bytes_planned - c.bytes_moved) / rate);
    }
    // The carriage return rewrites the same terminal line; trailing spaces cover the tail of a
    // longer earlier text.
    std::fprintf(stderr, "\r%" PRId64 "/%" PRId64 " files  %s/%s  %s/s  %s left   ",
                 c.files_moved, c.files_planned, Bytes(static_cast<double>(c.bytes_moved)).c_str(),
                 Bytes(static_cast<double>(c.bytes_planned)).c_str(), Bytes(rate).c_str(),
                 left.c_str());
    shown_ = true;
  }
  void Clear() {
    // Blanks the line with 80 spaces between carriage returns, only after something was shown.
    if (on_ && shown_) std::fprintf(stderr, "\r%80s\r", "");
  }

 private:
  bool on_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

// 0 when nothing failed, else the count capped at 100: 250 failures give 100.
int FailureExit(int64_t failures) {
  if (failures <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(failures, 100));
}

// Trailing slashes are dropped, then the text after the last slash is kept: "/a/b/" gives "b",
// "name" gives "name", "/" gives "".
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/a/b" gives "/a"; "/a" and "a" give "/".
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Zeroes the bytes in place; the size stays.
void Wipe(std::string& secret) {
  if (!secret.empty()) std::memset(secret.data(), 0, secret.size());
}

// Every session of one command gets the same TLS, data-port and timeout settings.
SessionOptions MakeSessionOptions(const CliOptions& o) {
  SessionOptions options;
  options.insecure = o.insecure;
  options.ca_file = o.ca_file;
  options.fixed_port = o.fixed_port;
  options.timeout_ms = o.timeout_ms;
  return options;
}

// `keep_password`, when given, gets the password for further sessions of
// the same command; otherwise it is wiped once the login is done.
bool OpenSession(const CliOptions& o, const std::string& url, RemoteSession* session,
                 RemoteTarget* target, std::string* keep_password = nullptr) {
  std::string error;
  if (!ParseRemoteUrl(url, target, &error)) {
    std::cerr << "orvelftp: " << error << "\n";
    return false;
  }
  std::string password;
  if (!GetPassword(o, *target, &password)) {
    std::cerr << "orvelftp: no password: set ORVELFTP_PASSWORD, use --password-stdin, or run "
                 "on a terminal\n";
    return false;
  }
  bool ok = session->Open(*target, password, MakeSessionOptions(o));
  if (ok && keep_password != nullptr) keep_password->assign(password);
  Wipe(password);
  if (!ok) std::cerr << "orvelftp: " << session->error() << "\n";
  return ok;
}

int RunLs(const CliOptions& o) {
  if (o.args.size() != 1) return UsageError("ls takes one URL");
  RemoteSession session;
  RemoteTarget target;
  if (!OpenSession(o, o.args[0], &session, &target)) return kExitNoSession;
  std::vector<RemoteEntry> entries;
  // Lists the URL's path itself.
  if (!session.ChangeDirectory(target.path) || !session.List(&entries)) {
    std::cerr << "orvelftp: " << session.error() << "\n";
    session.Close();
    return 1;
  }
  for (const RemoteEntry& e : entries) {
    char when[32] = "-";
    std::time_t t = static_cast<std::time_t>(e.time);
    std::tm tm{};
    // Times are shown in UTC; a time of 0 or one gmtime_r cannot convert shows "-".
    if (e.time > 0 && gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M", &tm);
    std::printf("%c %14" PRId64 "  %s  %s%s\n", e.folder ? 'd' : '-', e.size, when,
                e.name.c_str(), e.folder ? "/" : "");
  }
  session.Close();
  return 0;
}

int RunGet(const CliOptions& o) {
  if (o.args.empty() || o.args.size() > 2) return UsageError("get takes a URL and a local name");
  RemoteSession session;
  RemoteTarget target;
  if (!OpenSession(o, o.args[0], &session, &target)) return kExitNoSession;
  const std::string name = BaseName(target.path);
  std::string local = o.args.size() == 2 ? o.args[1] : ".";
  platform::FileStatus st;
  // An existing local folder gets the remote file's name appended; any other LOCAL is used as the
  // file path.
  if (platform::StatPath(local, &st) && st.kind == platform::EntryKind::kFolder) {
    local = JoinLocal(local, name);
  }
  int rc = 0;
  // Downloads by name from the file's parent folder.
  if (!session.ChangeDirectory(Parent(target.path)) || !session.Download(name, local)) {
    std::cerr << "orvelftp: " << session.error() << "\n";
    rc = 1;
  }
  session.Close();
  return rc;
}

int RunPut(const CliOptions& o) {
  if (o.args.size() != 2) return UsageError("put takes a local file and a URL");
  RemoteSession session;
  RemoteTarget target;
  if (!OpenSession(o, o.args[1], &session, &target)) return kExitNoSession;
  std::string folder = Parent(target.path);
  std::string name = BaseName(target.path);
  // A URL ending in "/" or naming the root is a folder: the file goes there under the local file's
  // base name; otherwise the URL's last part is the remote name.
  if (o.args[1].back() == '/' || target.path == "/") {
    folder = target.path;
    name = BaseName(o.args[0]);
  }
  int rc = 0;
  if (!session.ChangeDirectory(folder) || !session.Upload(o.args[0], name)) {
    std::cerr << "orvelftp: " << session.error() << "\n";
    rc = 1;
  }
  session.Close();
  return rc;
}

int RunSync(const CliOptions& o) {
  if (o.args.size() != 2) return UsageError("sync takes a SOURCE and a DEST");
  // The direction follows which argument is a remote URL, and exactly one of them must be.
  const bool up = LooksLikeRemoteUrl(o.args[1]);
  if (up == LooksLikeRemoteUrl(o.args[0])) {
    return UsageError("sync needs one local folder and one remote URL");
  }
  RemoteSession session;
  RemoteTarget target;
  std::string password;  // kept for the parallel sessions, wiped at the end
  if (!OpenSession(o, up ? o.args[1] : o.args[0], &session, &target,
                   o.transfers > 1 ? &password : nullptr)) {
    return kExitNoSession;
  }
  SyncOptions options;
  options.checksum = o.checksum;
  options.remove = o.remove;
  options.force_single = o.single;
  options.transfers = o.transfers;
  TreeSync sync(session, options);
  if (o.transfers > 1) {
    // The maker captures target, password and options by reference; a failed login returns an
    // empty pointer with the session's error.
    sync.set_session_maker([&](std::string* error) {
      auto extra = std::make_unique<RemoteSession>();
      if (!extra->Open(target, password, MakeSessionOptions(o))) {
        *error = extra->error();
        return std::unique_ptr<RemoteSession>();
      }
      return extra;
    });
  }
  ProgressLine progress(!o.quiet && ::isatty(STDERR_FILENO));
  sync.set_progress([&](const SyncCounts& c) { progress.Show(c); });
  // Clears the progress line first so a message never runs into it.
  sync.set_report([&](const std::string& message) {
    progress.Clear();
    std::cerr << "orvelftp: " << message << "\n";
  });
  const auto start = Clock::now();
  const std::string& local = up ? o.args[0] : o.args[1];
  bool ok = up ? sync.Up(local, target.path) : sync.Down(target.path, local);
  // Up and Down have returned, so no further session will need the kept password.
  Wipe(password);
  progress.Show(sync.counts(), true);
  progress.Clear();
  const SyncCounts& c = sync.counts();
  int64_t failures = c.failures;
  // A failed sync without any counted file failure still counts one, reported with the session's
  // error.
  if (!ok && failures == 0) {
    std::cerr << "orvelftp: " << session.error() << "\n";
    failures = 1;
  }
  session.Close();
  if (!o.quiet) {
    // The summary's rate is over the whole run, with a 1 ms floor.
    const double seconds = std::max(Since(start), 0.001);
    std::printf("%s: %" PRId64 " files moved (%s), %" PRId64 " up to date, %" PRId64
                " deleted, %" PRId64 " failed, %.1f s, %s/s%s\n",
                up ? "sync up" : "sync down", c.files_moved,
                Bytes(static_cast<double>(c.bytes_moved)).c_str(), c.files_same, c.deleted,
                failures, seconds, Bytes(static_cast<double>(c.bytes_moved) / seconds).c_str(),
                c.joint ? " [joint]" : " [per file]");
  }
  return FailureExit(failures);
}

int RunLink(const CliOptions& o) {
  if (o.args.size() != 1) return UsageError("link takes one URL");
  RemoteSession session;
  RemoteTarget target;
  if (!OpenSession(o, o.args[0], &session, &target)) return kExitNoSession;
  int rc = 1;
  if (session.ChangeDirectory(Parent(target.path))) {
    // MAPF asks for the file's share link in its folder; HTTP is asked only after MAPF succeeds,
    // otherwise an empty reply stands in.
    FtpReply r = session.ftp().Command("MAPF " + BaseName(target.path));
    FtpReply http = r.positive() ? session.ftp().Command("HTTP") : FtpReply();
    unsigned port = 0;
    std::string text(http.last_line());
    if (!r.positive()) {
      std::cerr << "orvelftp: " << r.Text();
    } else if ((http.code == 200 || http.code == 211) &&
               text.size() > 4 && std::sscanf(text.c_str() + 4, "%u", &port) == 1 && port > 0) {
      std::string link(r.last_line().substr(4));
      // A colon in the host means an IPv6 address, which a URL needs in brackets.
      const bool v6 = target.host.find(':') != std::string::npos;
      std::cout << (http.code == 211 ? "https://" : "http://") << (v6 ? "[" : "") << target.host
                << (v6 ? "]" : "") << ":" << port << "/" << link << "\n";
      rc = 0;
    } else {
      std::cerr << "orvelftp: the server's share links are off\n";
    }
  } else {
    std::cerr << "orvelftp: " << session.error() << "\n";
  }
  session.Close();
  return rc;
}

}  // namespace

int OwnerMain(int argc, char** argv) {
  CliOptions o;
  // Flags may stand anywhere; the first other argument is the command, the rest its arguments, and
  // a lone "-" counts as an argument.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help" || a == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--password-stdin") {
      o.password_stdin = true;
    } else if (a == "--insecure") {
      o.insecure = true;
    } else if (a == "--fixed-port") {
      o.fixed_port = true;
    } else if (a == "--checksum") {
      o.checksum = true;
    } else if (a == "--delete") {
      o.remove = true;
    } else if (a == "--single") {
      o.single = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--cacert" || a == "--timeout-ms" || a == "--transfers") {
      if (i + 1 >= argc) return UsageError("missing value after " + std::string(a));
      std::string_view v = argv[++i];
      if (a == "--cacert") {
        o.ca_file = v;
      } else if (a == "--transfers") {
        unsigned n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // 1..16 transfers, whole decimal text only.
        if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > 16) {
          return UsageError("bad --transfers (1..16)");
        }
        o.transfers = static_cast<int>(n);
      } else {
        unsigned ms = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
        // Whole decimal text only, and 0 is refused.
        if (ec != std::errc() || p != v.data() + v.size() || ms == 0) {
          return UsageError("bad --timeout-ms");
        }
        o.timeout_ms = static_cast<int>(ms);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + std::string(a));
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.args.emplace_back(a);
    }
  }
  if (o.command == "ls") return RunLs(o);
  if (o.command == "get") return RunGet(o);
  if (o.command == "put") return RunPut(o);
  if (o.command == "sync") return RunSync(o);
  if (o.command == "link") return RunLink(o);
  // Only reached when no command word was given, or it names no known command.
  if (o.command.empty()) return UsageError("no command");
  return UsageError("unknown command " + o.command);
}

}  // namespace orvel
