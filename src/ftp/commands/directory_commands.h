// CWD and CDUP: the interpreter's argument check and the worker's change of
// the session's current directory in the share view or the backup view.
#ifndef ORVEL_FTP_COMMANDS_DIRECTORY_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_DIRECTORY_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// CWD (daemon thread): "450 Bad parameter\r\n" without an argument or with
// one longer than 1038 bytes; otherwise delegated with kind 6.
void CmdCwd(CommandContext& ctx);

// Worker parts (kind 6).
void WorkerCwd(WorkerContext& ctx);
void WorkerCdup(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_DIRECTORY_COMMANDS_H_
