// The machine self-tests an administrator can run over FTP: the lock test
// and the memory pool test (TEST), the SHA-256 speed test (T256) and the
// block checksum speed test (TECC).
#ifndef ORVEL_FTP_ADMIN_SELF_TESTS_H_
#define ORVEL_FTP_ADMIN_SELF_TESTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

inline constexpr size_t kSelfTestBufferBytes = 1048576;

// T256's buffer before the first pass for `n`.
std::vector<uint8_t> Sha256TestBuffer(uint32_t n);
// Sets the two words of pass `k` in the buffer.
void Sha256TestPass(std::vector<uint8_t>* buffer, uint32_t n, int k);
// The checksum of the fixed TECC check pattern.
uint64_t ChecksumCheckPattern();

// Administrator, not the proxy account, else "450 Login first or need admin".
void CmdSelfTestGate(CommandContext& ctx);
void WorkerTest(WorkerContext& ctx);
void WorkerT256(WorkerContext& ctx);
void WorkerTecc(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_SELF_TESTS_H_
