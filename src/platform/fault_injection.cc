// The fault rules: parsing, arming, and the checks the platform's calls make.
#include "platform/fault_injection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#ifndef ORVEL_FAULT_INJECTION
// Without the build flag, FaultInjectionBuiltIn reports false and ArmFaults refuses every rule
// list.
#define ORVEL_FAULT_INJECTION 0
#endif

namespace orvel::platform {
namespace fault_detail {
// Set by ArmFaults only when at least one rule was loaded; DisarmFaults clears it before touching
// the rules.
std::atomic<bool> g_armed{false};
}  // namespace fault_detail

namespace {

struct PointName {
  const char* name;
  FaultPoint point;
};
// The point names accepted in rule text, before the optional "@match".
constexpr PointName kPoints[] = {
    {"file_open", FaultPoint::kFileOpen},   {"file_read", FaultPoint::kFileRead},
    {"file_write", FaultPoint::kFileWrite}, {"file_short_write", FaultPoint::kFileShortWrite},
    {"file_sync", FaultPoint::kFileSync},   {"accept", FaultPoint::kAccept},
    {"send", FaultPoint::kSend},            {"recv", FaultPoint::kRecv},
    {"wall_clock", FaultPoint::kWallClock},
};

struct ErrorName {
  const char* name;
  int value;
};
// Error names accepted in rule text; any other error may be given as a positive number.
constexpr ErrorName kErrors[] = {
    {"ENOSPC", ENOSPC},   {"EIO", EIO},         {"EDQUOT", EDQUOT},
    {"EACCES", EACCES},   {"ENOENT", ENOENT},   {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},   {"ENOMEM", ENOMEM},   {"ENOBUFS", ENOBUFS},
    {"EPIPE", EPIPE},     {"ECONNRESET", ECONNRESET}, {"ECONNABORTED", ECONNABORTED},
    {"ETIMEDOUT", ETIMEDOUT}, {"EROFS", EROFS}, {"EFBIG", EFBIG},
};

bool IsSocketPoint(FaultPoint point) {
  return point == FaultPoint::kAccept || point == FaultPoint::kSend || point == FaultPoint::kRecv;
}

// from_chars rejects a leading '+', so it is stripped first. The whole text must be consumed and
// empty text fails: "+5" gives 5, while "5x" and "" are rejected.
bool ParseNumber(std::string_view text, int64_t* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return !text.empty() && ec == std::errc() && p == end;
}

bool ParseError(std::string_view text, int64_t* out) {
  for (const auto& e : kErrors) {
    if (text == e.name) {
      *out = e.value;
      return true;
    }
  }
  // A numeric error must be positive, because Take treats 0 as "no fault".
  return ParseNumber(text, out) && *out > 0;
}

// The rule text is name[@match]:countdown:value[:times]. For example, "file_write@log:3:EIO:2"
// fails the 3rd and 4th writes whose file path contains "log" with EIO.
bool ParseRule(std::string_view text, FaultRule* rule) {
  std::vector<std::string_view> fields;
  while (true) {
    size_t colon = text.find(':');
    // substr with npos takes the rest, and empty fields are kept: "a::b" has three fields, and the
    // empty one then fails its number parse.
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (fields.size() != 3 && fields.size() != 4) return false;
  std::string_view name = fields[0];
  size_t at = name.find('@');
  if (at != std::string_view::npos) {
    rule->match = std::string(name.substr(at + 1));
    name = name.substr(0, at);
  }
  bool known = false;
  for (const auto& p : kPoints) {
    if (name == p.name) {
      rule->point = p.point;
      known = true;
    }
  }
  if (!known) return false;
  // Countdown 0 is allowed only for the wall clock, whose countdown is seconds since arming; other
  // points count calls from 1.
  if (!ParseNumber(fields[1], &rule->countdown) || rule->countdown < 0) return false;
  if (rule->point == FaultPoint::kWallClock) {
    // For the wall clock the value is a clock shift in seconds, of either sign.
    if (!ParseNumber(fields[2], &rule->value)) return false;
  } else if (!ParseError(fields[2], &rule->value) || rule->countdown < 1) {
    return false;
  }
  // One firing by default; a times of 0 means every call from the countdown on.
  rule->times = 1;
  if (fields.size() == 4 && (!ParseNumber(fields[3], &rule->times) || rule->times < 0)) {
    return false;
  }
  return true;
}

// The armed rules. Written only while disarmed and no checked call runs;
// each rule counts its matching calls.
constexpr size_t kMaxRules = 16;
struct ArmedRule {
  FaultRule rule;
  // Atomic because checked calls may count concurrently from several threads.
  std::atomic<int64_t> seen{0};
};
ArmedRule g_rules[kMaxRules];
size_t g_rule_count = 0;
int64_t g_armed_at_ms = 0;

int64_t MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A due rule of `point` whose match is in `subject` (for sockets: the local
// or the peer port, exact, in `subject` and `other`); every matching rule
// counts the call.
int Take(FaultPoint point, const std::string& subject, const std::string& other = {}) {
  // Holds the first due rule's error; later matching rules still count this call, but their error
  // is not used.
  int error = 0;
  for (size_t i = 0; i < g_rule_count; ++i) {
    ArmedRule& armed = g_rules[i];
    const FaultRule& rule = armed.rule;
    if (rule.point != point) continue;
    if (!rule.match.empty()) {
      // Socket rules compare the local or peer port exactly; other points look for the match
      // anywhere in the path, so "log" hits "/var/log/a".
      const bool hit = IsSocketPoint(point) ? subject == rule.match || other == rule.match
                                            : subject.find(rule.match) != std::string::npos;
      if (!hit) continue;
    }
    const int64_t call = armed.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    // A rule fires on calls countdown through countdown + times - 1; with countdown 3 and times 2,
    // that is calls 3 and 4.
    if (error == 0 && call >= rule.countdown &&
        (rule.times == 0 || call < rule.countdown + rule.times)) {
      error = static_cast<int>(rule.value);
    }
  }
  return error;
}

// Lets the checks skip the readlink or getsockname work when no rule names this point.
bool AnyRuleFor(FaultPoint point) {
  for (size_t i = 0; i < g_rule_count; ++i) {
    if (g_rules[i].rule.point == point) return true;
  }
  return false;
}

std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  // readlink does not terminate the string, so the returned length bounds it. A failure gives an
  // empty subject, which only rules without a match can hit.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The port as decimal text; families other than IPv4 and IPv6 give "0", and a failed query gives
// "".
std::string SocketPort(int fd, bool peer) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) {
    return std::string();
  }
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  return std::to_string(port);
}

// A short write leaves the failure of the next write on the same file.
struct PendingFailure {
  int fd = -1;
  int error = 0;
};
// Per thread, so only a later write from the same thread on the same descriptor takes the pending
// failure.
thread_local PendingFailure t_pending;

}  // namespace

namespace fault_detail {

int Due(FaultPoint point, int fd) {
  if (!AnyRuleFor(point)) return 0;
  if (IsSocketPoint(point)) return Take(point, SocketPort(fd, false), SocketPort(fd, true));
  return Take(point, FdPath(fd));
}

int DuePath(FaultPoint point, const char* path) {
  if (!AnyRuleFor(point)) return 0;
  return Take(point, path);
}

int DueAt(FaultPoint point, int dir, const char* name) {
  if (!AnyRuleFor(point)) return 0;
  // A path is built from the folder's path, a '/' and the name; with AT_FDCWD, or an unreadable
  // folder path, the name is used alone.
  std::string path = dir == AT_FDCWD ? std::string() : FdPath(dir);
  if (!path.empty()) path += '/';
  return Take(point, path + name);
}

int64_t WallShift() {
  if (!AnyRuleFor(FaultPoint::kWallClock)) return 0;
  // Countdown and times are seconds of the monotonic clock since arming.
  const int64_t elapsed = (MonotonicMs() - g_armed_at_ms) / 1000;
  int64_t shift = 0;
  for (size_t i = 0; i < g_rule_count; ++i) {
    const FaultRule& rule = g_rules[i].rule;
    if (rule.point != FaultPoint::kWallClock || elapsed < rule.countdown) continue;
    // The shifts of all active rules add up; rules of +60 and -10 active together give 50.
    if (rule.times == 0 || elapsed < rule.countdown + rule.times) shift += rule.value;
  }
  return shift;
}

}  // namespace fault_detail

bool FaultInjectionBuiltIn() { return ORVEL_FAULT_INJECTION != 0; }

bool ParseFaultRules(std::string_view text, std::vector<FaultRule>* out) {
  std::vector<FaultRule> rules;
  // Empty text is a valid, empty rule list.
  while (!text.empty()) {  // left only by the break: "a," is an error
    size_t comma = text.find(',');
    FaultRule rule;
    if (!ParseRule(text.substr(0, comma), &rule)) return false;
    rules.push_back(std::move(rule));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  // More than kMaxRules (16) rules are refused as a whole.
  if (rules.size() > kMaxRules) return false;
  *out = std::move(rules);
  return true;
}

bool ArmFaults(const std::vector<FaultRule>& rules) {
  // Disarms first, so the rules are rewritten only while no check uses them; a refusal leaves
  // faults disarmed.
  DisarmFaults();
  if (!FaultInjectionBuiltIn() || rules.size() > kMaxRules) return false;
  for (size_t i = 0; i < rules.size(); ++i) {
    g_rules[i].rule = rules[i];
    g_rules[i].seen.store(0, std::memory_order_relaxed);
  }
  g_rule_count = rules.size();
  g_armed_at_ms = MonotonicMs();
  // An empty list returns true but stays disarmed. The flag is stored after the rules are in
  // place.
  fault_detail::g_armed.store(!rules.empty(), std::memory_order_seq_cst);
  return true;
}

void DisarmFaults() {
  fault_detail::g_armed.store(false, std::memory_order_seq_cst);
  g_rule_count = 0;
  // Only the calling thread's pending short-write failure is cleared.
  t_pending = PendingFailure();
}

bool ArmFaultsFromEnvironment() {
#if ORVEL_FAULT_INJECTION
  const char* text = std::getenv("ORVEL_FAULTS");
  // An unset or empty variable counts as success with nothing armed.
  if (text == nullptr || *text == '\0') return true;
  std::vector<FaultRule> rules;
  if (!ParseFaultRules(text, &rules)) return false;
  return ArmFaults(rules);
#else
  return true;
#endif
}

ssize_t WriteChecked(int fd, const void* data, size_t len) {
  if (FaultsArmed()) {
    // Checks in order: a failure left by a short write on this descriptor, then a whole-write
    // failure, then a short write.
    if (t_pending.fd == fd) {
      errno = t_pending.error;
      t_pending = PendingFailure();
      return -1;
    }
    if (int error = fault_detail::Due(FaultPoint::kFileWrite, fd); error != 0) {
      errno = error;
      return -1;
    }
    // Writes half the buffer (10 bytes gives 5); only a positive count leaves the error for the
    // next write on this descriptor. A one-byte write is not shortened, though the rule still
    // counts the call.
    if (int error = fault_detail::Due(FaultPoint::kFileShortWrite, fd); error != 0 && len > 1) {
      ssize_t n = ::write(fd, data, len / 2);
      if (n > 0) t_pending = PendingFailure{fd, error};
      return n;
    }
  }
  return ::write(fd, data, len);
}

ScopedFaults::ScopedFaults(std::string_view text) {
  std::vector<FaultRule> rules;
  // On a parse error nothing is armed or disarmed, and a refusal by ArmFaults is not reported.
  if (ParseFaultRules(text, &rules)) ArmFaults(rules);
}

}  // namespace orvel::platform
