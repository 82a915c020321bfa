// Joint transfers: JKEY, and the request loop that RETM and STOM run on
// their data connection. Every line there is authenticated with the
// session's two keys (auth/joint_check.h); the client names files and
// folders of the transfer's folder, and file contents move in DATA blocks
// (with a block checksum when asked for) closed by a DEOF line.
#ifndef ORVEL_FTP_DATA_JOINT_TRANSFER_H_
#define ORVEL_FTP_DATA_JOINT_TRANSFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// JKEY clientkey [1] (interpreter, logged in): new keys, "200 %llx\r\n" or,
// with block checksums asked for in this session, "201 %llx\r\n".
void CmdJkey(CommandContext& ctx);

// The data kinds of RETM and STOM (the slot's joint code and base are set):
// the request loop until EXIT or a failure, then "226 Transfer
// done(retm|stom)\r\n" or the 426 answer with the failure's code.
void RunJointRequests(WorkerContext& ctx);

// Socket-free parts of the protocol, for the loop and its tests.

// The server key of a JKEY: the random value mixed with the tick count and
// the slot; a result of 5000 or less is lifted by at least 3128.
uint64_t JointServerKey(uint64_t random, int64_t tick_ms, int slot_index, bool ipv6);

// The folder name test of MDIR and DELD: at most 1499 bytes, not "." or
// "..", none of " * / : < > ? \ | and no control byte.
bool JointFolderNameOk(std::string_view name);
// The file name test of FILE, READ, OPEN and DELF: the name check and no
// control byte.
bool JointFileNameOk(std::string_view name);

// A request line after the common validation.
struct JointRequest {
  std::string verb;  // upper case
  std::string fields;
  std::string name;
};
// Validates `line` (without CR LF) with the session keys: 0 and `*out` on
// success, else the loop's code (-11 .. -17; -1000 for an unknown verb).
// EXIT is returned with only its verb. The name test and the field scan
// are the caller's (they depend on the verb).
int ParseJointRequest(std::string_view line, uint64_t client_key, uint64_t server_key,
                      JointRequest* out);

// A DATA or DEOF line of an upload (without CR LF) after its check.
struct JointBlockLine {
  bool end = false;  // DEOF
  uint64_t stream = 0;
  uint32_t tag = 0;
  size_t length = 0;        // DATA: the bytes of the block that follows
  uint64_t sum = 0;         // DATA: its checksum, 0 for none
  int64_t change_time = 0;  // DEOF: the file's last-change time
};
// Largest block a DATA line may announce.
inline constexpr size_t kMaxJointReceiveBlock = 0x7f000;
// Validates a DATA line ("DATA stream tag length sum", length 1 ..
// kMaxJointReceiveBlock) or a DEOF line ("DEOF stream tag time reserved"),
// numbers in hexadecimal but the length, signed with the session keys.
// False for anything else.
bool ParseJointBlockLine(std::string_view line, uint64_t client_key, uint64_t server_key,
                         JointBlockLine* out);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_JOINT_TRANSFER_H_
