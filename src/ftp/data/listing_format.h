// The text of a directory listing: the line formats of LIST, NLST and MLSD
// for standard and extended clients, the root list of shares, the buffer
// capacity estimated from the enumeration and the fill limits.
#ifndef ORVEL_FTP_DATA_LISTING_FORMAT_H_
#define ORVEL_FTP_DATA_LISTING_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir.h"

namespace orvel::ftp {

// Line families of a folder listing.
enum class ListStyle {
  kExtended,    // extended clients: "%llx %d %llx |%s", any command and view
  kShareList,   // LIST in a share folder, with a ".." line first
  kBackupList,  // LIST in the backup view, with a ".." line first
  kNlst,        // NLST: file names only
  kMlsd,        // MLSD: "type=cdir;..." and "type=file;..."
  // Standard sessions with Ftp_StdClients (either view):
  kStdList,  // ls lines with the real modification times, no ".." line
  kStdNlst,  // names of folders and files
  kStdMlsd,  // RFC 3659 facts: type, size, modify, perm
};

// Line families of the root list of shares.
enum class RootStyle {
  kExtended,  // "0 0 0 |name"
  kList,      // LIST and MLSD of standard clients: the folder line of LIST
  kNlst,      // "/name/"
  kStdList,   // standard sessions: ls folder lines
  kStdNlst,   // standard sessions: the names
  kStdMlsd,   // standard sessions: "type=dir;perm=el; name"
};

// Free bytes that must remain before a line is added.
inline constexpr size_t kFolderLineReserve = 1200;
inline constexpr size_t kRootNlstLineReserve = 1000;
inline constexpr size_t kRootLineReserve = 1500;

// The names the root list shows when no share is published.
extern const char* const kNoShareEntries[3];

// One listing's text in a single block of a fixed capacity. Lines are
// added only while enough room is left; later lines are dropped silently.
// Not thread-safe (one worker builds and sends it).
class ListingText {
 public:
  ListingText() = default;
  ListingText(const ListingText&) = delete;
  ListingText& operator=(const ListingText&) = delete;

  // Takes a block of `capacity` bytes; false when there is no memory.
  bool Reserve(size_t capacity);
  // Adds a printf-formatted line when at least `reserve` bytes are free.
  // False when it was dropped.
  bool AddLine(size_t reserve, const char* format, ...) __attribute__((format(printf, 3, 4)));

  size_t capacity() const { return capacity_; }
  size_t size() const { return fill_; }
  const char* data() const { return block_.get(); }
  std::string_view view() const { return std::string_view(block_.get(), fill_); }

 private:
  std::unique_ptr<char[]> block_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
};

// Drops hidden entries (names beginning with ".") and system entries
// (neither a regular file nor a folder).
void DropHiddenAndSystem(std::vector<platform::DirEntry>* entries);

// Capacity for a folder listing of `entries` in `style`.
size_t FolderListingCapacity(const std::vector<platform::DirEntry>& entries, ListStyle style);
// Capacity for a root list of `names`.
size_t RootListingCapacity(const std::vector<std::string>& names, RootStyle style);

// " %b %d %Y " of `seconds` in UTC (" May 07 2024 "); empty when the time
// cannot be shown (before 1970 or after the year 9999).
std::string UtcDateText(int64_t seconds);

// The date of an ls line as RFC 959 clients read it, in UTC: "Dec 13 10:30"
// within six months of `now`, else "Dec 13  2025"; "Jan 01  1970" for a
// time that cannot be shown.
std::string LsDateText(int64_t seconds, int64_t now);
// "YYYYMMDDHHMMSS" in UTC (MDTM, MFMT, the modify fact); empty when the time
// cannot be shown.
std::string FactTimeText(int64_t seconds);
// Parses "YYYYMMDDHHMMSS" (a fraction after a "." is ignored) as UTC.
bool ParseFactTime(std::string_view text, int64_t* seconds);
// The RFC 3659 facts of one entry, each ending with ";": type, size (files),
// modify, perm ("el" / "r" read-only, "elcmdf" / "rwadf" when `writable`),
// UNIX.mode (0755 folders, 0644 files: the mode of a client's copy).
std::string EntryFacts(const platform::FileStatus& status, bool writable);

// Fills `out` (already reserved) with all folders, then all files, each in
// enumeration order; entries that are neither count as files. `now` is the
// listing time shown on the backup view's folder lines and the reference of
// the standard ls dates; `writable` gives the standard facts the writing
// rights of the backup view.
void BuildFolderListing(const std::vector<platform::DirEntry>& entries, ListStyle style, int64_t now,
                        ListingText* out, bool writable = false);
// Fills `out` with one line per name; `statuses` (standard styles, may be
// empty) are the shares' folders, in the order of `names`.
void BuildRootListing(const std::vector<std::string>& names, RootStyle style, ListingText* out,
                      const std::vector<platform::FileStatus>& statuses = {}, int64_t now = 0);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_LISTING_FORMAT_H_
