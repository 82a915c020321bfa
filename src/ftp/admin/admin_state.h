// What the administration commands keep in memory only, for the life of the
// server: the saved place of every account kind, the two recommended
// resources and the clear password of the live memory account.
#ifndef ORVEL_FTP_ADMIN_ADMIN_STATE_H_
#define ORVEL_FTP_ADMIN_ADMIN_STATE_H_

#include <array>
#include <cstdint>
#include <string>

#include "config/accounts.h"
#include "core/lock.h"

namespace orvel::ftp {

// A folder and a file name, each at most 999 characters.
struct SavedPlace {
  std::string folder;
  std::string file;
};

// A recommended resource: a path and whether it is set.
struct RecommendEntry {
  bool set = false;
  std::string path;
};

struct AdminState {
  // Guarded by FtpGuards::account_lock (with the account table).
  // Indexed by account kind (1 ... kAccountKinds; 0 unused).
  std::array<SavedPlace, kAccountKinds + 1> saved;
  // The memory account's password in clear, while it lives; wiped when it
  // is removed.
  std::string memory_password;
  // Counter behind the memory account names.
  uint64_t memory_name_counter = 0;

  // Guarded by recommend_lock.
  WL_Lock recommend_lock;
  RecommendEntry hot;
  RecommendEntry top;
  uint32_t recommend_changes = 0;
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_ADMIN_STATE_H_
