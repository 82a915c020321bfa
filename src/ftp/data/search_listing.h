// Searching the shares by a part of a name: SKEY stores the key (LIST and
// NLST store it from a "**key" argument), and the next listing sends the
// search's result in the session's line style instead of a folder.
#ifndef ORVEL_FTP_DATA_SEARCH_LISTING_H_
#define ORVEL_FTP_DATA_SEARCH_LISTING_H_

#include <string_view>
#include <vector>

#include "ftp/commands/command_context.h"
#include "ftp/data/listing_format.h"
#include "ftp/server_hooks.h"

namespace orvel::ftp {

// SKEY [key] (daemon thread; the table's rule answers before login).
void CmdSkey(CommandContext& ctx);

// The text of a search: standard lines (".." first) or extended lines,
// folders before files, in a block sized from the results. False when no
// block could be had.
bool FormatSearchListing(const std::vector<SearchFound>& folders,
                         const std::vector<SearchFound>& files, bool standard_lines,
                         ListingText* text);

// The listing worker's search for `key` in the session's view.
bool BuildSearchListing(WorkerContext& ctx, std::string_view key, ListingText* text);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_SEARCH_LISTING_H_
