// Tests of standard clients' path arguments and the standard listing texts:
// option words, absolute paths from "." / ".." / relative arguments, the
// patterns, the ls dates around the six-month edge and the fact times.
#include "ftp/commands/std_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "ftp/data/listing_format.h"

namespace orvel::ftp {
namespace {

TEST(StdPathsTest, LeadingOptionsAreDropped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"-a", ""}, {"-la", ""}, {"-l -a", ""}, {"-la sub", "sub"},
      {"  -a  -R  x y", "x y"}, {"--", ""}, {"- x", "- x"}, {"sub -a", "sub -a"},
      {"-", "-"},
  };
  // On failure, the input is printed next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(StripLeadingOptions(c.in), c.out) << c.in;
}

TEST(StdPathsTest, AbsolutePathsAgainstTheCurrentDirectory) {
  const struct {
    const char* cwd;
    const char* arg;
    const char* out;
  } cases[] = {
      {"/pub", "", "/pub"},        {"/pub", ".", "/pub"},          {"/pub", "./", "/pub"},
      {"/pub", "sub", "/pub/sub"}, {"/pub", "sub/", "/pub/sub"},   {"/pub", "..", "/"},
      {"/", "..", "/"},            {"/", "../../..", "/"},         {"/pub", "/x//y/", "/x/y"},
      {"/pub/a", "../b/./c", "/pub/b/c"}, {"/pub", "a\\b", "/pub/a/b"},
      {"/pub", "\\root", "/root"}, {"/", "a/../../../etc", "/etc"}, {"", "x", "/x"},
      {"/pub", "a b/c d", "/pub/a b/c d"}, {"/pub", "...", "/pub/..."},
  };
  for (const auto& c : cases) {
    std::string out;
    // The limit passed here is 1039 bytes.
    ASSERT_TRUE(AbsoluteVirtualPath(c.cwd, c.arg, 1039, &out)) << c.arg;
    EXPECT_EQ(out, c.out) << c.cwd << " + " << c.arg;
  }
  std::string out = "kept";
  // The 1040-byte name seen from "/pub" becomes 1045 bytes, which is over the limit. The next line
  // checks that `out` keeps its earlier text.
  EXPECT_FALSE(AbsoluteVirtualPath("/pub", std::string(1040, 'x'), 1039, &out));
  EXPECT_EQ(out, "kept");
}

TEST(StdPathsTest, SplitAndPatterns) {
  std::string folder, name;
  // The three cases cover a nested path, a name in the root and the root itself, where the name is
  // empty.
  SplitLastName("/a/b", &folder, &name);
  EXPECT_EQ(folder + "|" + name, "/a|b");
  SplitLastName("/a", &folder, &name);
  EXPECT_EQ(folder + "|" + name, "/|a");
  SplitLastName("/", &folder, &name);
  EXPECT_EQ(folder + "|" + name, "/|");
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},         {"*", "abc", true},        {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.gz", false}, {"?ub", "sub", true}, {"?ub", "ub", false},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYc!", false}, {"**x", "x", true},
      {"f??.*", "f01.bin", true},   {"f??.*", "f1.bin", false},
      // A "*" of the pattern stays a wildcard where the name holds a "*"
      // too (a local file may be named so): it must not be spent on it.
      {"*", "*x", true},            {"*-.b", "*-.b", true},   {"a*", "a*bc", true},
      {"*c", "*bc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatternMatches(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
  // HasPattern only looks for "*" or "?"; it does not judge whether a pattern is well formed.
  EXPECT_TRUE(HasPattern("a*"));
  EXPECT_TRUE(HasPattern("?"));
  EXPECT_FALSE(HasPattern("plain"));
}

// 1700000000 is 2023-11-14 22:13:20 UTC.
TEST(StdListingTest, LsDatesAndFactTimes) {
  const int64_t t = 1700000000;
  // The second argument is the current time. At 181 days after the file, the clock time is still
  // shown; at 183 days, and for a file 183 days in the future, the year replaces it.
  EXPECT_EQ(LsDateText(t, t + 86400), "Nov 14 22:13");
  EXPECT_EQ(LsDateText(t, t + 181 * 86400), "Nov 14 22:13");
  EXPECT_EQ(LsDateText(t, t + 183 * 86400), "Nov 14  2023");
  EXPECT_EQ(LsDateText(t, t - 183 * 86400), "Nov 14  2023");  // far in the future
  // A negative time is expected to show as the start of 1970 in ls dates.
  EXPECT_EQ(LsDateText(-1, t), "Jan 01  1970");
  EXPECT_EQ(FactTimeText(t), "20231114221320");
  EXPECT_EQ(FactTimeText(0), "19700101000000");
  // FactTimeText gives empty text for a negative time, which callers treat as failure.
  EXPECT_EQ(FactTimeText(-5), "");
  int64_t back = 0;
  ASSERT_TRUE(ParseFactTime("20231114221320", &back));
  EXPECT_EQ(back, t);
  // A fractional part after the seconds is accepted and dropped.
  ASSERT_TRUE(ParseFactTime("20240229000000.123", &back));
  EXPECT_EQ(FactTimeText(back), "20240229000000");
  // The rejected inputs are: empty, 13 and 15 digits, a non-digit, a time before 1970, month 13,
  // day 0 and hour 24.
  for (const char* bad : {"", "2023111422132", "202311142213201", "2023111422132x", "19691231235959",
                          "20231314000000", "20231100000000", "20231114240000"}) {
    EXPECT_FALSE(ParseFactTime(bad, &back)) << bad;
  }
}

TEST(StdListingTest, StandardLinesAndFacts) {
  // The file comes first in the input, yet every expected listing puts the folder first.
  platform::DirEntry file, folder;
  file.name = "a b.txt";
  file.status = {platform::EntryKind::kFile, 1234, 1700000000, 1700000000};
  folder.name = "docs";
  folder.status = {platform::EntryKind::kFolder, 0, 1600000000, 1600000000};
  std::vector<platform::DirEntry> entries = {file, folder};
  auto build = [&](ListStyle style, bool writable) {
    ListingText text;
    EXPECT_TRUE(text.Reserve(FolderListingCapacity(entries, style)));
    // The current time is one hour after the file's time, so the file's ls date shows the clock
    // time.
    BuildFolderListing(entries, style, 1700000000 + 3600, &text, writable);
    return std::string(text.view());
  };
  // The owner, group and link count are fixed texts; a folder's size shows as 0.
  EXPECT_EQ(build(ListStyle::kStdList, false),
            "drwxr-xr-x 1 user group 0 Sep 13  2020 docs\r\n"
            "-rw-r--r-- 1 user group 1234 Nov 14 22:13 a b.txt\r\n");
  EXPECT_EQ(build(ListStyle::kStdNlst, false), "docs\r\na b.txt\r\n");
  EXPECT_EQ(build(ListStyle::kStdMlsd, false),
            "type=dir;modify=20200913122640;perm=el;UNIX.mode=0755; docs\r\n"
            "type=file;size=1234;modify=20231114221320;perm=r;UNIX.mode=0644; a b.txt\r\n");
  // Writable listings widen the permission facts: "el" becomes "elcmdf" and "r" becomes "rwadf".
  EXPECT_EQ(build(ListStyle::kStdMlsd, true),
            "type=dir;modify=20200913122640;perm=elcmdf;UNIX.mode=0755; docs\r\n"
            "type=file;size=1234;modify=20231114221320;perm=rwadf;UNIX.mode=0644; a b.txt\r\n");
  ListingText root;
  ASSERT_TRUE(root.Reserve(RootListingCapacity({"pub"}, RootStyle::kStdMlsd)));
  // The root entry "pub" takes its modify time from the status passed in; it is listed with the
  // read-only folder facts.
  BuildRootListing({"pub"}, RootStyle::kStdMlsd, &root, {folder.status}, 1700000000);
  EXPECT_EQ(root.view(), "type=dir;modify=20200913122640;perm=el;UNIX.mode=0755; pub\r\n");
}

}  // namespace
}  // namespace orvel::ftp
