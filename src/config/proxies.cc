// Loading config/myproxy.ini and answering XLST, XGET and XSET.
#include "config/proxies.h"

#include <cstdio>
#include <utility>

#include "config/accounts.h"
#include "config/c_scan.h"
#include "config/ini_rw.h"
#include "config/text_util.h"

namespace orvel {
namespace {

// GetString gets the buffer size, so one byte of it is the terminator's.
constexpr size_t kAliasSize = 80;  // at most 79 characters
constexpr size_t kUrlSize = 260;   // at most 259 characters
constexpr size_t kListReplyBytes = 3200;
constexpr size_t kListReserve = 181;  // the listing stops when less remains
constexpr size_t kMaxAddressArg = 100;
// XGET replaces this mark, at every place it stands in a link's URL, with the formatted address.
constexpr std::string_view kIpMark = "?ip?";

// "%u.%u.%u.%u" for IPv4, "[%x:%x:%x:%x:%x:%x:%x:%x]" for IPv6 (each group
// in full, no "::" shortening); empty for no address.
std::string FormatLinkAddress(const std::optional<platform::IpAddress>& address) {
  // With no address the text is empty, so each "?ip?" mark simply disappears from the reply.
  if (!address) return std::string();
  // The longest IPv6 form is 41 characters: 32 hex digits, 7 colons and 2 brackets.
  char buf[64];
  const uint8_t* b = address->bytes;
  if (address->is_ipv4()) {
    std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  unsigned g[8];
  // Two bytes in network order make one group. Bytes 0x0d and 0xb8 give 0x0db8, which "%x" prints
  // as "db8", and a zero group prints as "0".
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];
  std::snprintf(buf, sizeof(buf), "[%x:%x:%x:%x:%x:%x:%x:%x]", g[0], g[1], g[2], g[3], g[4], g[5],
                g[6], g[7]);
  return buf;
}

constexpr char kLoginFirst[] = "450 Login first\r\n";
constexpr char kUnknownCommand[] = "550 Unknown command\r\n";
constexpr char kBadParameters[] = "500 Bad parameters\r\n";
constexpr char kNotReady[] = "450 Not ready\r\n";
constexpr char kOutOfRange[] = "550 Out of range\r\n";
constexpr char kUnknownError[] = "500 Unknown error\r\n";
constexpr char kSuccessDone[] = "200 Success done\r\n";

// The common refusals; empty when the command may go on.
std::string Refusal(const ProxySession& session) {
  // Login is checked first, so a session that is neither logged in nor enabled gets "450 Login
  // first".
  if (!session.logged_in) return kLoginFirst;
  if (!session.proxy_enable) return kUnknownCommand;
  return std::string();
}

}  // namespace

void LoadProxies(const std::string& path, ProxyTable* table) {
  // Reset before reading, so links missing from the file, or every link when Open fails, end
  // inactive and with no registered address.
  table->fill(ProxyLink());
  WL_IniRW ini;
  if (!ini.Open(path)) return;
  for (int n = 0; n < kProxyLinks; ++n) {
    char section[32];
    std::snprintf(section, sizeof(section), "ProxyLink_%d", n);
    ProxyLink& link = (*table)[static_cast<size_t>(n)];
    // Skipped sections keep their other keys unread, which leaves alias and URL empty.
    if (!ini.GetFlag(section, "Active_Status", false)) continue;
    link.download_level = ini.GetInt(section, "Download_Level", 0);
    link.remote_mode = ini.GetFlag(section, "Remote_Mode", false);
    link.pass = ini.GetUint64(section, "Num_Pass", 0);
    ini.GetString(section, "Alias_Name", kAliasSize, &link.alias);
    ini.GetString(section, "Proxy_Url", kUrlSize, &link.url);
    // Level, pass, alias and URL stay filled even when this test leaves the link inactive.
    link.active = !link.alias.empty() && !(link.remote_mode && link.url.empty());
  }
}

std::string ProxyListReply(const ProxyTable& table, const ProxySession& session) {
  // A refusal is the whole reply. Otherwise the reply starts empty and collects one line per
  // listed link.
  std::string reply = Refusal(session);
  if (!reply.empty()) return reply;
  for (int n = 0; n < kProxyLinks; ++n) {
    const ProxyLink& link = table[static_cast<size_t>(n)];
    // A link at exactly the session's level is listed; one above it is hidden.
    if (!link.active || link.download_level > session.access_level) continue;
    // A line is at most 88 bytes: 4 + 2 digits + 1 + 79 + 2. A line is added only while the reply
    // is at most 3019 bytes, so the reply stays within 3107 plus the final 7 and never exceeds
    // kListReplyBytes, and the unsigned subtraction cannot wrap.
    if (kListReplyBytes - reply.size() < kListReserve) break;
    reply += "200-" + std::to_string(n) + "*" + link.alias + "\r\n";
  }
  // Empty here means no link qualified, since any refusal has already returned.
  if (reply.empty()) return "400 .\r\n";
  return reply + "200 .\r\n";
}

std::string ProxyGetReply(const ProxyTable& table, const ProxySession& session,
                          std::string_view argument) {
  std::string refusal = Refusal(session);
  if (!refusal.empty()) return refusal;
  int32_t n;
  if (!ScanInt32(argument, &n)) return kBadParameters;
  // The number is range-checked before any link is touched.
  if (n < 0 || n >= kProxyLinks) return kOutOfRange;
  const ProxyLink& link = table[static_cast<size_t>(n)];
  // Inactive is tested before the level, so an inactive link answers "Not ready" to every session.
  if (!link.active) return kNotReady;
  // A remote-mode link answers "Out of range" until an XSET has registered its address.
  if (session.access_level < link.download_level || link.alias.empty() ||
      (link.remote_mode && (link.url.empty() || !link.address))) {
    return kOutOfRange;
  }
  // A local link shows the server's end of this control connection, which is the address this
  // client connected to. A remote link shows the registered address instead.
  const std::optional<platform::IpAddress>& address =
      link.remote_mode ? link.address : session.server_address;
  std::string text = FormatLinkAddress(address);
  // A link without URL names just the address.
  std::string url = link.url.empty() ? std::string(kIpMark) : link.url;
  return "200 " + ReplaceAll(std::move(url), kIpMark, text) + "\r\n";
}

std::string ProxySetReply(ProxyTable* table, const ProxySession& session,
                          std::string_view argument) {
  std::string refusal = Refusal(session);
  if (!refusal.empty()) return refusal;
  // Tested before parsing, so any account other than the proxy account gets "Bad parameters"
  // whatever the argument.
  if (session.account_kind != kAccountProxy) return kBadParameters;
  // "%d %I64u %100s"
  CScanner sc(argument);
  int32_t n;
  uint64_t pass;
  // Only a missing or unparsable number or pass gives "Bad parameters". Every later failure gives
  // "Unknown error".
  if (!sc.Int32(&n)) return kBadParameters;
  sc.SkipSpace();
  if (!sc.Uint64(&pass)) return kBadParameters;
  sc.SkipSpace();
  std::string address_text;
  // With no address word, the client's end of this connection is registered. When the session has
  // none, the command fails.
  std::optional<platform::IpAddress> address = session.client_address;
  bool address_ok = address.has_value();
  // A word that does not parse fails the command even when a client address exists.
  if (sc.Word(kMaxAddressArg, &address_text)) {
    platform::IpAddress parsed;
    address_ok = platform::ParseIp(address_text, &parsed);
    if (address_ok) address = parsed;
  }
  // The link number is range-checked only now, after the address has been parsed.
  if (n < 0 || n >= kProxyLinks || !address_ok) return kUnknownError;
  ProxyLink& link = (*table)[static_cast<size_t>(n)];
  // Only an active remote-mode link with a URL and the matching Num_Pass accepts a registration.
  if (!link.active || !link.remote_mode || link.url.empty() || link.pass != pass) {
    return kUnknownError;
  }
  // Replaces any earlier registration of this link.
  link.address = address;
  return kSuccessDone;
}

}  // namespace orvel
