// Tests of the listing text: every line format exactly as clients parse it,
// folders before files, the ".." line, the root list, the UTC date, the
// capacity estimate, the fill limit, the hidden filter and the option strip.
#include "ftp/data/listing_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/data/listing.h"

namespace orvel::ftp {
namespace {

using platform::DirEntry;
using platform::EntryKind;

// Sets both change_time and birth_time to the same value, so a line reads the same whichever time
// field the formatter takes; a leading dot marks the entry hidden.
DirEntry Entry(const std::string& name, EntryKind kind, int64_t size, int64_t time) {
  DirEntry e;
  e.name = name;
  e.hidden = !name.empty() && name[0] == '.';
  e.status.kind = kind;
  e.status.size = size;
  e.status.change_time = time;
  e.status.birth_time = time;
  return e;
}

// A file, a folder, a second file: folders must come first, each group in
// enumeration order. 1700000000 is 2023-11-14 22:13:20 UTC.
std::vector<DirEntry> Sample() {
  return {Entry("b.txt", EntryKind::kFile, 1234, 1700000000),
          Entry("docs", EntryKind::kFolder, 0, 1600000000),
          Entry("a b.bin", EntryKind::kFile, 0, 0)};
}

// The default `now` is used only by styles that print the listing time, such as the backup lines
// of ".." and of folders; the block is sized by FolderListingCapacity, as a real listing would be.
std::string Build(const std::vector<DirEntry>& entries, ListStyle style, int64_t now = 951782400) {
  ListingText text;
  EXPECT_TRUE(text.Reserve(FolderListingCapacity(entries, style)));
  BuildFolderListing(entries, style, now, &text);
  return std::string(text.view());
}

TEST(ListingFormat, FolderLinesPerStyle) {
  struct Case {
    ListStyle style;
    std::string text;
  };
  // Extended lines are "size kind time |name" with size and time in hex (0x4d2 is 1234, 0x6553f100
  // is 1700000000) and kind 0 for folders and 1 for files. NLST leaves folders out, and MLSD marks
  // folders as "cdir". Only the share and backup styles begin with "..".
  const std::vector<Case> cases = {
      {ListStyle::kExtended,
       "0 0 5f5e1000 |docs\r\n"
       "4d2 1 6553f100 |b.txt\r\n"
       "0 1 0 |a b.bin\r\n"},
      {ListStyle::kShareList,
       "drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n"
       "drw-rw-rw- 1 user group 0 May 10 2000 docs\r\n"
       "-rw-rw-rw- 1 user group 1234 May 10 2000 b.txt\r\n"
       "-rw-rw-rw- 1 user group 0 May 10 2000 a b.bin\r\n"},
      // Folders carry the listing time (here 2000-02-29), files their own.
      {ListStyle::kBackupList,
       "drwx---rwx 0 user group 0   Feb 29 2000 ..\r\n"
       "drwx---rwx 0 user group 0   Feb 29 2000 docs\r\n"
       "-rwx---rwx 0 user group 1234   Nov 14 2023 b.txt\r\n"
       "-rwx---rwx 0 user group 0   Jan 01 1970 a b.bin\r\n"},
      {ListStyle::kNlst, "b.txt\r\na b.bin\r\n"},
      {ListStyle::kMlsd,
       "type=cdir;modify=0;docs\r\n"
       "type=file;modify=1700000000;size=1234;b.txt\r\n"
       "type=file;modify=0;size=0;a b.bin\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(Sample(), c.style), c.text) << static_cast<int>(c.style);
  }
}

// With no entries, the share and backup styles still send their ".." line, while the extended and
// NLST styles send nothing.
TEST(ListingFormat, EmptyFolder) {
  EXPECT_EQ(Build({}, ListStyle::kShareList), "drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n");
  EXPECT_EQ(Build({}, ListStyle::kBackupList), "drwx---rwx 0 user group 0   Feb 29 2000 ..\r\n");
  EXPECT_EQ(Build({}, ListStyle::kExtended), "");
  EXPECT_EQ(Build({}, ListStyle::kNlst), "");
}

// With now = -1 the listing time has no date text, so even ".." is left out. The file at -5 goes
// the same way, and only "new" at 86400 (one day) gets a line.
TEST(ListingFormat, BackupLinesLeaveOutTimesThatCannotBeShown) {
  std::vector<DirEntry> entries = {Entry("old", EntryKind::kFile, 1, -5),
                                   Entry("new", EntryKind::kFile, 2, 86400)};
  EXPECT_EQ(Build(entries, ListStyle::kBackupList, -1), "-rwx---rwx 0 user group 2   Jan 02 1970 new\r\n");
}

TEST(ListingFormat, RootLines) {
  const std::vector<std::string> names = {"pub", "媒体"};
  struct Case {
    RootStyle style;
    std::string text;
  };
  // Root names go out as their bytes, so multi-byte UTF-8 names need no special path. Root NLST
  // lines wrap each name in slashes.
  const std::vector<Case> cases = {
      {RootStyle::kExtended, "0 0 0 |pub\r\n0 0 0 |媒体\r\n"},
      {RootStyle::kList,
       "drw-rw-rw- 1 user group 0 May 10 2000 pub\r\n"
       "drw-rw-rw- 1 user group 0 May 10 2000 媒体\r\n"},
      {RootStyle::kNlst, "/pub/\r\n/媒体/\r\n"},
  };
  for (const Case& c : cases) {
    ListingText text;
    ASSERT_TRUE(text.Reserve(RootListingCapacity(names, c.style)));
    BuildRootListing(names, c.style, &text);
    EXPECT_EQ(text.view(), c.text);
  }
}

// The first two entries are pinned byte for byte; the third only has to be non-empty.
TEST(ListingFormat, NoShareEntries) {
  EXPECT_EQ(std::string(kNoShareEntries[0]),
            "如果您看到这个目录_说明服务器软件没有发布任何目录[设置错误]");
  EXPECT_EQ(std::string(kNoShareEntries[1]),
            "If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error].");
  EXPECT_FALSE(std::string(kNoShareEntries[2]).empty());
}

// Day boundaries: 951868799 is the last second of the day that starts at 951782400, and 951868800
// is the next day. 253402300799 is the last second with a four-digit year; one second later, or
// any negative time, gives an empty text.
TEST(ListingFormat, UtcDate) {
  EXPECT_EQ(UtcDateText(0), " Jan 01 1970 ");
  EXPECT_EQ(UtcDateText(951782400), " Feb 29 2000 ");
  EXPECT_EQ(UtcDateText(951868799), " Feb 29 2000 ");
  EXPECT_EQ(UtcDateText(951868800), " Mar 01 2000 ");
  EXPECT_EQ(UtcDateText(1704067199), " Dec 31 2023 ");
  EXPECT_EQ(UtcDateText(253402300799), " Dec 31 9999 ");
  EXPECT_EQ(UtcDateText(253402300800), "");
  EXPECT_EQ(UtcDateText(-1), "");
}

TEST(ListingFormat, Capacity) {
  // 20 files with 50-byte names and 10 folders with 30-byte names.
  std::vector<DirEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back(Entry(std::string(50, 'f'), EntryKind::kFile, 1, 1));
  for (int i = 0; i < 10; ++i) entries.push_back(Entry(std::string(30, 'd'), EntryKind::kFolder, 0, 1));
  const size_t names = 20 * 50 + 10 * 30;  // 1300
  // The capacity is (name bytes + per-entry extra) rounded down to whole KiB, plus 4096. For the
  // extended style, 1300 + 30*56 = 2980, which gives 2048 + 4096 = 6144.
  EXPECT_EQ(FolderListingCapacity(entries, ListStyle::kExtended), (names + 30 * 56) / 1024 * 1024 + 4096);
  EXPECT_EQ(FolderListingCapacity(entries, ListStyle::kShareList), (names + 30 * 70) / 1024 * 1024 + 4096);
  EXPECT_EQ(FolderListingCapacity(entries, ListStyle::kBackupList), (names + 30 * 72) / 1024 * 1024 + 4096);
  EXPECT_EQ(FolderListingCapacity(entries, ListStyle::kMlsd),
            (names + 10 * 55 + 20 * 76) / 1024 * 1024 + 4096);
  // NLST counts only files: 20 * (50 + 7) = 1140, rounded down to 1024, plus 4096, gives 5120.
  EXPECT_EQ(FolderListingCapacity(entries, ListStyle::kNlst), (20 * 7 + 1000) / 1024 * 1024 + 4096);
  // An empty folder still gets the 4096 spare bytes, which is enough for its ".." line.
  EXPECT_EQ(FolderListingCapacity({}, ListStyle::kShareList), 4096u);

  const std::vector<std::string> shares(30, std::string(40, 's'));
  EXPECT_EQ(RootListingCapacity(shares, RootStyle::kNlst), (1200 + 30 * 6) / 1024 * 1024 + 4096);
  // The list style adds 78 bytes per share: 1200 + 2340 = 3540, which gives 3072 + 4096 = 7168.
  EXPECT_EQ(RootListingCapacity(shares, RootStyle::kList), (1200 + 30 * 78) / 1024 * 1024 + 4096);
}

// Lines stop once less than the reserve is free; what is there is whole.
TEST(ListingFormat, FillLimitDropsTrailingEntries) {
  std::vector<DirEntry> entries;
  for (int i = 0; i < 100; ++i) {
    entries.push_back(Entry("file" + std::to_string(i), EntryKind::kFile, i, 1700000000));
  }
  ListingText text;
  ASSERT_TRUE(text.Reserve(4096));
  // About 70-byte lines for 100 files do not fit in 4096 bytes, so AddLine stops adding once the
  // free space falls below its reserve.
  BuildFolderListing(entries, ListStyle::kShareList, 0, &text);
  std::string out(text.view());
  EXPECT_LE(out.size(), 4096u);
  // The text must have filled to within the reserve plus one line of the end. Ending in CRLF shows
  // no line was cut.
  EXPECT_GT(out.size(), 4096u - 1200u - 80u);
  EXPECT_TRUE(out.ends_with("\r\n"));
  EXPECT_EQ(out.find("file99"), std::string::npos);
  EXPECT_NE(out.find("file0\r\n"), std::string::npos);

  ListingText small;
  ASSERT_TRUE(small.Reserve(1199));
  // With 1199 free bytes the line is refused without writing anything, so the folder line reserve
  // needs more than 1199 free bytes.
  EXPECT_FALSE(small.AddLine(kFolderLineReserve, "%s\r\n", "x"));
  EXPECT_EQ(small.size(), 0u);
}

TEST(ListingFormat, DropHiddenAndSystem) {
  std::vector<DirEntry> entries = {Entry("keep.txt", EntryKind::kFile, 1, 1),
                                   Entry(".secret", EntryKind::kFile, 1, 1),
                                   Entry(".git", EntryKind::kFolder, 0, 1),
                                   Entry("fifo", EntryKind::kOther, 0, 1),
                                   Entry("dir", EntryKind::kFolder, 0, 1)};
  // Hidden entries (dot names, whether files or folders) and entries of kind kOther are dropped,
  // and the rest keep their order.
  DropHiddenAndSystem(&entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "keep.txt");
  EXPECT_EQ(entries[1].name, "dir");
}

TEST(ListingOptions, Strip) {
  // Only the exact option words -l, -a, -la and -al are removed, with the blanks after them.
  // Longer words such as "-lax" or "-laR", a lone "-" and plain paths are left as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-la", ""},        {"-al", ""},          {"-l", ""},        {"-a", ""},
      {"-la /pub", "/pub"}, {"-l   sub", "sub"}, {"-lax", "-lax"}, {"-x", "-x"},
      {"-", "-"},          {"/pub", "/pub"},     {"", ""},          {"-laR x", "-laR x"},
  };
  for (const auto& [in, out] : cases) {
    std::string arg = in;
    StripListOptions(&arg);
    EXPECT_EQ(arg, out) << in;
  }
}

}  // namespace
}  // namespace orvel::ftp
