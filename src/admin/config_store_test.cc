// Tests of the administrator tool's configuration store: the settings
// record's reading rules, start values and write back; the account, share
// and proxy stores with the bad input they meet.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/account_store.h"
#include "admin/orvl_config.h"
#include "admin/proxy_store.h"
#include "admin/share_store.h"
#include "config/accounts.h"
#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "config/settings.h"
#include "config/settings_keys.h"
#include "core/test_temp_dir.h"
#include "platform/fault_injection.h"
#include "gtest/gtest.h"

namespace orvel::admin {
namespace {

// Tests of the tool's settings, account, share and proxy stores, each run against files written
// into a per-fixture temporary folder. Most tests write a file, read it with the store's reader,
// check the values held, then save and read the text back, with ReadAll and Lines as the
// comparison helpers. The settings tests check values through the SettingKey table via Held; the
// account test also reloads the saved file with the server's own LoadAccounts. The full-disk test
// needs the fault points and skips without them.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on '\n' only, so a "\r" ending stays part of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Returns the permission bits of the file, or 0 when its status cannot be read.
unsigned FileMode(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return ec ? 0 : static_cast<unsigned>(status.permissions()) & 0777;
}

class StoreTest : public ::testing::Test {
 protected:
  // Truncates any earlier file of the same name, so a test can reuse a name.
  std::string Write(const std::string& name, const std::string& body) {
    std::string p = dir_.path() + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
    return p;
  }
  std::string Path(const std::string& name) const { return dir_.path() + name; }

  // Reads the body back through the tool's settings reader from a fresh set.ini.
  WL_OrvlConfig ReadSettingsText(const std::string& body) {
    WL_OrvlConfig c;
    ReadOrvlConfig(Write("set.ini", body), &c);
    return c;
  }

  // Looks the key up in the settings table and reads its held number; an unknown key fails the
  // expectation and yields -999 so the loop goes on.
  int64_t Held(const WL_OrvlConfig& c, std::string_view section, std::string_view key) {
    const SettingKey* row = FindSettingKey(section, key);
    EXPECT_NE(row, nullptr) << key;
    return row ? RowNumber(*row, c.values) : -999;
  }

  orvel::testing::TempDir dir_;
};

// --- Settings record ---

TEST_F(StoreTest, ToolReadingRules) {
  // Each case is the body of [OrvSvrSet] and the value the read must hold. For example
  // Timeout_Noop 50 and 2161 both become 201 while 0 and 2160 are kept; ThreadPool_FtpIpv4 10 with
  // User_Max 8 becomes 4, and Http_serviceport equal to Port_Service becomes 80.
  struct Case {
    const char* file;  // keys of [OrvSvrSet] (or a whole file with sections)
    const char* key;
    int64_t held;
  } cases[] = {
      {"Timeout_Noop=50", "Timeout_Noop", 201},
      {"Timeout_Noop=0", "Timeout_Noop", 0},
      {"Timeout_Noop=2160", "Timeout_Noop", 2160},
      {"Timeout_Noop=2161", "Timeout_Noop", 201},
      {"Timeout_Login=0", "Timeout_Login", 0},
      {"Timeout_Login=-5", "Timeout_Login", 65},
      {"Timeout_Command=301", "Timeout_Command", 65},
      {"Timeout_PoolRefresh=5", "Timeout_PoolRefresh", 86400},
      {"Timeout_PoolRefresh=999999", "Timeout_PoolRefresh", 604800},
      {"User_Max=1", "User_Max", 32},
      {"User_Max=0", "User_Max", 32},
      {"User_Max=64", "User_Max", 64},
      {"User_Max=65", "User_Max", 32},
      {"User_Max=8\nThreadPool_FtpIpv4=10", "ThreadPool_FtpIpv4", 4},
      {"User_Max=8\nThreadPool_FtpIpv6=7", "ThreadPool_FtpIpv6", 7},
      {"User_Max=64\nThreadPool_FtpIpv4=40", "ThreadPool_FtpIpv4", 16},
      {"User_Max=3\nThreadPool_FtpIpv4=3", "ThreadPool_FtpIpv4", 3},
      {"ThreadPool_Http=30", "ThreadPool_Http", 22},
      {"Port_Service=0", "Port_Service", 21},
      {"Port_Service=65535", "Port_Service", 21},
      {"Port_Service=65536", "Port_Service", 21},  // the 16-bit value is 0
      {"Port_Service=2121\nPort_Serviceipv6=0", "Port_Serviceipv6", 2121},
      {"Port_Service=2121\nHttp_serviceport=2121", "Http_serviceport", 80},
      {"Http_serviceport=65534", "Http_serviceport", 80},
      {"Http_serviceport=8080\nHttp_serviceportipv6=65535", "Http_serviceportipv6", 8080},
      {"Port_FixDataConnect=1024", "Port_FixDataConnect", 2020},
      {"Port_FixDataConnectIPV6=1025", "Port_FixDataConnectIPV6", 1025},
      {"Port_DataBasic=64700", "Port_DataBasic", 0},
      {"Disk_SleepSeconds=299", "Disk_SleepSeconds", 3600},
      {"Disk_SleepSeconds=40000", "Disk_SleepSeconds", 36000},
      {"Disk_HaparmSParameter=29", "Disk_HaparmSParameter", 0},
      {"PreRead_BlockMB=3", "PreRead_BlockMB", 5},
      {"PreRead_BlockMB=101", "PreRead_BlockMB", 100},
      {"PreRead_SeekMB=6", "PreRead_SeekMB", 18},
      {"PreRead_MaxSession=17", "PreRead_MaxSession", 16},
      {"PreRead_Sessiontimeout=3", "PreRead_Sessiontimeout", 30},
      {"PreRead_Sessiontimeout=4", "PreRead_Sessiontimeout", 4},
      {"Timeout_LogFlush=59", "Timeout_LogFlush", 0},
      {"Timeout_LogFlush=5000", "Timeout_LogFlush", 1000},
      {"Timeout_Fixdatawait=29", "Timeout_Fixdatawait", 210},
      {"Ftpmempool_blocks=1", "Ftpmempool_blocks", 0},
      {"Ftpmempool_blocks=300", "Ftpmempool_blocks", 256},
      {"Search_Level=7", "Search_Level", 2},
      {"Search_MaxReturnItems=199", "Search_MaxReturnItems", 0},
      {"DDNS_Hournum=0", "DDNS_Hournum", 0},
      {"DDNS_Hournum=49", "DDNS_Hournum", 12},
      {"DDNS_Waitseconds=-1", "DDNS_Waitseconds", 15},
      {"Password_Norawtext=4", "Password_Norawtext", 3},
      {"Ftpssl_Ipv4=-3", "Ftpssl_Ipv4", 0},
      {"Nettype_Ipv6=9", "Nettype_Ipv6", 2},
      {"Http_Mimetype=11", "Http_Mimetype", 10},
      {"Http_speedlimit=100000000", "Http_speedlimit", 0},
      {"Http_speedlimit=81920", "Http_speedlimit", 81920},
      // Taken as read where the server would correct.
      {"Timeout_Ftpdatasndtimeout=5", "Timeout_Ftpdatasndtimeout", 5},
      {"Seconds_HttpSndTimeout=5", "Seconds_HttpSndTimeout", 5},
      // Values a read forces.
      {"Upload_Enable=1", "Upload_Enable", 0},
      {"Edit_Enable=1", "Edit_Enable", 0},
      {"FixDataConnect_Enable=0", "FixDataConnect_Enable", 1},
  };
  // Each case gets its own file holding only the [OrvSvrSet] section.
  for (const Case& c : cases) {
    WL_OrvlConfig cfg = ReadSettingsText(std::string("[OrvSvrSet]\n") + c.file + "\n");
    EXPECT_EQ(Held(cfg, kSecSet, c.key), c.held) << c.file;
  }
  // Keys of other sections, where the case text carries its own section line.
  struct Other {
    const char* file;
    const char* section;
    const char* key;
    int64_t held;
  } others[] = {
      {"[OrvTimerBackup]\nBackup_gaphours=10", "OrvTimerBackup", "Backup_gaphours", 24},
      {"[OrvTimerBackup]\nBackup_exectime=24", "OrvTimerBackup", "Backup_exectime", 1},
      {"[OrvSvrMailSet]\nTimer_Seconds=43200", "OrvSvrMailSet", "Timer_Seconds", 259200},
      {"[OrvSvrMailSet]\nTimer_Seconds=0", "OrvSvrMailSet", "Timer_Seconds", 0},
      {"[OrvSvrMailSet]\nTimer_Seconds=1296000", "OrvSvrMailSet", "Timer_Seconds", 1296000},
  };
  for (const Other& o : others) {
    EXPECT_EQ(Held(ReadSettingsText(std::string(o.file) + "\n"), o.section, o.key), o.held)
        << o.file;
  }
}

TEST_F(StoreTest, ToolTextRulesAndHours) {
  WL_OrvlConfig c = ReadSettingsText(
      "[OrvSvrSet]\nStr_TimerHour=8,30,22\n[OrvSvrMailSet]\nMail_subject=\nMail_spassword=" +
      std::string(450, 'a') +
      "\n[OrvSvrSetStr]\nDDNS_cmdline=ab\nTLS_privatekeyfile=/k.pem\nTLS_certificatefile=\n");
  // The hour 30 is dropped from the hour list while the raw text is held unchanged.
  EXPECT_EQ(TimerHoursText(c.timer_hours), "8,22");
  EXPECT_EQ(c.values.str_timerhour, "8,30,22");
  // These texts come back changed by the reading rules rather than as written.
  EXPECT_EQ(c.values.mail_subject, "_Orvel_dnsmail_");
  EXPECT_EQ(c.values.ddns_cmdline, "");
  EXPECT_EQ(c.values.tls_privatekeyfile_text, "");
  // Too long for the tool's buffer, but kept rather than lost on a save.
  EXPECT_EQ(c.values.mail_spassword, std::string(450, 'a'));
  EXPECT_TRUE(c.http_enabled);
}

// With no file, every held value is a start value and the hour list is empty.
TEST_F(StoreTest, MissingFileGivesStartValues) {
  WL_OrvlConfig c;
  ReadOrvlConfig(Path("none.ini"), &c);
  EXPECT_EQ(Held(c, kSecSet, "User_Max"), 64);
  EXPECT_EQ(Held(c, kSecSet, "Timeout_Noop"), 200);
  EXPECT_EQ(Held(c, kSecSet, "Nettype_Ipv4"), 1);
  EXPECT_EQ(Held(c, kSecSet, "Delay_beforehttpclose"), 55);
  EXPECT_EQ(Held(c, kSecSet, "Ipv4_Enable"), 1);
  EXPECT_EQ(Held(c, kSecSet, "Ipv6_Enable"), 0);
  EXPECT_EQ(TimerHoursText(c.timer_hours), "");
  // Saving creates the file; the server reads it back with these values.
  ASSERT_TRUE(WriteOrvlConfig(Path("set.ini"), c));
  Settings s;
  // The server reads the saved file with an actual folder argument, unlike the tool's
  // LoadCipherTexts.
  LoadSettings(Path("set.ini"), dir_.path(), &s);
  EXPECT_EQ(s.port_service, 21);
  EXPECT_EQ(s.timeout_login, 70);
  EXPECT_TRUE(s.antipassattack_enable);
  EXPECT_FALSE(s.ipwall_disableipv4);
  EXPECT_EQ(FileMode(Path("set.ini")), 0600u);
}

// A file with every written key in range, unknown keys and comments: an
// untouched save changes exactly the values the tool forces.
TEST_F(StoreTest, UntouchedSaveChangesOnlyTheForcedValues) {
  // The keys whose written value the tool forces, with the forced value; the body holds the other
  // value so each save flips them visibly.
  std::map<std::string, std::string> forced = {
      {"Upload_Enable", "0"},  {"Edit_Enable", "0"},    {"Tempid_Disable", "1"},
      {"OldMd5_Disable", "1"}, {"FixDataConnect_Enable", "1"}, {"Http_dirlist", "0"},
      {"Http_disable", "0"},   {"LocalPasv_Disable", "0"}, {"PreRead_Enable", "0"},
  };
  // In-range values: the start values, with the forced keys holding the
  // value a read does not keep. Each section once, with an unknown key and
  // a comment.
  WL_OrvlConfig start;
  // Start values are in range, so any other change would be a reading rule at work.
  ResetToStartValues(&start);
  std::vector<std::string> order;
  std::map<std::string, std::string> sections;
  // The body is built from the settings table itself, one section block per section in the table's
  // order.
  for (const SettingKey& row : SettingKeys()) {
    // Unwritten keys are left out, and the simple section is written by hand into the body below.
    if ((row.flags & kSettingWritten) == 0 || row.section == kSecSimple) continue;
    std::string sec(row.section);
    if (sections.count(sec) == 0) {
      order.push_back(sec);
      sections[sec] = "[" + sec + "]\nUnknown_" + sec + "=keep me\n# comment in " + sec + "\n";
    }
    std::string value = SettingValueText(row, start.values);
    if (forced.count(std::string(row.key)) != 0) {
      // Writes the opposite of the forced value: "0" becomes "1" and anything else "0".
      value = forced[std::string(row.key)] == "0" ? "1" : "0";
    }
    // A non-empty subject, since an empty one is read as a fixed default and would change on the
    // save.
    if (row.key == "Mail_subject") value = "subject";
    sections[sec] += std::string(row.key) + "=" + value + "\n";
  }
  // Mode_GuestSimplest=1 is read and written back as 0, the one change outside the forced list.
  std::string body = "; hand notes stay\n[OrvSetSimple]\nMode_GuestSimplest=1\n";
  for (const std::string& sec : order) body += sections[sec];
  std::string path = Write("set.ini", body);
  WL_OrvlConfig c;
  ReadOrvlConfig(path, &c);
  ASSERT_TRUE(WriteOrvlConfig(path, c));
  std::vector<std::string> before = Lines(body), after = Lines(ReadAll(path));
  // Equal line counts show the save added and dropped no line, so lines compare by index.
  ASSERT_EQ(before.size(), after.size());
  std::set<std::string> changed;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // The key is the text before '='; a line without '=' gives the whole line.
    std::string key = after[i].substr(0, after[i].find('='));
    changed.insert(key);
    if (key == "Mode_GuestSimplest") {
      EXPECT_EQ(after[i], "Mode_GuestSimplest=0");
    } else {
      ASSERT_TRUE(forced.count(key)) << before[i] << " -> " << after[i];
      EXPECT_EQ(after[i], key + "=" + forced[key]);
    }
  }
  // Each forced key changed, plus Mode_GuestSimplest.
  EXPECT_EQ(changed.size(), forced.size() + 1);
  // Inverted keys are held as read and so written as they were.
  for (const char* key : {"AntiPassAttack_Enable", "EPALL_Disable", "Search_Disable"}) {
    EXPECT_EQ(changed.count(key), 0u) << key;
  }
}

// A file with no known key: the save must not change what the server reads.
TEST_F(StoreTest, MissingKeysTakeTheServersValueSoASaveChangesNothingTheServerSees) {
  std::string path = Write("set.ini", "# only a comment\n[OrvSvrSet]\nZzz_Unknown=1\n");
  Settings before;
  LoadSettings(path, dir_.path(), &before);
  WL_OrvlConfig c;
  ReadOrvlConfig(path, &c);
  ASSERT_TRUE(WriteOrvlConfig(path, c));
  Settings after;
  LoadSettings(path, dir_.path(), &after);
  // The tool forces these; everything else the server sees is unchanged.
  before.upload_enable = after.upload_enable;
  before.edit_enable = after.edit_enable;
  EXPECT_TRUE(before == after);
  std::string text = ReadAll(path);
  // The text still starts with the comment that opened the file.
  EXPECT_EQ(text.rfind("# only a comment\n", 0), 0u);
  EXPECT_NE(text.find("Zzz_Unknown=1\n"), std::string::npos);
}

TEST_F(StoreTest, OddSpacingAndWriteOrder) {
  // A key with a space before '=' is not found; the writer adds a second
  // line for it. Leading blanks of a value are skipped.
  std::string path = Write("set.ini", "[OrvSvrSet]\nUser_Max =10\n   Log_Level=   7   \n");
  WL_OrvlConfig c;
  ReadOrvlConfig(path, &c);
  // "User_Max =10" is not the key User_Max, so the read falls back to the server's 63.
  EXPECT_EQ(c.values.user_max, 63);  // missing: the server's own value
  EXPECT_EQ(c.values.log_level, 7);
  ASSERT_TRUE(WriteOrvlConfig(path, c));
  std::string text = ReadAll(path);
  // The odd line survives and the writer adds its own line beside it.
  EXPECT_NE(text.find("User_Max =10\n"), std::string::npos);
  EXPECT_NE(text.find("User_Max=63\n"), std::string::npos);
  // The tool's write list in order: each written key after the one before it
  // within its section (new keys of a new last section go in reverse).
  EXPECT_LT(text.find("Ipv6_Enable="), text.find("Ipv4_Enable="));
  EXPECT_LT(text.find("Port_Service="), text.find("Port_Serviceipv6="));
}

// Removing write rights on the folder must make the save fail and leave the old text.
TEST_F(StoreTest, ReadOnlyFolderRefusesTheSave) {
  std::string sub = Path("ro/");
  std::filesystem::create_directory(sub);
  std::string path = sub + "set.ini";
  std::ofstream(path) << "[OrvSvrSet]\nUser_Max=10\n";
  // Only read and search rights remain for the owner.
  std::filesystem::permissions(sub, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::owner_exec);
  // Creating a probe file still works for a user who ignores folder rights; the folder is opened
  // up again before skipping.
  if (std::ofstream(sub + "probe").good()) {
    std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
    // CTest runs this test once more as an unprivileged user, where it
    // must not be skipped.
    if (std::getenv("ORVEL_UNPRIVILEGED_RUN") != nullptr) FAIL() << "still privileged";
    GTEST_SKIP() << "this user writes into read-only folders";
  }
  WL_OrvlConfig c;
  ReadOrvlConfig(path, &c);
  c.values.user_max = 20;
  // A changed value forces a real write, which the folder refuses.
  EXPECT_FALSE(WriteOrvlConfig(path, c));
  // Rights are restored before the text is read back.
  std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadAll(path), "[OrvSvrSet]\nUser_Max=10\n");
}

// A disk that fills up in the middle of a save, for each of the tool's four
// files: the save reports the failure, the file keeps its old text whole,
// and no temporary file is left beside it.
TEST_F(StoreTest, ASaveOnAFullDiskFailsAndKeepsTheOldFile) {
  // Without built-in fault points the full-disk cases cannot run.
  if (!platform::FaultInjectionBuiltIn()) GTEST_SKIP() << "built without the fault points";
  // Account saves need cipher texts; the default keys with a plain salt suffice here.
  const CipherTexts keys{std::string(kDefaultCipherKey1), std::string(kDefaultCipherKey2), "salt"};
  struct Case {
    const char* file;
    const char* old_text;
    std::function<bool(const std::string&)> save;
  };
  // One case per file the tool saves, each with CRLF text so an untouched rewrite is visible.
  const Case cases[] = {
      {"set.ini", "[OrvSvrSet]\r\nUser_Max=10\r\n",
       [](const std::string& path) {
         WL_OrvlConfig c;
         ReadOrvlConfig(path, &c);
         c.values.user_max = 20;
         return WriteOrvlConfig(path, c);
       }},
      {"myaccount.ini", "[User_admin]\r\nUser_Name=admin\r\nActive_Mode=1\r\n",
       [&](const std::string& path) {
         AccountStore store;
         ReadAccounts(path, &store);
         return WriteAccounts(path, store, keys);
       }},
      {"myshare.txt", "0:0*pub*/srv/pub/\r\n",
       [](const std::string& path) {
         ShareStore store;
         ReadShares(path, &store);
         return WriteShares(path, store);
       }},
      {"myproxy.ini", "[Proxy_1]\r\nProxy_Enable=1\r\n",
       [](const std::string& path) {
         ProxyStore store;
         ReadProxies(path, &store);
         return WriteProxies(path, store);
       }},
  };
  // Both fault kinds run against all four files, eight runs in all.
  for (const char* fault : {"file_write", "file_short_write"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fault) + " " + c.file);
      // Rewriting the old text first gives each run the same start.
      const std::string path = Write(c.file, c.old_text);
      {
        // Arms the named write fault with ENOSPC for the temporary file beside the target; leaving
        // the block ends it.
        platform::ScopedFaults full(std::string(fault) + "@" + c.file + ".tmp:1:ENOSPC");
        EXPECT_FALSE(c.save(path));
      }
      // The failed save left the old text whole.
      EXPECT_EQ(ReadAll(path), c.old_text);
      std::set<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        names.insert(e.path().filename().string());
      }
      // The target is present once and no name holds ".tmp", so the temporary file was removed.
      EXPECT_EQ(names.count(std::string(c.file)), 1u);
      for (const auto& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      // With room on the disk the same save goes through.
      EXPECT_TRUE(c.save(path));
    }
  }
}

// --- Accounts ---

TEST_F(StoreTest, AccountsWriteOrderAndEncodedPassword) {
  // The admin section has a name with ".BACK", a plain password, a stale digest, a missing backup
  // folder and an unknown key; the guest name holds '@' and the memory alive time is below 100.
  std::string path = Write("myaccount.ini",
                           "; accounts\n[User_admin]\nUser_Name=boss.BACKUP\nPass_Word=old\n"
                           "Pass_Word256=stale\nBackup_dir=/no//such/dir\nFavourite=blue\n"
                           "[User_guest]\nActive_Mode=1\nUser_Name=g@st\nPass_Word256=keepme\n"
                           "[User_memory]\nActive_Mode=1\nAccess_alivesecond=50\n");
  AccountStore store;
  ReadAccounts(path, &store);
  UserRecord& admin = store.at(UserKind::kAdmin);
  EXPECT_EQ(admin.user_name, "boss");
  EXPECT_EQ(admin.password, "old");
  EXPECT_EQ(admin.out_level, -1);
  EXPECT_EQ(admin.backup_dir, "/no/such/dir/");  // kept although missing
  EXPECT_EQ(store.at(UserKind::kGuest).user_name, "");  // '@' is refused
  // 50 is below 100, so the read takes 86400.
  EXPECT_EQ(store.at(UserKind::kMemory).alive_seconds, 86400);

  admin.new_password = "s3cret pass";
  admin.active = true;
  store.at(UserKind::kMemory).alive_seconds = 7200;
  // The salt here is the second default key, which the digest check below uses as well.
  CipherTexts keys{std::string(kDefaultCipherKey1), std::string(kDefaultCipherKey2),
                   std::string(kDefaultCipherKey2)};
  ASSERT_TRUE(WriteAccounts(path, store, keys));
  EXPECT_EQ(FileMode(path), 0600u);

  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(path));
  std::string spass, plain, digest, fav;
  ini.GetString("User_admin", "SPass_Word", 500, &spass);
  ini.GetString("User_admin", "Pass_Word", 100, &plain);
  ini.GetString("User_admin", "Pass_Word256", 200, &digest);
  ini.GetString("User_admin", "Favourite", 100, &fav);
  // Setting a new password empties plain Pass_Word.
  EXPECT_EQ(plain, "");
  std::string decoded;
  // The encoded form decodes back to the typed password.
  ASSERT_TRUE(DecodePassword(spass, &decoded));
  EXPECT_EQ(decoded, "s3cret pass");
  EXPECT_EQ(digest, AccountPasswordDigest("s3cret pass", kDefaultCipherKey2));
  EXPECT_EQ(fav, "blue");
  std::string guest256;
  ini.GetString("User_guest", "Pass_Word256", 200, &guest256);
  // The guest has neither Pass_Word nor SPass_Word, so its digest is kept as read.
  EXPECT_EQ(guest256, "keepme");  // no password: kept as read
  EXPECT_EQ(ini.GetInt64("User_memory", "Access_alivesecond", 0), 7200);
  EXPECT_NE(ReadAll(path).find("; accounts\n"), std::string::npos);

  // The key order of a section.
  std::vector<std::string> keys_in_order;
  // Collects the key of every line inside [User_admin], in file order.
  bool in_admin = false;
  for (const auto& line : Lines(ReadAll(path))) {
    if (!line.empty() && line[0] == '[') {
      in_admin = line == "[User_admin]";
      continue;
    }
    if (in_admin) keys_in_order.push_back(line.substr(0, line.find('=')));
  }
  // The admin section existed: new keys go before its last line, in order.
  std::vector<std::string> want_admin = {"User_Name", "Pass_Word", "Pass_Word256", "Backup_dir",
                                         "Active_Mode", "Access_Level", "Access_OutLevel",
                                         "Access_upload", "Access_speedlimit", "Access_nettype",
                                         "User_Respcode", "SPass_Word", "Favourite"};
  // The four keys already present keep their lines; the eight new keys follow in WriteUser's set
  // order, ahead of Favourite.
  EXPECT_EQ(keys_in_order, want_admin);

  // The server logs the admin in with the new password.
  Settings s;
  // Loaded with default-constructed settings, as the server's own reading of the saved file.
  AccountTable table;
  LoadAccounts(path, s, &table);
  EXPECT_EQ(table.ByKind(kAccountAdmin)->user_name, "boss");
  EXPECT_EQ(table.ByKind(kAccountAdmin)->password, "s3cret pass");
}

// A pasted SPass_Word with a wrong digest: the save must recompute the digest.
TEST_F(StoreTest, AccountDigestFollowsTheEffectivePassword) {
  std::string spass;
  // No plain Pass_Word is stored, so the digest must come from decoding this value.
  ASSERT_TRUE(EncodePassword("pasted", &spass));
  std::string path = Write("myaccount.ini", "[User_friend]\nSPass_Word=" + spass +
                                                "\nPass_Word256=wrong\n");
  AccountStore store;
  ReadAccounts(path, &store);
  CipherTexts keys{std::string(kDefaultCipherKey1), std::string(kDefaultCipherKey2), "salt"};
  ASSERT_TRUE(WriteAccounts(path, store, keys));
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(path));
  std::string digest;
  ini.GetString("User_friend", "Pass_Word256", 200, &digest);
  // The wrong digest is replaced by the digest of the decoded password with the given salt.
  EXPECT_EQ(digest, AccountPasswordDigest("pasted", "salt"));
}

// --- Shares ---

TEST_F(StoreTest, ShareLines) {
  // A 256-byte name, one byte over the 255 the reader accepts.
  std::string longname(256, 'n');
  std::string body =
      ";;donwload:upload*mapname*real_path;\r\n"
      "0:1*media*//srv//media///music\r\n"   // separator runs collapse, final "/"
      "3:2:8888* push * /srv/push  \r\n"      // spaces after '*' and at the end
      "1:1:8888*second*/srv/second\r\n"       // a second push mark is ignored
      "-5*low*/srv/low\r\n"                   // download below -2 becomes -1
      "2*" + longname + "*/srv/long\r\n"      // name over 255 bytes
      "2*back*/srv\\evil\r\n"                 // '\' refused in a path
      "2*up/../x*/srv/x\r\n"                  // parent step in a name
      "2*rel*srv/rel\r\n"                     // not absolute
      "x*bad*/srv/bad\r\n"                    // no number
      "2*nostar\r\n"
      ";End \r\n";
  std::string path = Write("myshare.txt", body);
  ShareStore store;
  // Only media, push, second and low are taken; the other lines are kept as text.
  ASSERT_EQ(ReadShares(path, &store), 4);
  std::vector<size_t> rows = store.PresentSlots();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(store.table[0].path, "/srv/media/music/");
  EXPECT_EQ(store.table[0].upload_level, 1);
  EXPECT_EQ(store.table[1].name, "push");
  EXPECT_EQ(store.table[1].path, "/srv/push/");
  EXPECT_TRUE(store.table[1].push);
  EXPECT_FALSE(store.table[2].push);
  // -5 is below -2, so the download level is read as -1.
  EXPECT_EQ(store.table[3].download_level, -1);
  EXPECT_EQ(store.head_lines, std::vector<std::string>{";;donwload:upload*mapname*real_path;"});
  EXPECT_EQ(store.tail_lines.back(), ";End");

  // Moves the push mark from slot 1 to slot 2: push is written 3:2:0 and second 1:1:8888, with the
  // third field added to every line.
  store.SetPush(2);
  ASSERT_TRUE(WriteShares(path, store));
  std::string text = ReadAll(path);
  // Slashes collapsed, spaces trimmed and a final "/" added on each written path, with CRLF
  // endings.
  EXPECT_EQ(text.rfind(";;donwload:upload*mapname*real_path;\r\n0:1:0*media*/srv/media/music/\r\n"
                       "3:2:0*push*/srv/push/\r\n1:1:8888*second*/srv/second/\r\n",
                       0),
            0u);
  // The lines the tool did not take are kept, not lost.
  EXPECT_NE(text.find("2*back*/srv\\evil\r\n"), std::string::npos);
  EXPECT_NE(text.find("2*" + longname + "*/srv/long\r\n"), std::string::npos);
  // The tail line is written without its trailing space.
  EXPECT_TRUE(text.ends_with(";End\r\n"));
}

// 1005 lines give a full table of 1000 slots; the other 5 are kept as tail lines.
TEST_F(StoreTest, ShareTableHoldsAThousand) {
  std::string body;
  for (int i = 0; i < 1005; ++i) body += "0*s" + std::to_string(i) + "*/srv/" + std::to_string(i) + "\n";
  ShareStore store;
  EXPECT_EQ(ReadShares(Write("myshare.txt", body), &store), 1000);
  // A full table reports no free slot as -1.
  EXPECT_EQ(store.FirstFree(), -1);
  EXPECT_EQ(store.tail_lines.size(), 5u);
  EXPECT_FALSE(ShareNameAllowed("a//b"));
  EXPECT_TRUE(ShareNameAllowed("music"));
  EXPECT_FALSE(SharePathAllowed("C:/data"));
}

// --- Proxies ---

TEST_F(StoreTest, ProxiesReadAndWriteAllTwenty) {
  // Sections 3, 4 and 5 test the numeric limit and the two activation rules; the other numbers are
  // absent.
  std::string path = Write("myproxy.ini",
                           "# proxies\n[ProxyLink_3]\nActive_Status=1\nAlias_Name=cam\n"
                           "Proxy_Url=http://?ip?:81/\nNum_Pass=18446744073709551615\n"
                           "[ProxyLink_4]\nActive_Status=1\nRemote_Mode=1\nAlias_Name=far\n"
                           "[ProxyLink_5]\nActive_Status=1\nProxy_Url=x\n");
  ProxyStore store;
  ReadProxies(path, &store);
  EXPECT_TRUE(store[3].active);
  // The largest unsigned 64-bit value is held without overflow.
  EXPECT_EQ(store[3].pass, 18446744073709551615ull);
  EXPECT_FALSE(store[4].active);  // remote mode without a link
  EXPECT_FALSE(store[5].active);  // no alias
  EXPECT_EQ(store[0].download_level, 0);
  // Every slot up to 19 is present after a read, even with no section for it.
  EXPECT_TRUE(store[19].present);
  ASSERT_TRUE(WriteProxies(path, store));
  EXPECT_EQ(FileMode(path), 0600u);
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(path));
  // The save writes a section for each of the entries, each with Proxy_Url.
  for (int n = 0; n < kProxyEntries; ++n) {
    std::string sec = "ProxyLink_" + std::to_string(n);
    std::string v;
    EXPECT_TRUE(ini.GetString(sec, "Proxy_Url", 300, &v)) << sec;
  }
  // The largest value survives the write as well.
  EXPECT_EQ(ini.GetUint64("ProxyLink_3", "Num_Pass", 0), 18446744073709551615ull);
  EXPECT_EQ(ReadAll(path).rfind("# proxies\n", 0), 0u);
}

}  // namespace
}  // namespace orvel::admin
