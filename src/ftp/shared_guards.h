// The locks the FTP service shares with the rest of the server, and the
// server's stop flag.
#ifndef ORVEL_FTP_SHARED_GUARDS_H_
#define ORVEL_FTP_SHARED_GUARDS_H_

#include <atomic>
#include <cstdint>

#include "core/lock.h"

namespace orvel::ftp {

struct FtpGuards {
  // The account table and the administration state (AdminState).
  WL_Lock* account_lock = nullptr;
  WL_Lock* proxy_lock = nullptr;
  // Taking a session slot across families (KILL, the memory account).
  WL_Lock* slot_lock = nullptr;
  // A slot's delegated kind (SetDelegated, ReadDelegated).
  WL_Lock* delegation_lock = nullptr;
  std::atomic<uint8_t>* stopping = nullptr;

  bool Stopping() const { return stopping && stopping->load() != 0; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SHARED_GUARDS_H_
