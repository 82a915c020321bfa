// The commands of standard clients that the dialect lacks, for standard
// sessions while Ftp_StdClients is on (the table's standard rows): MDTM,
// MFMT, MLST, HELP and STAT, the FEAT text computed from the table, and the
// path resolution these and RETR, STOR share for standard sessions.
#ifndef ORVEL_FTP_COMMANDS_STD_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_STD_COMMANDS_H_

#include <string>
#include <string_view>

#include "ftp/commands/command_context.h"
#include "vfs/vfs.h"

namespace orvel::ftp {

// MDTM path: "213 YYYYMMDDHHMMSS" of a file (UTC).
void CmdMdtm(CommandContext& ctx);
void WorkerMdtm(WorkerContext& ctx);
// MFMT YYYYMMDDHHMMSS path: sets a file's modification time; backup view.
void CmdMfmt(CommandContext& ctx);
void WorkerMfmt(WorkerContext& ctx);
// MLST [path]: the facts of one file or folder on the control connection.
void CmdMlst(CommandContext& ctx);
void WorkerMlst(WorkerContext& ctx);
// HELP: the available words. STAT without an argument: the session.
void CmdHelp(CommandContext& ctx);
void CmdStat(CommandContext& ctx);

// FEAT of a standard session: only what the table can run (`family` 4 or
// 6: the IPv6 sessions' own feature).
std::string StandardFeatures(bool tls, bool mlsd, int family);
// The reply to OPTS MLST (every fact is always sent).
std::string StandardMlstOptions(std::string_view argument);

// A file argument of a standard session made absolute against the current
// directory, then resolved: the share view by the reading rules of `rule`,
// the backup view as STOR resolves an absolute path (the same name and path
// checks).
bool ResolveStandardFile(const vfs::VfsView& view, std::string_view current_dir,
                         std::string_view argument, vfs::ReadRule rule, vfs::RealPath* real_path);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_STD_COMMANDS_H_
