// The proxy links of config/myproxy.ini (twenty named URLs whose "?ip?" is
// filled with the server's or a registered remote address) and the three
// proxy link commands XLST, XGET and XSET as functions returning the reply.
#ifndef ORVEL_CONFIG_PROXIES_H_
#define ORVEL_CONFIG_PROXIES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace orvel {

inline constexpr int kProxyLinks = 20;

struct ProxyLink {
  bool active = false;
  bool remote_mode = false;  // the address is one registered by the proxy account
  int32_t download_level = 0;
  // The registered remote address (none until XSET registers one; never
  // read from the file). Its family tells IPv4 from IPv6.
  std::optional<platform::IpAddress> address;
  uint64_t pass = 0;  // Num_Pass
  std::string alias;  // at most 79 characters
  std::string url;    // at most 259 characters
};

// Thread-safety: filled by LoadProxies during the start. XSET writes a
// link's address while sessions may run XGET, so callers of ProxyGetReply
// and ProxySetReply hold the same lock (the server uses its account lock).
using ProxyTable = std::array<ProxyLink, kProxyLinks>;

// Clears the table and reads sections "ProxyLink_0" .. "ProxyLink_19". A
// link without alias, or in remote mode without URL, stays inactive; a
// missing file leaves every link inactive.
void LoadProxies(const std::string& path, ProxyTable* table);

// What the proxy link commands need to know about the session.
struct ProxySession {
  bool logged_in = false;
  int32_t access_level = 0;    // the session's download level
  int32_t account_kind = 0;    // kind of the logged-in account (9: proxy)
  bool proxy_enable = false;   // the Proxy_Enable setting
  std::optional<platform::IpAddress> server_address;  // the server's end of the control connection
  std::optional<platform::IpAddress> client_address;  // the client's end
};

// XLST: "200-%d*%s\r\n" for every active link the session's level reaches,
// then "200 .\r\n"; "400 .\r\n" when none qualifies.
std::string ProxyListReply(const ProxyTable& table, const ProxySession& session);
// XGET n: the link's URL with every "?ip?" replaced by the address.
std::string ProxyGetReply(const ProxyTable& table, const ProxySession& session,
                          std::string_view argument);
// XSET n pass [address]: registers the address of a remote-mode link for
// the proxy account. Writes `table`; the caller holds the lock.
std::string ProxySetReply(ProxyTable* table, const ProxySession& session,
                          std::string_view argument);

}  // namespace orvel

#endif  // ORVEL_CONFIG_PROXIES_H_
