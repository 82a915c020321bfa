// Tests of the settings sheet and its pages (range checks over every page,
// enable rules, hints, what OK writes), the editors and the password
// encode dialog.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "admin/editor_pages.h"
#include "admin/sheet_model.h"
#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel::admin {
namespace {

// Reads the whole file in binary mode, so the CRLF line ends that the share editor writes reach
// the comparison unchanged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own temporary folder as both base and image folder, with a config subfolder
// in it. set.ini exists only after WriteSettings or a successful Ok, so a sheet prepared without
// it starts from the start values.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.base = dir_.path();
    paths_.image_dir = dir_.path();
    std::filesystem::create_directory(dir_.path() + "config");
  }
  // Truncates and writes the body byte for byte, so the "\n" ends in the test strings stay as
  // given; returns the path so a test can reuse it.
  std::string WriteSettings(const std::string& body) {
    std::string p = paths_.File("config/set.ini");
    std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
    return p;
  }
  // Looks up a page by its layout's class name. On a miss it records a non-fatal failure and
  // returns the first page, so the test goes on with a wrong page instead of having no page at
  // all.
  SettingsPageModel& Page(SheetModel& sheet, std::string_view class_name) {
    for (SettingsPageModel& p : sheet.pages()) {
      if (p.layout().class_name == class_name) return p;
    }
    ADD_FAILURE() << class_name;
    return sheet.pages()[0];
  }
  // Opens set.ini again on each call, so it sees what the last Ok wrote. A key missing from the
  // file shows up as -999 in the failed expectation.
  int64_t Written(std::string_view section, std::string_view key) {
    WL_IniRW ini;
    EXPECT_TRUE(ini.Open(paths_.File("config/set.ini")));
    return ini.GetInt64(section, key, -999);
  }

  orvel::testing::TempDir dir_;
  ToolPaths paths_;
};

// Every control kind other than check box, list and text counts as a number field, so the loop
// below also range-checks any new number kind.
bool IsNumber(Ctl k) { return k != Ctl::kCheck && k != Ctl::kList && k != Ctl::kText; }

// Every number field of every page: its bounds are accepted, one beyond
// them is refused with the field named; a field of a type refuses what the
// type cannot hold and text that is not a number.
TEST_F(SheetTest, RangeChecksOfEveryPage) {
  // The sheet is prepared without a set.ini, so this assertion means every start value passes its
  // own field's check; any later refusal then comes from the text this loop sets.
  SheetModel sheet(paths_);
  sheet.Prepare();
  ASSERT_FALSE(sheet.Validate().has_value());
  int checked = 0;
  for (SettingsPageModel& page : sheet.pages()) {
    for (const ControlRow& c : page.layout().controls) {
      // Hidden fields are skipped because a hidden field's value blocks nothing; see
      // Disk_HaparmSParameter in PreparedValuesAndWhatOkWrites.
      if (!IsNumber(c.kind) || (c.flags & kHidden)) continue;
      // Kept so it can be put back after the probes. Otherwise a bad probe text left in this field
      // could be refused first on the page and hide the results for the fields after it.
      std::string prepared = page.text(c.id);
      int64_t lo = c.lo, hi = c.hi;
      // A field without its own range is bounded by its type's width. For example, kEdit16 accepts
      // -32768..32767 and refuses -32769. Any other kind falls to 0..INT64_MAX, the widest range
      // that std::to_string of an int64_t can still write.
      if (!(c.flags & kRanged)) {
        switch (c.kind) {
          case Ctl::kEdit16: lo = -32768; hi = 32767; break;
          case Ctl::kEdit32: lo = INT32_MIN; hi = INT32_MAX; break;
          case Ctl::kEditU: lo = 0; hi = UINT32_MAX; break;
          case Ctl::kEdit64: lo = INT64_MIN; hi = INT64_MAX; break;
          default: lo = 0; hi = INT64_MAX; break;
        }
      }
      // Counts as refused only when the page's first refusal names this control; a refusal of some
      // other field returns false.
      auto refused = [&](const std::string& text) {
        page.SetText(c.id, text);
        std::optional<Refusal> r = page.Validate();
        return r.has_value() && r->id == c.id;
      };
      EXPECT_FALSE(refused(std::to_string(lo))) << c.key << " " << lo;
      EXPECT_FALSE(refused(std::to_string(hi))) << c.key << " " << hi;
      // At INT64_MIN, lo - 1 would overflow, so that probe is skipped.
      if (lo != INT64_MIN) {
        EXPECT_TRUE(refused(std::to_string(lo - 1))) << c.key;
      }
      // kEditU64 is never probed above its bound, and hi + 1 at INT64_MAX would overflow.
      if (c.kind != Ctl::kEditU64 && hi != INT64_MAX) {
        EXPECT_TRUE(refused(std::to_string(hi + 1))) << c.key;
      }
      // Trailing letters and empty text must both be refused for every number field, whatever its
      // range.
      EXPECT_TRUE(refused("12x")) << c.key;
      EXPECT_TRUE(refused("")) << c.key;
      page.SetText(c.id, prepared);
      ++checked;
    }
  }
  // More than 40 checked fields guards against the loop passing without testing anything, for
  // example when every field was skipped.
  EXPECT_GT(checked, 40);
  // The messages of a ranged field.
  SettingsPageModel& ftp = Page(sheet, "CMyPageFtp");
  // Field 1002 of the FTP page writes User_Max; its range is 0..64, so 65 is one beyond it. The
  // refusal names page 0, and because Ok fails, set.ini is never created.
  ftp.SetText(1002, "65");
  std::optional<SheetModel::PageRefusal> r = sheet.Validate();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->page, 0u);
  EXPECT_EQ(r->refusal.message, "Please enter an integer between 0 and 64.");
  std::string error;
  EXPECT_FALSE(sheet.Ok(&error));
  EXPECT_FALSE(std::filesystem::exists(paths_.File("config/set.ini")));
  ftp.SetText(1002, "64");
  EXPECT_TRUE(sheet.Ok(&error)) << error;
  EXPECT_EQ(Written("OrvSvrSet", "User_Max"), 64);
}

// The ranges of the pages' number fields, written out here rather than
// read from the table under test: a range constant changed in the table
// fails this test even though the check above follows the table.
TEST_F(SheetTest, NumberFieldRangesAreThePagesOwn) {
  struct Range {
    int64_t lo, hi;
    bool operator==(const Range&) const = default;
  };
  // Written out by hand; the ranges must not be read from the table under test.
  const std::map<std::string, Range> expected = {
      {"User_Max", {0, 64}},
      {"Port_Service", {0, 65535}},
      {"Port_Serviceipv6", {0, 65535}},
      {"Port_DataBasic", {0, 65000}},
      {"Http_serviceport", {0, 65535}},
      {"Http_serviceportipv6", {0, 65535}},
      {"Timeout_Noop", {0, 720}},
      {"Disk_HaparmSParameter", {0, 10000}},
      {"Port_FixDataConnect", {0, 65535}},
      {"Port_FixDataConnectIPV6", {0, 65535}},
      {"Backup_exectime", {0, 23}},
      {"Ipwall_Maxtrytimes", {0, 120}},
      {"Server_port", {0, 65535}},
      {"User_MaxPerIp", {0, 1000000}},  // a setting of our own
  };
  SheetModel sheet(paths_);
  std::map<std::string, Range> found;
  for (SettingsPageModel& page : sheet.pages()) {
    for (const ControlRow& c : page.layout().controls) {
      if (!(c.flags & kRanged)) continue;
      // A second ranged field with the same key on any page makes emplace return false and fails
      // here.
      EXPECT_TRUE(found.emplace(std::string(c.key), Range{c.lo, c.hi}).second) << c.key;
    }
  }
  for (const auto& [key, range] : expected) {
    auto it = found.find(key);
    ASSERT_NE(it, found.end()) << key << " has no range";
    EXPECT_EQ(it->second.lo, range.lo) << key;
    EXPECT_EQ(it->second.hi, range.hi) << key;
  }
  // Each expected key has already been found, so a larger map means a ranged field is missing from
  // this list.
  EXPECT_EQ(found.size(), expected.size()) << "a ranged field not listed here";
}

TEST_F(SheetTest, PreparedValuesAndWhatOkWrites) {
  // Values chosen to hit the read rules. Http_disable=1 is still shown enabled. In Str_TimerHour,
  // 30 is above 23 and becomes -1, so the page shows "8,22". Timeout_Noop 1000 is beyond 0..720.
  // The EPALL_Disable and Mlsd_Enable boxes show the inverse of the file's value. Search_Disable=1
  // clears 1013 and greys its fields.
  WriteSettings(
      "[OrvSvrSet]\nHttp_disable=1\nFtpssl_Ipv4=2\nTimer_Shutdown=5\nTimeout_Noop=1000\n"
      "Str_TimerHour=8,30,22\nDisk_HaparmSParameter=20000\nEPALL_Disable=1\nMlsd_Enable=0\n"
      "Joint_Transfer=0\nSearch_Disable=1\n");
  SheetModel sheet(paths_);
  sheet.Prepare();
  SettingsPageModel& ftp = Page(sheet, "CMyPageFtp");
  SettingsPageModel& http = Page(sheet, "CMyPageHttp");
  SettingsPageModel& common = Page(sheet, "CMyPageCommon");
  EXPECT_TRUE(http.check(1008));        // HTTP always shown enabled
  EXPECT_EQ(ftp.list_index(1010), 2);   // third TLS item
  EXPECT_FALSE(ftp.check(1024));        // not EPALL_Disable
  EXPECT_TRUE(ftp.check(1020));         // not Mlsd_Enable
  // A value out of range is still shown as read; only Validate refuses it.
  EXPECT_EQ(common.text(1006), "1000"); // shown, but refused
  EXPECT_EQ(common.text(1012), "8,22");
  EXPECT_FALSE(common.check(1013));     // search off: its fields are grey
  EXPECT_FALSE(common.Enabled(1021));
  EXPECT_FALSE(common.Enabled(1025));
  std::optional<SheetModel::PageRefusal> r = sheet.Validate();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->refusal.id, 1006);
  EXPECT_EQ(r->refusal.message, "Please enter an integer between 0 and 720.");
  common.SetText(1006, "600");
  // The hidden Disk_HaparmSParameter (20000, above its 0..10000) blocks nothing.
  common.Initialise();
  // Timer_Shutdown 5 matches no list item, so nothing is selected. Ok then writes -1 for it, as
  // the next lines check.
  EXPECT_EQ(common.list_index(1010), -1);  // Timer_Shutdown 5 selects no item
  std::string error;
  ASSERT_TRUE(sheet.Ok(&error)) << error;
  // The HTTP box was shown checked, so Ok writes Http_disable=0 even though the file had 1.
  // Joint_Transfer, 0 in the file, is written as 1. The hidden 20000 is written back unchanged.
  EXPECT_EQ(Written("OrvSvrSet", "Http_disable"), 0);
  EXPECT_EQ(Written("OrvSvrSet", "Ftpssl_Ipv4"), 2);
  EXPECT_EQ(Written("OrvSvrSet", "Timer_Shutdown"), -1);
  EXPECT_EQ(Written("OrvSvrSet", "Timeout_Noop"), 600);
  EXPECT_EQ(Written("OrvSvrSet", "Joint_Transfer"), 1);
  EXPECT_EQ(Written("OrvSvrSet", "Disk_HaparmSParameter"), 20000);
  EXPECT_EQ(Written("OrvSvrSet", "Search_Disable"), 1);
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(paths_.File("config/set.ini")));
  std::string hours;
  ini.GetString("OrvSvrSet", "Str_TimerHour", 100, &hours);
  // The hour 30 dropped on reading is lost on writing: only "8,22" is stored.
  EXPECT_EQ(hours, "8,22");
  // Read back, -1 becomes 0.
  SheetModel again(paths_);
  again.Prepare();
  // The -1 written for Timer_Shutdown reads back as 0, which selects the first list item.
  EXPECT_EQ(Page(again, "CMyPageCommon").list_index(1010), 0);
}

// The server's settings of our own: shown as read, written back as set.
TEST_F(SheetTest, OwnSettingsOnTheExtendPage) {
  WriteSettings("[OrvSvrSet]\nShare_WideLinks=1\nUser_MaxPerIp=16\n");
  SheetModel sheet(paths_);
  sheet.Prepare();
  SettingsPageModel& extend = Page(sheet, "CExtPage");
  // `shown` is the box state expected after Prepare; `set` is the state the test gives it and then
  // expects written as 1 or 0.
  struct Case {
    int id;
    const char* key;
    bool shown;
    bool set;
  };
  // The file sets only Share_WideLinks, so the other two boxes start unchecked. Each box is
  // flipped from its shown state.
  const Case checks[] = {
      {1050, "Ftp_StdClients", false, true},
      {1051, "Share_WideLinks", true, false},
      {1052, "TLS_RequireReuse", false, true},
  };
  for (const Case& c : checks) {
    EXPECT_EQ(extend.check(c.id), c.shown) << c.key;
    extend.SetCheck(c.id, c.set);
  }
  EXPECT_EQ(extend.text(1054), "16");
  extend.SetText(1054, "4");
  std::string error;
  ASSERT_TRUE(sheet.Ok(&error)) << error;
  for (const Case& c : checks) EXPECT_EQ(Written("OrvSvrSet", c.key), c.set ? 1 : 0) << c.key;
  EXPECT_EQ(Written("OrvSvrSet", "User_MaxPerIp"), 4);
}

TEST_F(SheetTest, EnableRulesAndHints) {
  SheetModel sheet(paths_);
  sheet.Prepare();
  SettingsPageModel& http = Page(sheet, "CMyPageHttp");
  // These HTTP fields follow the enable box 1008. Unchecking it greys all of them and returns the
  // HTTP warning hint. 1009 stays enabled, and 1013 stays disabled whatever the box shows.
  const int targets[] = {1003, 1004, 1005, 1006, 1007, 1010, 1011, 1012, 1016, 1017};
  for (int id : targets) EXPECT_TRUE(http.Enabled(id)) << id;
  EXPECT_EQ(http.SetCheck(1008, false), Hint::kHttpWarning);
  for (int id : targets) EXPECT_FALSE(http.Enabled(id)) << id;
  EXPECT_TRUE(http.Enabled(1009));
  EXPECT_FALSE(http.Enabled(1013));  // disabled box
  // On the HTTP page, checking 1016 returns a hint that suggests turning it off; unchecking it
  // returns no hint.
  EXPECT_EQ(http.SetCheck(1016, true), Hint::kSuggestOff);
  EXPECT_EQ(http.SetCheck(1016, false), Hint::kNone);
  SettingsPageModel& ddns = Page(sheet, "CMyPageDDNS");
  // With the start values, the DDNS box 1016 is unchecked and its dependent fields are grey until
  // it is checked.
  EXPECT_FALSE(ddns.check(1016));
  for (int id : {1017, 1002, 1004, 1005, 1013, 1034, 1039}) EXPECT_FALSE(ddns.Enabled(id)) << id;
  ddns.SetCheck(1016, true);
  for (int id : {1017, 1002, 1004, 1005, 1013, 1034, 1039}) EXPECT_TRUE(ddns.Enabled(id)) << id;
  SettingsPageModel& wall = Page(sheet, "CMyPageIpwall");
  EXPECT_EQ(wall.SetCheck(1007, false), Hint::kSuggestOn);
  SettingsPageModel& ftp = Page(sheet, "CMyPageFtp");
  EXPECT_FALSE(ftp.Visible(1017));
  EXPECT_FALSE(ftp.Enabled(1034));
  // Doubled slashes collapse and a trailing slash is kept; the root stays "/".
  EXPECT_EQ(ChosenFolderText("/media//disk/"), "/media/disk/");
  EXPECT_EQ(ChosenFolderText("/"), "/");
  std::string error;
  ASSERT_TRUE(sheet.Ok(&error));
  // The HTTP box, unchecked above, is written inverted as Http_disable=1.
  EXPECT_EQ(Written("OrvSvrSet", "Http_disable"), 1);
}

TEST_F(SheetTest, MailPasswordIsStoredEncoded) {
  // The plain Mail_password in the file is never shown. Field 1037 holds a placeholder text
  // instead.
  WriteSettings("[OrvSvrMailSet]\nMail_password=plainold\nMail_subject=\n");
  SheetModel sheet(paths_);
  sheet.Prepare();
  SettingsPageModel& mail = Page(sheet, "CMyPageMail");
  EXPECT_EQ(mail.text(1037), "_Orvel_dnsmail_");
  // Clearing the placeholder and typing into 1023 makes Ok empty Mail_password and store the new
  // password encoded in Mail_spassword.
  mail.SetText(1037, "");
  mail.SetText(1023, "n3w mail pass");
  std::string error;
  ASSERT_TRUE(sheet.Ok(&error));
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(paths_.File("config/set.ini")));
  std::string plain, encoded, subject, decoded;
  ini.GetString("OrvSvrMailSet", "Mail_password", 200, &plain);
  ini.GetString("OrvSvrMailSet", "Mail_spassword", 500, &encoded);
  ini.GetString("OrvSvrMailSet", "Mail_subject", 500, &subject);
  EXPECT_EQ(plain, "");
  ASSERT_TRUE(DecodePassword(encoded, &decoded));
  EXPECT_EQ(decoded, "n3w mail pass");
  EXPECT_EQ(subject, "");  // written empty; read back as the default
  // Untouched, a plain password set by hand stays.
  WriteSettings("[OrvSvrMailSet]\nMail_password=byhand\n");
  SheetModel other(paths_);
  other.Prepare();
  ASSERT_TRUE(other.Ok(&error));
  ASSERT_TRUE(ini.Open(paths_.File("config/set.ini")));
  ini.GetString("OrvSvrMailSet", "Mail_password", 200, &plain);
  EXPECT_EQ(plain, "byhand");
}

// --- Editors ---

TEST_F(SheetTest, ShareEditor) {
  // The music folder exists, so its row reads "Exist". The test never creates /srv/other, so that
  // row reads "Not Exist".
  std::filesystem::create_directory(dir_.path() + "music");
  std::string music = dir_.path() + "music";
  SharePageModel shares(paths_.File("config/myshare.txt"));
  shares.Load();
  struct Case {
    const char* name;
    std::string path;
    bool added;
  } cases[] = {
      {"bad", "C:/data", false},         // not absolute
      {"bad", "/srv\\data", false},      // backslash
      {"a/../b", "/srv", false},         // parent step in the name
      {"", "/srv", false},               // empty name
      {"x", "/", false},                 // path too short
      {" music ", " " + music + " ", true},
      {"second", "/srv//other", true},
  };
  for (const Case& c : cases) {
    // The accepted cases come out trimmed (" music " becomes "music"), with doubled slashes
    // collapsed and a trailing slash added. The columns are row, name, the two numbers, the path,
    // the push mark and existence.
    EXPECT_EQ(shares.Add({c.name, c.path, 1, 2, false}), c.added) << c.name << " " << c.path;
  }
  Rows rows = shares.ListRows(LangStrings());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "music", "1", "2", music + "/", "--", "Exist"}));
  EXPECT_EQ(rows[1][4], "/srv/other/");
  EXPECT_EQ(rows[1][6], "Not Exist");
  // Both rows are edited with the push mark set, but only the row edited last keeps it.
  ASSERT_TRUE(shares.Edit(0, {"music", music, 0, 0, true}));
  ASSERT_TRUE(shares.Edit(1, {"second", "/srv/other", 0, 0, true}));
  rows = shares.ListRows(LangStrings());
  EXPECT_EQ(rows[0][5], "--");  // the push mark moved to the second
  EXPECT_EQ(rows[1][5], "Yes");
  // A '*' in the name is refused; the saved lines below use '*' between their fields.
  EXPECT_FALSE(shares.Edit(1, {"sec*ond", "/srv/other", 0, 0, false}));
  // An index with no row adds the share, so this Edit succeeds.
  EXPECT_TRUE(shares.Edit(7, {"third", "/srv/third", 0, 0, false}));  // no such row: Add
  shares.Delete(0);
  ASSERT_TRUE(shares.Save());
  // Save leaves the model unloaded, so Load must be called again before further edits.
  EXPECT_FALSE(shares.loaded());
  EXPECT_EQ(ReadAll(paths_.File("config/myshare.txt")),
            "0:0:8888*second*/srv/other/\r\n0:0:0*third*/srv/third/\r\n");
  // The root gets a fixed map name; the other path takes its last folder's name as the stem.
  EXPECT_EQ(ProposedMapName("/", 5), "Disk_root");
  EXPECT_EQ(ProposedMapName("/media/films/", 85), "films_06");
}

TEST_F(SheetTest, UserEditor) {
  std::ofstream(paths_.File("config/myaccount.ini"))
      << "[User_friend]\nActive_Mode=1\nUser_Name=pal\nPass_Word=hunter2\nAccess_speedlimit=5000\n"
         "[User_memory]\nActive_Mode=1\nAccess_alivesecond=600\n";
  UserPageModel users(paths_.File("config/myaccount.ini"), paths_.File("config/set.ini"));
  users.Load();
  Rows rows = users.ListRows(LangStrings());
  // The list has 9 rows for this two-section file. User_friend lands in row 2 and User_memory in
  // row 6.
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2][0], "pal");
  EXPECT_EQ(rows[2][1], "********");  // never the plain password
  EXPECT_EQ(rows[2][3], "Friend");
  EXPECT_EQ(rows[6][3], "Dynamic");
  EXPECT_EQ(rows[6][11], "600");
  UserDialogValues friend_values = users.RowValues(2);
  // The stored password never reaches the dialog; the speed limit does, so an Edit that leaves it
  // alone keeps 5000.
  EXPECT_EQ(friend_values.new_password, "");
  EXPECT_EQ(friend_values.speed_limit, 5000);
  // The surrounding spaces are trimmed before encoding, as the decoded "better pass" below shows,
  // and Save empties the plain Pass_Word.
  friend_values.new_password = "  better pass  ";
  users.Edit(2, friend_values);  // speed limit not retyped: kept
  UserDialogValues memory = users.RowValues(6);
  EXPECT_TRUE(memory.memory_mode);
  memory.alive_seconds = 7200;
  memory.name = "ignored";
  users.Edit(6, memory);
  UserDialogValues bad_net;
  bad_net.nettype = 3;
  // A nettype of 3 is refused by the static check, with no row involved.
  EXPECT_TRUE(UserPageModel::Validate(bad_net).has_value());
  ASSERT_TRUE(users.Save());
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(paths_.File("config/myaccount.ini")));
  EXPECT_EQ(ini.GetInt64("User_memory", "Access_alivesecond", 0), 7200);
  EXPECT_EQ(ini.GetInt("User_friend", "Access_speedlimit", 0), 5000);
  std::string plain, spass, decoded;
  ini.GetString("User_friend", "Pass_Word", 100, &plain);
  ini.GetString("User_friend", "SPass_Word", 500, &spass);
  EXPECT_EQ(plain, "");
  ASSERT_TRUE(DecodePassword(spass, &decoded));
  EXPECT_EQ(decoded, "better pass");
}

TEST_F(SheetTest, ProxyEditor) {
  ProxyPageModel proxies(paths_.File("config/myproxy.ini"));
  proxies.Load();
  // With no proxy file, the list still has 20 rows.
  ASSERT_EQ(proxies.ListRows(LangStrings()).size(), 20u);
  ProxyDialogValues v = proxies.RowValues(4);
  EXPECT_EQ(v.number, 4);
  v.active = true;
  v.alias = std::string(100, 'a');
  v.url = "http://?ip?:8080/";
  v.pass = 1234;
  proxies.Edit(4, v);
  Rows rows = proxies.ListRows(LangStrings());
  EXPECT_EQ(rows[4][1], "Active");
  EXPECT_EQ(rows[4][4], "********");
  // The 100-character alias is cut to 79 in the list; the pass is shown masked.
  EXPECT_EQ(rows[4][5].size(), 79u);
  ASSERT_TRUE(proxies.Save());
  ProxyStore store;
  ReadProxies(paths_.File("config/myproxy.ini"), &store);
  EXPECT_TRUE(store[4].active);
  EXPECT_EQ(store[4].pass, 1234u);
}

TEST(PasswordEncodeTest, Field) {
  // The third cipher text is empty; the first two are the default keys.
  CipherTexts keys{std::string(kDefaultCipherKey1), std::string(kDefaultCipherKey2), ""};
  EncodeOutcome a = EncodePasswordField("  secret  ", keys);
  EncodeOutcome b = EncodePasswordField("secret", keys);
  // The returned field has its spaces trimmed. Six characters give a 32-character result, while
  // seven give 48.
  EXPECT_EQ(a.field, "secret");
  EXPECT_EQ(a.result.size(), 32u);
  // Each encoding uses time-derived filler, so equal inputs give different results that both
  // decode.
  EXPECT_NE(a.result, b.result);  // time-derived filler
  std::string decoded;
  ASSERT_TRUE(DecodePassword(a.result, &decoded));
  EXPECT_EQ(decoded, "secret");
  EXPECT_EQ(EncodePasswordField("secret7", keys).result.size(), 48u);
  // An all-blank password, or one of 120 characters, gives an empty result; 119 characters still
  // encode.
  EXPECT_EQ(EncodePasswordField("   ", keys).result, "");
  EXPECT_EQ(EncodePasswordField(std::string(120, 'x'), keys).result, "");
  EXPECT_EQ(EncodePasswordField(std::string(119, 'x'), keys).result.empty(), false);
  // 43 three-byte characters: 129 bytes, too long for the encoder.
  std::string wide;
  for (int i = 0; i < 43; ++i) wide += "\xe5\xaf\x86";
  EXPECT_EQ(EncodePasswordField(wide, keys).result, "");
}

}  // namespace
}  // namespace orvel::admin
