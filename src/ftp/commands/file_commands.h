// The file management commands: MKD (with a time), ADIR, RNAM, DELE,
// RMD/XRMD, SIZE, SIZT, Q256/F256, EDIR and RCPY. The interpreter part
// makes each command's checks and delegates; the worker part does the work
// through file_ops.h (the hashes through file_hash.h, the copy jobs through
// the disk I/O daemon's queue) and answers.
#ifndef ORVEL_FTP_COMMANDS_FILE_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_FILE_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Interpreter parts (daemon thread).
void CmdMkd(CommandContext& ctx);  // MKD and ADIR
void CmdRnam(CommandContext& ctx);
void CmdDele(CommandContext& ctx);
void CmdRmd(CommandContext& ctx);   // RMD and XRMD
void CmdSize(CommandContext& ctx);  // SIZE and SIZT
void CmdHash(CommandContext& ctx);  // Q256 and F256 (delegated kind 4)
void CmdEdir(CommandContext& ctx);
void CmdRcpy(CommandContext& ctx);

// Worker parts (kind 6).
void WorkerMkd(WorkerContext& ctx);
void WorkerAdir(WorkerContext& ctx);
void WorkerRnam(WorkerContext& ctx);
void WorkerDele(WorkerContext& ctx);
void WorkerRmd(WorkerContext& ctx);
void WorkerSize(WorkerContext& ctx);  // SIZE and SIZT
void WorkerEdir(WorkerContext& ctx);
void WorkerRcpy(WorkerContext& ctx);

// Delegated kind 4: resolves and opens the file, hashes it and answers.
void RunHash(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_FILE_COMMANDS_H_
