// Listing lines, capacities and the UTC date of the backup view's lines.
#include "ftp/data/listing_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace orvel::ftp {
namespace {

using platform::DirEntry;
using platform::EntryKind;

constexpr size_t kRoundDown = 1024;
constexpr size_t kMargin = 4096;
constexpr int64_t kLastShownTime = 253402300799;  // 9999-12-31 23:59:59 UTC

// Rounds the estimate down to a multiple of kRoundDown and adds kMargin. An estimate of 5000
// becomes 4096 + 4096 = 8192, and 0 becomes 4096, so even an empty listing gets a block. Rounding
// down loses at most 1023 bytes, so when no line is longer than its estimate, at least 3073 margin
// bytes remain at the end. That is more than any line reserve asks for.
size_t Capacity(size_t estimate) { return estimate / kRoundDown * kRoundDown + kMargin; }

bool IsFolder(const DirEntry& entry) { return entry.status.kind == EntryKind::kFolder; }

// Casts that match the %llx and %lld arguments of the printf formats below.
unsigned long long Hex(int64_t value) { return static_cast<unsigned long long>(value); }
long long Dec(int64_t value) { return static_cast<long long>(value); }

struct Civil {
  int year, month, day, hour, minute, second;
};

// Civil date and time of `seconds` (proleptic Gregorian calendar, UTC).
Civil CivilOf(int64_t seconds) {
  // Counts days from a March-based year 0, so the leap day falls last in each year, and splits
  // them into 400-year eras of 146097 days. Example: seconds 0 gives z 719468, era 4, doe 135080,
  // yoe 369, doy 306, mp 10, day 1 and month 1. The March-based year 1969 then becomes 1970.
  // Integer division truncates toward zero, so this holds only for non-negative seconds, which
  // every caller checks first with Shown.
  int64_t z = seconds / 86400 + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  int64_t in_day = seconds % 86400;
  return Civil{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
               static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
               static_cast<int>(in_day % 60)};
}

// Days from 1970-01-01 to a civil date.
int64_t DaysOf(int64_t year, int64_t month, int64_t day) {
  // Inverse of CivilOf, on the same March-based years; the era is floored for negative years.
  // Example: year 1970, month 1, day 1 shifts to year 1969, giving era 4, yoe 369, doy 306 and doe
  // 135080. The result is 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The range CivilOf and the four-digit year formats can render; outside it the date helpers return
// their fallback.
bool Shown(int64_t seconds) { return seconds >= 0 && seconds <= kLastShownTime; }

// Builds the ls, NLST and RFC 3659 lines of standard sessions, with fixed permissions, owner and
// group. A folder always shows size 0. Any other style adds nothing, so callers pick this path
// only for the kStd styles.
void AddStdLine(const DirEntry& entry, ListStyle style, int64_t now, bool writable,
                ListingText* out) {
  const char* name = entry.name.c_str();
  const bool folder = IsFolder(entry);
  switch (style) {
    case ListStyle::kStdList:
      out->AddLine(kFolderLineReserve, "%s 1 user group %lld %s %s\r\n",
                   folder ? "drwxr-xr-x" : "-rw-r--r--", Dec(folder ? 0 : entry.status.size),
                   LsDateText(entry.status.change_time, now).c_str(), name);
      return;
    case ListStyle::kStdNlst:
      out->AddLine(kFolderLineReserve, "%s\r\n", name);
      return;
    case ListStyle::kStdMlsd:
      out->AddLine(kFolderLineReserve, "%s %s\r\n", EntryFacts(entry.status, writable).c_str(),
                   name);
      return;
    default:
      return;
  }
}

// kNlst adds no folder lines, so a dialect NLST names files only. kShareList prints a fixed date
// instead of the entry's time. kBackupList shows the listing time passed in, not the folder's own
// time.
void AddFolderLine(const DirEntry& entry, ListStyle style, const std::string& now_date,
                   ListingText* out) {
  const char* name = entry.name.c_str();
  switch (style) {
    case ListStyle::kStdList:
    case ListStyle::kStdNlst:
    case ListStyle::kStdMlsd:
      return;  // AddStdLine
    case ListStyle::kExtended:
      out->AddLine(kFolderLineReserve, "%llx %d %llx |%s\r\n", 0ULL, 0, Hex(entry.status.change_time),
                   name);
      return;
    case ListStyle::kShareList:
      out->AddLine(kFolderLineReserve, "%crw-rw-rw- 1 user group %lld May 10 2000 %s\r\n", 'd', 0LL,
                   name);
      return;
    case ListStyle::kBackupList:
      // The listing time could not be shown, so every backup folder line, ".." included, is
      // dropped.
      if (now_date.empty()) return;
      // now_date carries its own leading and trailing blank, so size, two blanks, date and name
      // run together as a plain concatenation.
      out->AddLine(kFolderLineReserve, "drwx---rwx 0 user group %s%s%s%s\r\n", "0", "  ",
                   now_date.c_str(), name);
      return;
    case ListStyle::kNlst:
      return;
    case ListStyle::kMlsd:
      out->AddLine(kFolderLineReserve, "type=cdir;modify=0;%s\r\n", name);
      return;
  }
}

void AddFileLine(const DirEntry& entry, ListStyle style, ListingText* out) {
  const char* name = entry.name.c_str();
  const int64_t size = entry.status.size;
  const int64_t time = entry.status.change_time;
  switch (style) {
    case ListStyle::kStdList:
    case ListStyle::kStdNlst:
    case ListStyle::kStdMlsd:
      return;  // AddStdLine
    case ListStyle::kExtended:
      out->AddLine(kFolderLineReserve, "%llx %d %llx |%s\r\n", Hex(size), 1, Hex(time), name);
      return;
    case ListStyle::kShareList:
      out->AddLine(kFolderLineReserve, "%crw-rw-rw- 1 user group %lld May 10 2000 %s\r\n", '-',
                   Dec(size), name);
      return;
    case ListStyle::kBackupList: {
      // A file whose time cannot be shown is left out of the backup list instead of getting a
      // placeholder date.
      std::string date = UtcDateText(time);
      if (date.empty()) return;
      out->AddLine(kFolderLineReserve, "-rwx---rwx 0 user group %s%s%s%s\r\n",
                   std::to_string(size).c_str(), "  ", date.c_str(), name);
      return;
    }
    case ListStyle::kNlst:
      out->AddLine(kFolderLineReserve, "%s\r\n", name);
      return;
    case ListStyle::kMlsd:
      out->AddLine(kFolderLineReserve, "type=file;modify=%lld;size=%lld;%s\r\n", Dec(time),
                   Dec(size), name);
      return;
  }
}

}  // namespace

// BuildRoot lists these names in place of shares when none are published; they pass through the
// root styles like share names.
const char* const kNoShareEntries[3] = {
    "如果您看到这个目录_说明服务器软件没有发布任何目录[设置错误]",
    "If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error].",
    "Orvel_home_file_server_help_at_orvel.example.org",
};

// Replaces any earlier block and its text. On allocation failure the capacity drops to 0, so every
// later AddLine refuses.
bool ListingText::Reserve(size_t capacity) {
  block_.reset(new (std::nothrow) char[capacity]);
  capacity_ = block_ ? capacity : 0;
  fill_ = 0;
  return block_ != nullptr;
}

// The check uses the caller's reserve, not the line's real length. With capacity 8192 and fill
// 7000, 1192 bytes are free, fewer than 1200, so even a short line is dropped. vsnprintf's
// terminating NUL is not counted in fill_, so the next line overwrites it.
bool ListingText::AddLine(size_t reserve, const char* format, ...) {
  if (!block_ || capacity_ - fill_ < reserve) return false;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(block_.get() + fill_, capacity_ - fill_, format, args);
  va_end(args);
  // Truncated output may sit past fill_, but fill_ does not advance, so view() and size() never
  // include it.
  if (n < 0 || static_cast<size_t>(n) >= capacity_ - fill_) return false;
  fill_ += static_cast<size_t>(n);
  return true;
}

void DropHiddenAndSystem(std::vector<DirEntry>* entries) {
  std::erase_if(*entries, [](const DirEntry& e) {
    // kOther entries are neither files nor folders; hidden comes from the enumeration's own flag.
    return e.hidden || e.status.kind == EntryKind::kOther;
  });
}

// Files and folders are counted apart because some styles differ per kind. kNlst counts files
// only, at 7 bytes each, since folders produce no line there. Example: 10 files with 8-byte names
// give 70 + 80 = 150, which rounds to a block of 4096.
size_t FolderListingCapacity(const std::vector<DirEntry>& entries, ListStyle style) {
  size_t files = 0, folders = 0, file_bytes = 0, folder_bytes = 0;
  for (const DirEntry& e : entries) {
    if (IsFolder(e)) {
      ++folders;
      folder_bytes += e.name.size();
    } else {
      ++files;
      file_bytes += e.name.size();
    }
  }
  size_t per_folder = 0, per_file = 0;
  switch (style) {
    case ListStyle::kExtended:
      per_folder = per_file = 56;
      break;
    case ListStyle::kShareList:
      per_folder = per_file = 70;
      break;
    case ListStyle::kBackupList:
      per_folder = per_file = 72;
      break;
    case ListStyle::kMlsd:
      per_folder = 55;
      per_file = 76;
      break;
    case ListStyle::kNlst:
      return Capacity(files * 7 + file_bytes);
    case ListStyle::kStdList:
      per_folder = per_file = 80;
      break;
    case ListStyle::kStdNlst:
      per_folder = per_file = 4;
      break;
    case ListStyle::kStdMlsd:
      per_folder = per_file = 90;
      break;
  }
  return Capacity(file_bytes + folder_bytes + folders * per_folder + files * per_file);
}

// 6 bytes per name cover the two slashes and CRLF of the NLST root line. kStdMlsd gets 90 for its
// facts; every other style gets 80.
size_t RootListingCapacity(const std::vector<std::string>& names, RootStyle style) {
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  size_t per_name = style == RootStyle::kNlst ? 6 : style == RootStyle::kStdMlsd ? 90 : 80;
  return Capacity(bytes + names.size() * per_name);
}

std::string UtcDateText(int64_t seconds) {
  if (!Shown(seconds)) return std::string();
  Civil c = CivilOf(seconds);
  char buf[32];
  std::snprintf(buf, sizeof(buf), " %s %02d %04d ", kMonthNames[c.month - 1], c.day, c.year);
  return buf;
}

// The six-month window of 182 days extends both ways, so times up to 182 days in the future also
// show hours and minutes. Older or later times show the year after two blanks.
std::string LsDateText(int64_t seconds, int64_t now) {
  constexpr int64_t kSixMonths = 182 * 86400;
  if (!Shown(seconds)) return "Jan 01  1970";
  Civil c = CivilOf(seconds);
  char buf[32];
  if (seconds > now - kSixMonths && seconds < now + kSixMonths) {
    std::snprintf(buf, sizeof(buf), "%s %02d %02d:%02d", kMonthNames[c.month - 1], c.day, c.hour,
                  c.minute);
  } else {
    std::snprintf(buf, sizeof(buf), "%s %02d  %04d", kMonthNames[c.month - 1], c.day, c.year);
  }
  return buf;
}

std::string FactTimeText(int64_t seconds) {
  if (!Shown(seconds)) return std::string();
  Civil c = CivilOf(seconds);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

// Any fraction is cut at the first "." before the length check. Exactly 14 digits are needed; any
// other character fails. The day is checked against 31 in every month, and DaysOf counts past the
// month's end into the next month. A second of 60 likewise rolls into the next minute.
bool ParseFactTime(std::string_view text, int64_t* seconds) {
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) text = text.substr(0, dot);
  if (text.size() != 14) return false;
  int64_t v[6] = {};
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    for (size_t k = 0; k < widths[i]; ++k, ++at) {
      char ch = text[at];
      if (ch < '0' || ch > '9') return false;
      v[i] = v[i] * 10 + (ch - '0');
    }
  }
  if (v[0] < 1970 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 ||
      v[5] > 60) {
    return false;
  }
  *seconds = DaysOf(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
  return true;
}

// Folders carry no size fact. The modify fact is omitted when the time cannot be shown. Folders
// get perm "elcmdf" when writable and "el" otherwise; files get "rwadf" and "r".
std::string EntryFacts(const platform::FileStatus& status, bool writable) {
  const bool folder = status.kind == EntryKind::kFolder;
  std::string facts = folder ? "type=dir;" : "type=file;";
  if (!folder) facts += "size=" + std::to_string(status.size) + ";";
  std::string time = FactTimeText(status.change_time);
  if (!time.empty()) facts += "modify=" + time + ";";
  facts += "perm=";
  facts += folder ? (writable ? "elcmdf" : "el") : (writable ? "rwadf" : "r");
  // The mode a client gives its copy (lftp reads "perm" as one otherwise,
  // and a copy it made read-only could not be updated by the next mirror).
  facts += folder ? ";UNIX.mode=0755;" : ";UNIX.mode=0644;";
  return facts;
}

// Standard styles take two passes, folders first and then files, with no ".." line.
void BuildFolderListing(const std::vector<DirEntry>& entries, ListStyle style, int64_t now,
                        ListingText* out, bool writable) {
  if (style == ListStyle::kStdList || style == ListStyle::kStdNlst ||
      style == ListStyle::kStdMlsd) {
    for (const DirEntry& e : entries) {
      if (IsFolder(e)) AddStdLine(e, style, now, writable, out);
    }
    for (const DirEntry& e : entries) {
      if (!IsFolder(e)) AddStdLine(e, style, now, writable, out);
    }
    return;
  }
  // Computed once, so every folder line of the backup list shows the same listing time.
  std::string now_date = style == ListStyle::kBackupList ? UtcDateText(now) : std::string();
  // Only the share and backup LIST styles get a synthetic ".." folder line, and it comes first.
  if (style == ListStyle::kShareList || style == ListStyle::kBackupList) {
    DirEntry parent;
    parent.name = "..";
    parent.status.kind = EntryKind::kFolder;
    AddFolderLine(parent, style, now_date, out);
  }
  for (const DirEntry& e : entries) {
    if (IsFolder(e)) AddFolderLine(e, style, now_date, out);
  }
  for (const DirEntry& e : entries) {
    if (!IsFolder(e)) AddFileLine(e, style, out);
  }
}

// Every name is listed as a folder. Standard styles pass writable false, so root entries get perm
// "el".
void BuildRootListing(const std::vector<std::string>& names, RootStyle style, ListingText* out,
                      const std::vector<platform::FileStatus>& statuses, int64_t now) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    DirEntry entry;
    entry.name = name;
    entry.status.kind = EntryKind::kFolder;
    // statuses pairs with names by index. A name beyond the end of statuses keeps the default
    // change time of a fresh DirEntry.
    if (i < statuses.size()) entry.status.change_time = statuses[i].change_time;
    switch (style) {
      case RootStyle::kStdList:
        AddStdLine(entry, ListStyle::kStdList, now, false, out);
        break;
      case RootStyle::kStdNlst:
        AddStdLine(entry, ListStyle::kStdNlst, now, false, out);
        break;
      case RootStyle::kStdMlsd:
        AddStdLine(entry, ListStyle::kStdMlsd, now, false, out);
        break;
      case RootStyle::kExtended:
        out->AddLine(kRootLineReserve, "%llx %d 0 |%s\r\n", 0ULL, 0, name.c_str());
        break;
      case RootStyle::kList:
        out->AddLine(kRootLineReserve, "%crw-rw-rw- 1 user group %lld May 10 2000 %s\r\n", 'd', 0LL,
                     name.c_str());
        break;
      case RootStyle::kNlst:
        out->AddLine(kRootNlstLineReserve, "/%s/\r\n", name.c_str());
        break;
    }
  }
}

}  // namespace orvel::ftp
