// Standard clients' file management in the backup view, for standard
// sessions while Ftp_StdClients is on: MKD/XMKD, DELE, RMD/XRMD with a path
// (absolute, or relative to the current directory), RNFR and RNTO. Each
// resolves its path to a folder and a name and then does exactly what the
// dialect's command does with a name in that folder (file_ops.h): the same
// view, name and path checks and the same command protection. RMD removes
// an empty folder only, and RNTO renames within the folder of its RNFR.
#ifndef ORVEL_FTP_COMMANDS_STD_FILE_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_STD_FILE_COMMANDS_H_

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

void CmdStdFileCommand(CommandContext& ctx);  // the interpreter part of all six
void WorkerStdMkd(WorkerContext& ctx);
void WorkerStdDele(WorkerContext& ctx);
void WorkerStdRmd(WorkerContext& ctx);
void WorkerRnfr(WorkerContext& ctx);
void WorkerRnto(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_STD_FILE_COMMANDS_H_
