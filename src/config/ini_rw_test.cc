// Tests of WL_IniRW: reading rules, lookup rules, numbers and strings,
// limits, hostile files, and the editing side.
#include "config/ini_rw.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

WL_IniRW Doc(std::string_view text) {
  WL_IniRW ini;
  ini.Parse(text);
  return ini;
}

TEST(IniLookup, RulesOfSectionAndKeyMatching) {
  WL_IniRW ini =
      Doc("; a comment\r\n"
          "  [orvsvrset]  \r\n"
          "User_Max =5\r\n"   // blank before '=': never matches
          "#Log_Level=9\r\n"  // comments are not keys
          "/Port_Service=1\r\n"
          "LOG_LEVEL=  7  \r\n"  // case-insensitive key, value trimmed
          "=12\r\n"              // '=' at the first character: no key
          "[Other]\n"
          "User_Max=40\n"
          "[OrvSvrSet]\n"  // a second section of the same name is never searched
          "User_Max=30\n"
          "Port_Service=2121\n");
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "User_Max", -1), -1);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Log_Level", -1), 7);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Port_Service", -1), -1);
  EXPECT_EQ(ini.GetInt("ORVSVRSET", "log_level", -1), 7);
  EXPECT_EQ(ini.GetInt("Other", "User_Max", -1), 40);
  EXPECT_EQ(ini.GetInt("Missing", "User_Max", -1), -1);
  std::string v;
  EXPECT_TRUE(ini.GetString("OrvSvrSet", "Log_Level", 10, &v));
  EXPECT_EQ(v, "7");
}

TEST(IniLookup, BlankKeyLineDoesNotHideALaterOne) {
  WL_IniRW ini = Doc("[S]\nKey =1\nKey=2\n");
  EXPECT_EQ(ini.GetInt("S", "Key", 0), 2);
}

TEST(IniLookup, KeyStopsAtNextSection) {
  WL_IniRW ini = Doc("[A]\nx=1\n[B]\ny=2\n");
  EXPECT_EQ(ini.GetInt("A", "y", -1), -1);
  EXPECT_EQ(ini.GetInt("B", "y", -1), 2);
}

TEST(IniLookup, SectionHeaderNeedsThreeCharacters) {
  WL_IniRW ini = Doc("[]\n[A]\nk=1\n");
  ASSERT_EQ(ini.lines().size(), 3u);
  EXPECT_EQ(ini.lines()[0].kind, WL_IniRW::LineKind::kOther);
  EXPECT_EQ(ini.lines()[1].kind, WL_IniRW::LineKind::kSection);
}

TEST(IniNumbers, ScanLikeTheCLibrary) {
  struct Case {
    const char* value;
    int64_t as_int;    // GetInt, default -99
    int64_t as_uint;   // GetUint, default 99
    int64_t as_int64;  // GetInt64, default -99
  } cases[] = {
      {"42", 42, 42, 42},
      {"  42abc", 42, 42, 42},  // junk after the number is ignored
      {"+8", 8, 8, 8},
      {"-7", -7, 4294967289, -7},  // %u negates modulo 2^32
      {"abc", -99, 99, -99},       // nothing scanned: default
      {"-", -99, 99, -99},
      {"", -99, 99, -99},
      {"0x10", 0, 0, 0},
      {"4294967297", 1, 1, 4294967297},                     // %d keeps the low 32 bits of a long
      {"99999999999999999999", -1, 4294967295, INT64_MAX},  // saturation first
  };
  for (const Case& c : cases) {
    WL_IniRW ini = Doc(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.GetInt("S", "k", -99), c.as_int) << c.value;
    EXPECT_EQ(ini.GetUint("S", "k", 99), static_cast<uint32_t>(c.as_uint)) << c.value;
    EXPECT_EQ(ini.GetInt64("S", "k", -99), c.as_int64) << c.value;
  }
  WL_IniRW ini = Doc("[S]\nu=-1\nf=-3\nz=0\n");
  EXPECT_EQ(ini.GetUint64("S", "u", 0), UINT64_MAX);
  EXPECT_TRUE(ini.GetFlag("S", "f", false));
  EXPECT_FALSE(ini.GetFlag("S", "z", true));
  EXPECT_TRUE(ini.GetFlag("S", "missing", true));
}

TEST(IniStrings, BoundedEmptyAndMissing) {
  WL_IniRW ini = Doc("[S]\nempty=\nshort=abc\t \nexact=" + std::string(31, 'x') +
                     "\ntoo_long=" + std::string(32, 'y') + "\nspaced=   hi there\n");
  std::string v = "stale";
  EXPECT_TRUE(ini.GetString("S", "empty", 32, &v));
  EXPECT_EQ(v, "");
  v = "stale";
  EXPECT_FALSE(ini.GetString("S", "missing", 32, &v));
  EXPECT_EQ(v, "");
  EXPECT_TRUE(ini.GetString("S", "short", 32, &v));
  EXPECT_EQ(v, "abc");
  EXPECT_TRUE(ini.GetString("S", "exact", 32, &v));
  EXPECT_EQ(v.size(), 31u);
  v = "stale";
  EXPECT_FALSE(ini.GetString("S", "too_long", 32, &v));  // length not below the size
  EXPECT_EQ(v, "");
  EXPECT_TRUE(ini.GetString("S", "spaced", 32, &v));
  EXPECT_EQ(v, "hi there");
}

TEST(IniStrings, TrimmedStringStripsControlBlanks) {
  WL_IniRW ini = Doc("[OrvTimerBackup]\nBackup_source_1=\b/data/x\b\v\n");
  std::string v;
  ASSERT_TRUE(ini.GetTrimmedString("OrvTimerBackup", "Backup_source_1", 100, &v));
  EXPECT_EQ(v, "/data/x");
}

TEST(IniLimits, LongLinesAreReadInPieces) {
  // The first piece takes 3600 characters, the rest becomes its own line,
  // which here is a key line.
  std::string text = "[S]\n" + std::string(3600, 'x') + "Key=7\n";
  WL_IniRW ini = Doc(text);
  EXPECT_EQ(ini.GetInt("S", "Key", -1), 7);
  // A key line whose end spills over keeps only its first piece's value.
  WL_IniRW long_value = Doc("[S]\nv=" + std::string(5000, 'a') + "\n");
  std::string v;
  ASSERT_TRUE(long_value.GetValue("S", "v", &v));
  EXPECT_EQ(v.size(), 3600u - 2);
}

TEST(IniLimits, AtMost18000LinesAreRead) {
  std::string text = "[S]\n";
  for (int i = 1; i < 17999; ++i) text += "#\n";
  text += "last=1\n";    // line 18000
  text += "beyond=1\n";  // line 18001
  WL_IniRW ini = Doc(text);
  EXPECT_EQ(ini.lines().size(), WL_IniRW::kMaxLines);
  EXPECT_EQ(ini.GetInt("S", "last", 0), 1);
  EXPECT_EQ(ini.GetInt("S", "beyond", 0), 0);
}

TEST(IniLimits, TrailingEmptyLinesDroppedInnerOnesKept) {
  WL_IniRW ini = Doc("a=1\n\n  \nb=2\r\n\r\n \t\n\n");
  ASSERT_EQ(ini.lines().size(), 4u);
  EXPECT_EQ(ini.lines()[3].text, "b=2");
}

TEST(IniHostile, NulAndBinaryContentNeverCrash) {
  static const char kWithNul[] = "[S]\nk=5\0garbage=9\n\r[T\r]\n";
  WL_IniRW ini = Doc(std::string(kWithNul, sizeof(kWithNul) - 1));
  EXPECT_EQ(ini.GetInt("S", "k", 0), 5);
  EXPECT_EQ(ini.GetInt("S", "garbage", 0), 0);

  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    std::string junk(1 + rng() % 20000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    WL_IniRW doc;
    doc.Parse(junk);
    std::string v;
    doc.GetString("S", "k", 64, &v);
    doc.GetInt64("S", "k", 0);
    EXPECT_LE(doc.lines().size(), WL_IniRW::kMaxLines);
  }
}

TEST(IniHostile, TruncatedFileAndMissingFile) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.path() + "set.ini";
  {
    std::ofstream f(path, std::ios::binary);
    f << "[OrvSvrSet]\r\nUser_Max=12\r\nLog_Le";  // cut short in a key
  }
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(path));
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "User_Max", 0), 12);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Log_Le", -1), -1);

  EXPECT_FALSE(ini.Open(dir.path() + "none.ini"));
  EXPECT_TRUE(ini.lines().empty());
  EXPECT_FALSE(ini.Open(dir.path()));  // a folder is not a document
}

TEST(IniEdit, SetReplacesKeyAndKeepsEverythingElse) {
  WL_IniRW ini = Doc("# head\n[A]\nuser_max=5\nother=1\n\n[B]\nx=1\n");
  ASSERT_TRUE(ini.SetInt("a", "User_Max", 9));
  EXPECT_EQ(ini.Serialize(), "# head\n[A]\nUser_Max=9\nother=1\n\n[B]\nx=1\n");
  EXPECT_TRUE(ini.modified());
}

TEST(IniEdit, InsertPositions) {
  // Key missing in a section that another section follows: before the
  // section's last line, so the blank separator stays last.
  WL_IniRW ini = Doc("[A]\na=1\n\n[B]\nb=1\n");
  ASSERT_TRUE(ini.SetString("A", "new", "v"));
  EXPECT_EQ(ini.Serialize(), "[A]\na=1\nnew=v\n\n[B]\nb=1\n");

  // A section without lines gets the key right after its header.
  WL_IniRW empty_sec = Doc("[A]\n[B]\nb=1\n");
  ASSERT_TRUE(empty_sec.SetString("A", "k", "1"));
  EXPECT_EQ(empty_sec.Serialize(), "[A]\nk=1\n[B]\nb=1\n");

  // A new section is appended; keys of the last section go right after its
  // header, so they appear in reverse order of writing.
  WL_IniRW fresh;
  ASSERT_TRUE(fresh.SetInt("S", "first", 1));
  ASSERT_TRUE(fresh.SetUint("S", "second", 2));
  ASSERT_TRUE(fresh.SetInt64("T", "big", -5000000000));
  ASSERT_TRUE(fresh.SetUint64("T", "code", UINT64_MAX));
  EXPECT_EQ(fresh.Serialize(),
            "[S]\nsecond=2\nfirst=1\n[T]\ncode=18446744073709551615\nbig=-5000000000\n");
}

TEST(IniEdit, BlankBeforeEqualsGetsASecondLine) {
  WL_IniRW ini = Doc("[S]\nUser_Max =5\n");
  ASSERT_TRUE(ini.SetInt("S", "User_Max", 7));
  EXPECT_EQ(ini.Serialize(), "[S]\nUser_Max=7\nUser_Max =5\n");
  EXPECT_EQ(ini.GetInt("S", "User_Max", 0), 7);
}

TEST(IniEdit, RefusesTextsThatWouldChangeTheStructure) {
  WL_IniRW ini;
  EXPECT_FALSE(ini.SetString("S", "k", "a\nInjected=1"));
  EXPECT_FALSE(ini.SetString("S", "k", "a\rb"));
  EXPECT_FALSE(ini.SetString("S\n[X]", "k", "v"));
  EXPECT_FALSE(ini.SetString("S", "k=x", "v"));
  EXPECT_FALSE(ini.SetString("S", "", "v"));
  EXPECT_FALSE(ini.SetString(std::string(3198, 's'), "k", "v"));
  EXPECT_FALSE(ini.SetString("S", std::string(3201, 'k'), "v"));
  EXPECT_TRUE(ini.lines().empty());
  EXPECT_FALSE(ini.modified());
}

TEST(IniEdit, SaveWritesLinesWithModeAndReadsBack) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.path() + "myaccount.ini";
  WL_IniRW ini = Doc("[User_admin]\r\nActive_Mode=1\r\n");
  ASSERT_TRUE(ini.SetString("User_admin", "User_Name", "boss"));
  ASSERT_TRUE(ini.Save(path, 0600));
  EXPECT_FALSE(ini.modified());
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream f(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "[User_admin]\nUser_Name=boss\nActive_Mode=1\n");
  WL_IniRW back;
  ASSERT_TRUE(back.Open(path));
  std::string name;
  EXPECT_TRUE(back.GetString("user_admin", "user_name", 65, &name));
  EXPECT_EQ(name, "boss");
}

}  // namespace
}  // namespace orvel
