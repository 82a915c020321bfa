// The memory account: an account whose name and password exist only while
// the server runs, made, shown and removed by an administrator with NEWU and
// removed by the daemon tasks once its lifetime has passed.
#ifndef ORVEL_FTP_ADMIN_MEMORY_ACCOUNT_H_
#define ORVEL_FTP_ADMIN_MEMORY_ACCOUNT_H_

#include <cstdint>
#include <string>

#include "ftp/commands/command_context.h"
#include "ftp/ftp_shared.h"

namespace orvel::ftp {

// "A".."W", eight lowercase hexadecimal digits and "m", from a counter.
std::string MemoryAccountName(uint64_t counter);
// "T", a lowercase hexadecimal number of at least 100000, a decimal number
// below 65536, "#" and five letters, from two random values.
std::string MemoryAccountPassword(uint64_t a, uint64_t b);

struct MemoryAccountFacts {
  std::string name;
  std::string password;  // clear text
  int level = 0;
  int hours_left = 0;
};

// Replaces the memory account with a new one living Access_alivesecond
// from `now`. False when the feature is off.
bool CreateMemoryAccount(FtpShared& shared, int64_t now, MemoryAccountFacts* out);
// Clears the memory account and ends every session logged in with it.
void RemoveMemoryAccount(FtpShared& shared);
// The live memory account; false when there is none.
bool GetMemoryAccount(FtpShared& shared, int64_t now, MemoryAccountFacts* out);
// Daemon tasks: removes the memory account once its expiry has passed.
// True when it removed one.
bool ExpireMemoryAccount(FtpShared& shared, int64_t now);

// NEWU's gate: the feature on, an administrator's session under TLS or from
// the local network, not itself logged in with the memory account.
void CmdNewu(CommandContext& ctx);
void WorkerNewu(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_MEMORY_ACCOUNT_H_
