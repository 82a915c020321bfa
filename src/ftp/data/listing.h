// LIST, NLST and MLSD: the interpreter's checks and delegation (kind 1),
// and the worker's listing: the data connection, choosing what to list in
// the session's view, building the text and sending it with the abort and
// time-out rules, and the final answer.
#ifndef ORVEL_FTP_DATA_LISTING_H_
#define ORVEL_FTP_DATA_LISTING_H_

#include <string>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// LIST and NLST (daemon thread; the row's code tells them apart).
void CmdList(CommandContext& ctx);
// MLSD (daemon thread; only while Mlsd_Enable is on).
void CmdMlsd(CommandContext& ctx);

// Delegated kind 1 (worker): 150 line, data connection, listing, answer.
void RunListing(WorkerContext& ctx);

// With Ftp_Listextendpara: a leading "-a", "-l" or a two-letter option
// such as "-la" (followed by the end or blanks) is removed together with
// the blanks after it.
void StripListOptions(std::string* argument);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_LISTING_H_
