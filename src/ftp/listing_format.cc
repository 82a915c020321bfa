// Listing lines, capacities and the UTC date of the backup view's lines.
#include "ftp/listing_format.h"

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

// Rounds the estimate down to a multiple of 1024 and adds 4096, so the result is at least estimate
// + 3073. For example, 5000 becomes 4096 + 4096 = 8192.
size_t Capacity(size_t estimate) { return estimate / kRoundDown * kRoundDown + kMargin; }

bool IsFolder(const DirEntry& entry) { return entry.status.kind == EntryKind::kFolder; }

// The casts match the %llx and %lld formats whatever int64_t is on the platform.
unsigned long long Hex(int64_t value) { return static_cast<unsigned long long>(value); }
long long Dec(int64_t value) { return static_cast<long long>(value); }

// Folders get size 0 in every style that shows a size, and the share list uses a fixed date. The
// backup list uses today's date, given as now_date, because no folder time is shown.
void AddFolderLine(const DirEntry& entry, ListStyle style, const std::string& now_date,
                   ListingText* out) {
  const char* name = entry.name.c_str();
  switch (style) {
    case ListStyle::kExtended:
      out->AddLine(kFolderLineReserve, "%llx %d %llx |%s\r\n", 0ULL, 0, Hex(entry.status.change_time),
                   name);
      return;
    case ListStyle::kShareList:
      out->AddLine(kFolderLineReserve, "%crw-rw-rw- 1 user group %lld May 10 2000 %s\r\n", 'd', 0LL,
                   name);
      return;
    case ListStyle::kBackupList:
      // An empty now_date, for a now outside 0..kLastShownTime, drops every folder line, the ".."
      // line included.
      if (now_date.empty()) return;
      // UtcDateText starts and ends with a blank, giving for example "drwx---rwx 0 user group 0
      // Jan 05 2021 photos".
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

// Files use the same per-line reserve as folders, and a line that does not fit is dropped without
// notice.
void AddFileLine(const DirEntry& entry, ListStyle style, ListingText* out) {
  const char* name = entry.name.c_str();
  const int64_t size = entry.status.size;
  const int64_t time = entry.status.change_time;
  switch (style) {
    case ListStyle::kExtended:
      out->AddLine(kFolderLineReserve, "%llx %d %llx |%s\r\n", Hex(size), 1, Hex(time), name);
      return;
    case ListStyle::kShareList:
      out->AddLine(kFolderLineReserve, "%crw-rw-rw- 1 user group %lld May 10 2000 %s\r\n", '-',
                   Dec(size), name);
      return;
    case ListStyle::kBackupList: {
      std::string date = UtcDateText(time);
      // A file whose time is out of range is left out of the backup list.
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

const char* const kNoShareEntries[3] = {
    "如果您看到这个目录_说明服务器软件没有发布任何目录[设置错误]",
    "If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error].",
    "Orvel_home_file_server_help_at_orvel.example.org",
};

// Replaces any earlier block and starts empty. If allocation fails, capacity becomes 0 and every
// later AddLine fails.
bool ListingText::Reserve(size_t capacity) {
  block_.reset(new (std::nothrow) char[capacity]);
  capacity_ = block_ ? capacity : 0;
  fill_ = 0;
  return block_ != nullptr;
}

bool ListingText::AddLine(size_t reserve, const char* format, ...) {
  // A line is refused once fewer than `reserve` bytes are left, even if it would fit.
  if (!block_ || capacity_ - fill_ < reserve) return false;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(block_.get() + fill_, capacity_ - fill_, format, args);
  va_end(args);
  // When n reaches the room left, the text was cut. fill_ then stays put, so the partial text is
  // overwritten by the next line. On success a terminating zero follows the text.
  if (n < 0 || static_cast<size_t>(n) >= capacity_ - fill_) return false;
  fill_ += static_cast<size_t>(n);
  return true;
}

void DropHiddenAndSystem(std::vector<DirEntry>* entries) {
  std::erase_if(*entries, [](const DirEntry& e) {
    return e.hidden || e.status.kind == EntryKind::kOther;
  });
}

// Name bytes plus a fixed cost per entry for each style. NLST counts only files because it writes
// no folder lines. For MLSD with two files named in 5 and 7 bytes and one folder of 6 bytes, the
// sum is 12 + 6 + 55 + 152 = 225, so the capacity is 4096.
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
  }
  return Capacity(file_bytes + folder_bytes + folders * per_folder + files * per_file);
}

size_t RootListingCapacity(const std::vector<std::string>& names, RootStyle style) {
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  // NLST root lines are "/name/" plus CR LF.
  size_t per_name = style == RootStyle::kNlst ? 6 : 78;
  return Capacity(bytes + names.size() * per_name);
}

std::string UtcDateText(int64_t seconds) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Excluding negatives keeps the truncating divisions below correct.
  if (seconds < 0 || seconds > kLastShownTime) return std::string();
  // Civil date from the day count (proleptic Gregorian calendar).
  int64_t z = seconds / 86400 + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // In the March-based count, January and February belong to the following year.
  if (month <= 2) ++year;
  char buf[32];
  std::snprintf(buf, sizeof(buf), " %s %02d %04d ", kMonths[month - 1], static_cast<int>(day),
                static_cast<int>(year));
  return buf;
}

// The ".." line comes first in the share and backup lists, then all folders, then all files, each
// group in input order. The date is worked out once for all folder lines.
void BuildFolderListing(const std::vector<DirEntry>& entries, ListStyle style, int64_t now,
                        ListingText* out) {
  std::string now_date = style == ListStyle::kBackupList ? UtcDateText(now) : std::string();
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

// Every root name is listed as a folder, and NLST writes it as "/name/".
void BuildRootListing(const std::vector<std::string>& names, RootStyle style, ListingText* out) {
  for (const std::string& name : names) {
    switch (style) {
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
