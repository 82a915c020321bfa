// The account table: ten fixed entries, one per account kind, loaded from
// config/myaccount.ini (levels, passwords with the encoded and SHA-256 forms,
// backup folders), and the password digest shared with the login and the
// administrator tool.
#ifndef ORVEL_CONFIG_ACCOUNTS_H_
#define ORVEL_CONFIG_ACCOUNTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace orvel {

struct Settings;

// Account kinds; the code is stored in each session that logs in with it.
enum AccountKind : int32_t {
  kAccountAdmin = 1,
  kAccountGuest = 2,
  kAccountTemp = 3,
  kAccountFriend = 4,
  kAccountChild = 5,
  kAccountParent = 6,
  kAccountMemory = 7,
  kAccountMonitor = 8,
  kAccountProxy = 9,
  kAccountSpare = 10,
};
inline constexpr int kAccountKinds = 10;

// Default lifetime of the memory account, seconds.
inline constexpr int64_t kDefaultMemoryAliveSeconds = 86400;

// One account entry.
struct Account {
  bool in_use = false;          // reset at load
  bool active = false;          // its section had Active_Mode != 0
  int32_t level = 0;            // Access_Level: logins from the local network
  int32_t out_level = -1;       // Access_OutLevel: other logins; below 1 -> level applies
  int32_t upload = 0;           // Access_upload
  int32_t speed_limit = 0;      // Access_speedlimit, bytes/s; 0 none
  int32_t local_only = 0;       // Access_nettype: non-zero -> local-network logins only
  int64_t last_login_time = 0;  // set by the login
  std::optional<platform::IpAddress> last_login_address;
  int32_t kind = 0;
  std::string user_name;  // at most 64 characters; empty never matches
  // Plain text, or the 64-digit SHA-256 digest when Account_Sha256 is on.
  std::string password;
  std::string resp_code;   // User_Respcode, at most 64 characters
  std::string backup_dir;  // accessible folder ending in "/", or empty
  // Memory account only: lifetime (Access_alivesecond) and expiry time
  // (seconds since 1970, 0 while none exists).
  int64_t alive_seconds = kDefaultMemoryAliveSeconds;
  int64_t expiry = 0;
};

// The ten entries, indexed by kind - 1. Thread-safety: written by
// LoadAccounts during the start; afterwards the login's bookkeeping and the
// memory account command write it under the account lock, and readers that
// look at those fields take the same lock.
struct AccountTable {
  std::array<Account, kAccountKinds> entries;
  bool memory_enabled = false;  // an active User_memory section

  // The entry of `kind` (1..10); nullptr for any other value.
  Account* ByKind(int32_t kind);
  const Account* ByKind(int32_t kind) const;
};

// Clears the table (kinds set, outside levels -1, everything else empty),
// then reads `path` when it exists, section by section in the order guest,
// proxy, monitor, memory, temp, child, parent, friend, admin, and runs the
// final pass (empty password -> name emptied; forbidden characters in the
// names of guest, temp, child, parent, friend and admin -> name emptied).
// Uses Account_Sha256 and the cipher texts of `settings`. Never fails.
void LoadAccounts(const std::string& path, const Settings& settings, AccountTable* table);

// Lower-case hex SHA-256 of `plain` followed by `salt` (the concatenation
// limited to 199 bytes): the Pass_Word256 form of a password.
std::string AccountPasswordDigest(std::string_view plain, std::string_view salt);

}  // namespace orvel

#endif  // ORVEL_CONFIG_ACCOUNTS_H_
