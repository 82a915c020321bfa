// SKEY and the search listing.
#include "ftp/data/search_listing.h"

#include <cinttypes>

#include "ftp/data/listing_state.h"
#include "platform/clock.h"

namespace orvel::ftp {
namespace {

// These are per-line byte extras beyond the path, used both for the block estimate and as each
// AddLine's reserve. The standard lines carry the fixed permission, owner and date text.
constexpr size_t kStdLineExtra = 70;
constexpr size_t kExtLineExtra = 49;
constexpr size_t kSpareBytes = 4096;

}  // namespace

void CmdSkey(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  std::string_view key = ctx.argument;
  // The stored key is cleared first, so every SKEY that does not end in 202 leaves the next
  // listing an ordinary one.
  slot.listing.ClearKey();
  if (key.empty() || slot.backup_mode) {
    ctx.Reply("300 Keywords cleared\r\n");
    return;
  }
  if (key.find_first_of("\"'?|") != std::string_view::npos) {
    ctx.Reply("301 Keywords cleared\r\n");
    return;
  }
  size_t length = key.size();
  // "*http*" and the like ask for the share links: one character for those
  // who may not list them.
  const bool links_allowed =
      !s.longtimemap_disable && (slot.admin.load() != 0 || s.longtimemap_alluser);
  // For a session not allowed the share links, a "*" key counts as one byte and so falls into the
  // "too short" refusal below.
  if (key.front() == '*' && !links_allowed) length = 1;
  // Keys of one or two bytes are refused; the key is stored only from three bytes up.
  if (length <= 2) {
    ctx.Reply("301 Keywords cleared\r\n");
    return;
  }
  // Longer keys are cut to 64 bytes. The stored time lets the listing tell an old key from a fresh
  // one.
  slot.listing.key.assign(key.substr(0, kMaxListingKeyBytes));
  slot.listing.key_time = platform::Now();
  ctx.Reply("202 Need list command\r\n");
}

bool FormatSearchListing(const std::vector<SearchFound>& folders,
                         const std::vector<SearchFound>& files, bool standard_lines,
                         ListingText* text) {
  // Example: two paths of 20 bytes in standard lines need 2*(20+70) + 72 = 252 bytes, which rounds
  // down to 0 KiB, so the block is 4096 bytes.
  const size_t extra = standard_lines ? kStdLineExtra : kExtLineExtra;
  size_t bytes = 0;
  for (const SearchFound& f : folders) bytes += f.path.size() + extra;
  for (const SearchFound& f : files) bytes += f.path.size() + extra;
  if (standard_lines) bytes += 2 + extra;  // ".."
  if (!text->Reserve(bytes / 1024 * 1024 + kSpareBytes)) return false;
  if (standard_lines) {
    // Search lines carry no times: the fixed date of the share style is used. The ".." line is
    // written before any result.
    text->AddLine(2 + extra, "%crw-rw-rw- 1 user group %" PRId64 " May 10 2000 %s\r\n", 'd',
                  int64_t{0}, "..");
    for (const SearchFound& f : folders) {
      text->AddLine(f.path.size() + extra, "%crw-rw-rw- 1 user group %" PRId64 " May 10 2000 %s\r\n",
                    'd', int64_t{0}, f.path.c_str());
    }
    for (const SearchFound& f : files) {
      text->AddLine(f.path.size() + extra, "%crw-rw-rw- 1 user group %" PRId64 " May 10 2000 %s\r\n",
                    '-', static_cast<int64_t>(f.size), f.path.c_str());
    }
    return true;
  }
  for (const SearchFound& f : folders) {
    // Extended lines are "size kind 0 |path", with size in hex, kind 0 for folders and 1 for
    // files, and a time of 0.
    text->AddLine(f.path.size() + extra, "%" PRIx64 " %d 0 |%s\r\n", uint64_t{0}, 0,
                  f.path.c_str());
  }
  for (const SearchFound& f : files) {
    text->AddLine(f.path.size() + extra, "%" PRIx64 " %d 0 |%s\r\n", f.size, 1, f.path.c_str());
  }
  return true;
}

bool BuildSearchListing(WorkerContext& ctx, std::string_view key, ListingText* text) {
  const Settings& s = ctx.settings();
  // Sessions in simple list mode read the extended lines; the others get
  // the standard ones with a ".." first, which counts towards the limit.
  const bool standard_lines = !ctx.slot.simple_list_mode;
  std::vector<SearchFound> folders, files;
  const size_t limit = s.search_maxreturnitems;
  // With standard lines and a limit of 1, the ".." line would take the only slot, so no search
  // runs and only ".." is sent.
  const bool room = limit == 0 || !standard_lines || limit > 1;
  if (!s.search_disable && room) {
    // With standard lines, ".." takes one of the allowed items: a limit of 5 asks the search for
    // 4. A limit of 0 is passed on as 0.
    const size_t results = limit == 0 ? 0 : (standard_lines ? limit - 1 : limit);
    ctx.shared.Hooks().Search(key, ctx.slot.access_level, results, &folders, &files);
  }
  // A disabled or skipped search still gets formatted from empty lists, so the client gets a
  // valid, empty result.
  return FormatSearchListing(folders, files, standard_lines, text);
}

}  // namespace orvel::ftp
