// Service commands open to more users than the administrator: file times in
// backup mode (SETT), the saved place of an account (SAVS, LDIR, LFIL) and
// the recommended resources (AHOT, ATOP, GHOT, GTOP). Gates on the daemon
// thread, the work on the session's worker.
#ifndef ORVEL_FTP_ADMIN_SERVICE_COMMANDS_H_
#define ORVEL_FTP_ADMIN_SERVICE_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// SETT's argument: "<creation> <write>*<name>".
struct FileTimesArgument {
  int64_t creation = 0;
  int64_t write = 0;
  std::string name;
};
// Parses and checks SETT's argument; on failure returns the reply text,
// on success an empty string.
std::string ParseFileTimesArgument(std::string_view argument, FileTimesArgument* out);

// The recommended path of `name` in `current_dir`: "/" between, every "//"
// made "/"; empty when longer than 999 characters.
std::string RecommendPath(std::string_view current_dir, std::string_view name);

void CmdSett(CommandContext& ctx);
void WorkerSett(WorkerContext& ctx);

// The gate of SAVS, LDIR, LFIL, AHOT, ATOP, GHOT and GTOP.
void CmdPlaceGate(CommandContext& ctx);
void WorkerSavs(WorkerContext& ctx);
void WorkerLdir(WorkerContext& ctx);
void WorkerLfil(WorkerContext& ctx);
void WorkerAhot(WorkerContext& ctx);
void WorkerAtop(WorkerContext& ctx);
void WorkerGhot(WorkerContext& ctx);
void WorkerGtop(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_SERVICE_COMMANDS_H_
