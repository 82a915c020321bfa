// The administrator tool's proxy store: the twenty entries of
// config/myproxy.ini, read and written whole.
#ifndef ORVEL_ADMIN_PROXY_STORE_H_
#define ORVEL_ADMIN_PROXY_STORE_H_

#include <array>
#include <cstdint>
#include <string>

namespace orvel::admin {

inline constexpr int kProxyEntries = 20;

struct ProxyEntry {
  bool active = false;
  bool present = false;
  bool remote_mode = false;
  int32_t download_level = -1;  // 0 when the key is missing from a read file
  uint64_t pass = 0;            // Num_Pass
  std::string alias;            // at most 79 bytes
  std::string url;              // at most 259 bytes
};

using ProxyStore = std::array<ProxyEntry, kProxyEntries>;

// Reads "ProxyLink_0" .. "ProxyLink_19" when the file exists. An entry
// without alias, or in remote mode without link, is made inactive.
void ReadProxies(const std::string& path, ProxyStore* store);

// Writes all twenty sections (other keys and comments kept, mode 0600 as
// the password numbers are secrets, atomically). False, the file
// untouched, when it cannot be read or written.
bool WriteProxies(const std::string& path, const ProxyStore& store);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_PROXY_STORE_H_
