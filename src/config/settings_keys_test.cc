// Tests of the settings key table: every range rule at and beyond its
// bounds, read through the member the server uses, and the table's own
// consistency (one row per key and member, followed keys above, defaults
// equal to the struct's).
#include "config/settings_keys.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/c_scan.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

// The member named directly, not through the table, so a row that fills the
// wrong member fails here.
#define MEMBER(m) [](const Settings& s) { return static_cast<int64_t>(s.m); }

// One key's range cases: the member is read back through `get`, not through the table, and each
// pair maps the text written after "=" to the value the loaded Settings must hold.
struct RangeCase {
  const char* section;
  const char* key;
  // Filled by MEMBER, whose lambdas capture nothing and so convert to this plain function pointer;
  // the member's value is widened to int64_t before the comparison.
  int64_t (*get)(const Settings&);
  // Value written -> value the server holds.
  std::vector<std::pair<const char*, int64_t>> values;
  // Inserted as it stands between the section header and the key line, so each line it holds must
  // end in "\n". It gives a case the other keys its result depends on, e.g. "User_Max=10\n" before
  // ThreadPool_FtpIpv6.
  const char* context = "";  // other lines of the section
};

// Each case probes a rule just below, at and above its bounds. PreRead_BlockMB shows the floor
// step: 1 to 3 fall below the range and become 5, while 0 and -3 reach the floor and become 6.
// Port_Service shows the 16-bit cut: 65536 keeps its low bits, 0, which is below the range and
// becomes 21. Search_MaxReturnItems shows an unsigned member: -1 is held as 4294967295.
const RangeCase kRangeCases[] = {
    {"OrvSvrSet",
     "Disk_SleepSeconds",
     MEMBER(disk_sleepseconds),
     {{"299", 3600}, {"300", 300}, {"36000", 36000}, {"36001", 36000}}},
    {"OrvSvrSet",
     "Disk_HaparmSParameter",
     MEMBER(disk_haparmsparameter),
     {{"-1", 0}, {"29", 0}, {"30", 30}, {"10000", 10000}}},
    {"OrvSvrSet",
     "Timeout_Ftpdatasndtimeout",
     MEMBER(timeout_ftpdatasndtimeout),
     {{"47", 188}, {"48", 48}, {"1800", 1800}, {"1801", 1800}}},
    {"OrvSvrSet", "FtpHash_Mode", MEMBER(ftphash_mode), {{"-1", 0}, {"0", 0}, {"2", 2}, {"3", 2}}},
    {"OrvSvrSet",
     "BackupHash_Mode",
     MEMBER(backuphash_mode),
     {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
    {"OrvSvrSet", "Cmd_Protect", MEMBER(cmd_protect), {{"-1", 0}, {"0", 0}, {"3", 3}, {"4", 3}}},
    {"OrvSvrSet", "Http_Mimetype", MEMBER(http_mimetype), {{"-1", 0}, {"10", 10}, {"11", 10}}},
    {"OrvSvrSet",
     "PreRead_BlockMB",
     MEMBER(preread_blockmb),
     {{"-3", 6}, {"0", 6}, {"1", 5}, {"3", 5}, {"4", 4}, {"80", 80}, {"81", 80}}},
    {"OrvSvrSet",
     "PreRead_SeekMB",
     MEMBER(preread_seekmb),
     {{"0", 50}, {"1", 10}, {"6", 10}, {"7", 7}, {"150", 150}, {"151", 150}}},
    {"OrvSvrSet",
     "PreRead_MaxSession",
     MEMBER(preread_maxsession),
     {{"3", 8}, {"4", 4}, {"20", 20}, {"21", 20}}},
    {"OrvSvrSet", "PreRead_LimitMode", MEMBER(preread_limitmode), {{"-1", 0}, {"2", 2}, {"3", 0}}},
    {"OrvSvrSet",
     "PreRead_Sessiontimeout",
     MEMBER(preread_sessiontimeout),
     {{"0", 40}, {"1", 36}, {"5", 36}, {"6", 6}, {"180", 180}, {"181", 180}}},
    {"OrvSvrSet",
     "PreRead_Minfilesize",
     MEMBER(preread_minfilesize),
     {{"-1", 0}, {"0", 0}, {"5000000000", 5000000000}}},
    {"OrvSvrSet",
     "Port_FixDataConnect",
     MEMBER(port_fixdataconnect),
     {{"1024", 2020}, {"1025", 1025}, {"65535", 65535}, {"65536", 2020}}},
    {"OrvSvrSet",
     "Port_FixDataConnectIPV6",
     MEMBER(port_fixdataconnectipv6),
     {{"0", 2020}, {"1024", 2020}, {"3000", 3000}}},
    {"OrvSvrSet",
     "Timeout_Fixdataconnect",
     MEMBER(timeout_fixdataconnect),
     {{"14", 100}, {"15", 15}, {"200", 200}, {"201", 200}}},
    {"OrvSvrSet",
     "Timeout_Fixdatawait",
     MEMBER(timeout_fixdatawait),
     {{"29", 210}, {"30", 30}, {"360", 360}, {"361", 360}}},
    {"OrvSvrSet", "User_Max", MEMBER(user_max), {{"1", 63}, {"2", 2}, {"63", 63}, {"64", 63}}},
    {"OrvSvrSet",
     "ThreadPool_FtpIpv4",
     MEMBER(threadpool_ftpipv4),
     {{"2", 4}, {"3", 3}, {"16", 16}, {"17", 16}}},
    // Not below User_Max: a quarter of it.
    {"OrvSvrSet",
     "ThreadPool_FtpIpv6",
     MEMBER(threadpool_ftpipv6),
     {{"2", 4}, {"9", 9}, {"10", 2}, {"17", 2}},
     "User_Max=10\n"},
    {"OrvSvrSet",
     "ThreadPool_Http",
     MEMBER(threadpool_http),
     {{"3", 5}, {"4", 4}, {"32", 32}, {"33", 32}}},
    // 16-bit: 65557 is 21 to the rule.
    {"OrvSvrSet",
     "Port_Service",
     MEMBER(port_service),
     {{"0", 21}, {"1", 1}, {"65534", 65534}, {"65535", 21}, {"65536", 21}, {"65557", 21}}},
    {"OrvSvrSet",
     "Port_Serviceipv6",
     MEMBER(port_serviceipv6),
     {{"0", 2121}, {"2122", 2122}, {"65535", 2121}},
     "Port_Service=2121\n"},
    {"OrvSvrSet",
     "Port_DataBasic",
     MEMBER(port_databasic),
     {{"1024", 0}, {"1025", 1025}, {"64699", 64699}, {"64700", 0}}},
    {"OrvSvrSet", "Log_Level", MEMBER(log_level), {{"-3", 0}, {"0", 0}, {"5", 5}}},
    // 3 is no level of its own: it would offer TLS without requiring it.
    {"OrvSvrSet", "Ftpssl_Ipv4", MEMBER(ftpssl_ipv4), {{"-1", 0}, {"0", 0}, {"2", 2}, {"3", 2}}},
    {"OrvSvrSet", "Ftpssl_Ipv6", MEMBER(ftpssl_ipv6), {{"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}}},
    {"OrvSvrSet", "Nettype_Ipv4", MEMBER(nettype_ipv4), {{"-1", 0}, {"1", 1}, {"7", 2}}},
    {"OrvSvrSet", "Nettype_Ipv6", MEMBER(nettype_ipv6), {{"-1", 0}, {"2", 2}, {"3", 2}}},
    {"OrvSvrSet",
     "Timeout_Login",
     MEMBER(timeout_login),
     {{"19", 65}, {"20", 20}, {"199", 199}, {"200", 65}}},
    {"OrvSvrSet",
     "Timeout_Noop",
     MEMBER(timeout_noop),
     {{"487", 488}, {"488", 488}, {"1440", 1440}, {"1441", 976}}},
    {"OrvSvrSet",
     "Timeout_Command",
     MEMBER(timeout_command),
     {{"34", 65}, {"35", 35}, {"300", 300}, {"301", 65}}},
    {"OrvSvrSet",
     "Timeout_PoolRefresh",
     MEMBER(timeout_poolrefresh),
     {{"3599", 86400}, {"3600", 3600}, {"604800", 604800}, {"604801", 604800}}},
    {"OrvSvrSet",
     "Longtimemap_Seconds",
     MEMBER(longtimemap_seconds),
     {{"999", 0}, {"1000", 1000}, {"5270400", 5270400}, {"5270401", 0}}},
    {"OrvSvrSet",
     "Seconds_HttpSndTimeout",
     MEMBER(seconds_httpsndtimeout),
     {{"319", 1230}, {"320", 320}, {"2160", 2160}, {"2161", 2160}}},
    // Unsigned: -1 is the largest value.
    {"OrvSvrSet", "Search_Level", MEMBER(search_level), {{"0", 0}, {"2", 2}, {"3", 2}, {"-1", 2}}},
    {"OrvSvrSet",
     "Ftpmempool_blocks",
     MEMBER(ftpmempool_blocks),
     {{"1", 0}, {"2", 2}, {"256", 256}, {"257", 256}, {"-1", 256}}},
    {"OrvSvrSet",
     "Httpmempool_blocks",
     MEMBER(httpmempool_blocks),
     {{"0", 0}, {"1", 0}, {"100", 100}, {"300", 256}}},
    {"OrvSvrSet",
     "Search_MaxReturnItems",
     MEMBER(search_maxreturnitems),
     {{"199", 0}, {"200", 200}, {"-1", 4294967295}}},
    {"OrvSvrSet",
     "DDNS_Hournum",
     MEMBER(ddns_hournum),
     {{"0", 2}, {"1", 1}, {"48", 48}, {"49", 12}}},
    {"OrvSvrSet",
     "DDNS_Waitseconds",
     MEMBER(ddns_waitseconds),
     {{"0", 15}, {"1", 1}, {"120", 120}, {"121", 120}}},
    {"OrvSvrSet",
     "Password_Norawtext",
     MEMBER(password_norawtext),
     {{"-1", 0}, {"0", 0}, {"3", 3}, {"4", 3}}},
    // Needs a valid hour to stay on.
    {"OrvSvrSet",
     "Timer_Shutdown",
     MEMBER(timer_shutdown),
     {{"-1", 0}, {"0", 0}, {"2", 2}},
     "Str_TimerHour=7\n"},
    {"OrvSvrSet", "User_MaxPerIp", MEMBER(user_maxperip), {{"-1", 0}, {"0", 0}, {"16", 16}}},
    {"OrvSvrSet", "Http_mapitems", MEMBER(http_mapitems), {{"-1", 0}, {"0", 0}, {"500", 500}}},
    // 65534 and 65535 are refused, as is the FTP control port.
    {"OrvSvrSet",
     "Http_serviceport",
     MEMBER(http_serviceport),
     {{"0", 80}, {"65533", 65533}, {"65534", 80}, {"8080", 8080}, {"2121", 80}},
     "Port_Service=2121\n"},
    {"OrvSvrSet",
     "Http_serviceportipv6",
     MEMBER(http_serviceportipv6),
     {{"0", 8080}, {"8081", 8081}, {"65534", 8080}},
     "Http_serviceport=8080\n"},
    {"OrvSvrSet",
     "Http_speedlimit",
     MEMBER(http_speedlimit),
     {{"81919", 0}, {"81920", 81920}, {"100000000", 100000000}, {"100000001", 0}}},
    // Negative becomes 0; 300..599 and above 2000 become 1680.
    {"OrvSvrSet",
     "Socket_Sendtimeoutsecs",
     MEMBER(socket_sendtimeoutsecs),
     {{"-5", 0}, {"299", 299}, {"300", 1680}, {"599", 1680}, {"600", 600}, {"2001", 1680}}},
    {"OrvSvrSet",
     "MaxSize_Openbkfile",
     MEMBER(maxsize_openbkfile),
     {{"6291455", 188743680},
      {"6291456", 6291456},
      {"1073741824", 1073741824},
      {"1073741825", 1073741824}}},
    {"OrvTimerBackup",
     "Backup_gaphours",
     MEMBER(backup_gaphours),
     {{"23", 24}, {"24", 24}, {"2880", 2880}, {"2881", 2880}}},
    {"OrvTimerBackup",
     "Backup_exectime",
     MEMBER(backup_exectime),
     {{"-1", 1}, {"0", 0}, {"23", 23}, {"24", 1}}},
    {"OrvSvrMailSet",
     "Timer_Seconds",
     MEMBER(timer_seconds),
     {{"86399", 270000}, {"86400", 86400}, {"1382399", 1382399}, {"1382400", 1382400}}},
};

#undef MEMBER

class SettingsKeysTest : public ::testing::Test {
 protected:
  // Opening with trunc replaces the previous case's file. The unnamed ofstream is destroyed at the
  // end of its statement, which flushes and closes the file before LoadSettings opens it.
  Settings Load(const std::string& body) {
    // dir_.path() is joined to the file name with no separator added, so it must already end in
    // one. The same text is passed to LoadSettings as its folder argument.
    std::string path = dir_.path() + "set.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    Settings s;
    LoadSettings(path, dir_.path(), &s);
    return s;
  }

  testing::TempDir dir_;
};

TEST_F(SettingsKeysTest, EveryRangeRule) {
  // An empty path would put set.ini in the working folder, so the test stops before writing
  // anything.
  ASSERT_FALSE(dir_.path().empty());
  // Keys that have at least one case; the loop at the end checks them against the table's ranged
  // and fixed-up rows.
  std::set<std::string> tested;
  for (const RangeCase& c : kRangeCases) {
    const SettingKey* row = FindSettingKey(c.section, c.key);
    // A case whose key names no row stops the test, because the checks below dereference the row.
    ASSERT_NE(row, nullptr) << c.key;
    tested.insert(c.key);
    for (const auto& [written, held] : c.values) {
      // For ThreadPool_FtpIpv6=10 this gives "[OrvSvrSet]\nUser_Max=10\nThreadPool_FtpIpv6=10";
      // Load is passed it with a final line break.
      std::string body = std::string("[") + c.section + "]\n" + c.context + c.key + "=" + written;
      Settings s = Load(body + "\n");
      EXPECT_EQ(c.get(s), held) << c.key << "=" << written;
      // The tool's range check gives what the server makes of the value, as
      // far as the row alone decides it.
      int64_t number;
      // Only rows whose result depends on the number alone are compared with
      // NormalizeSettingNumber. A following row, or one with a fix-up, needs other keys, which an
      // empty Settings lacks. A written text that ScanInt64 does not take as a number is also left
      // out.
      if (row->fixup == nullptr && row->follows.empty() && ScanInt64(written, &number)) {
        // A default-built Settings is passed because no other key may matter here. Search_Level
        // "-1" becomes the member's largest unsigned value and then 2 by the range, the same value
        // the load gives.
        EXPECT_EQ(NormalizeSettingNumber(*row, number, Settings()), held)
            << c.key << "=" << written;
      }
    }
  }
  // A row with a range or a numeric fix-up has its case above.
  for (const SettingKey& row : SettingKeys()) {
    // Any alternative other than a text member counts, std::monostate included, so a constant row
    // with a fix-up must also have a case.
    bool numeric = !std::holds_alternative<std::string Settings::*>(row.member);
    if (row.range.on || (numeric && row.fixup != nullptr)) {
      // Coverage is matched on the key text alone, so a case in one section also counts for a row
      // with the same key name in another section.
      EXPECT_TRUE(tested.count(std::string(row.key))) << row.key << " has no range case";
    }
  }
}

TEST(SettingsKeyTableTest, OneRowPerKeyAndPerMember) {
  const auto keys = SettingKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    // If two rows shared a section and key, the lookup could return only one address, so the other
    // row fails here.
    EXPECT_EQ(FindSettingKey(keys[i].section, keys[i].key), &keys[i]) << keys[i].key;
    for (size_t j = 0; j < i; ++j) {
      // Constant rows are skipped: they all hold std::monostate, and equal monostates would count
      // as a shared member.
      if (!std::holds_alternative<std::monostate>(keys[i].member)) {
        // Variant equality first compares which alternative is held and then the member pointers,
        // so only the same member of the same type matches.
        EXPECT_FALSE(keys[i].member == keys[j].member)
            << keys[i].key << " fills the member of " << keys[j].key;
      }
    }
  }
  // The INI lookup ignores case; the section is part of the key.
  EXPECT_EQ(FindSettingKey("orvsvrset", "user_max"), FindSettingKey("OrvSvrSet", "User_Max"));
  // Log_Path has a row, but in OrvSvrSetStr, so asking for it under OrvSvrSet must fail.
  EXPECT_EQ(FindSettingKey("OrvSvrSet", "Log_Path"), nullptr);
  EXPECT_EQ(FindSettingKey("OrvSvrSet", "No_Such_Key"), nullptr);
}

// Rows are read in table order, so a row can only see values already loaded above it: the key it
// follows and the keys its fix-up reads.
TEST(SettingsKeyTableTest, FollowedKeysAndFixupsLookOnlyAbove) {
  const auto keys = SettingKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].follows.empty()) continue;
    // The followed key is looked up in the follower's own section, as the row's follows field
    // requires.
    const SettingKey* followed = FindSettingKey(keys[i].section, keys[i].follows);
    ASSERT_NE(followed, nullptr) << keys[i].key;
    // Subtracting the span's start turns the found row's address into its index, which must be
    // strictly below the follower's.
    EXPECT_LT(followed - keys.data(), static_cast<std::ptrdiff_t>(i)) << keys[i].key;
  }
  // The fix-ups that read other keys, with the keys they read.
  const std::pair<const char*, const char*> reads[] = {
      {"ThreadPool_FtpIpv4", "User_Max"},
      {"ThreadPool_FtpIpv6", "User_Max"},
      {"Http_serviceport", "Port_Service"},
      {"Str_TimerHour", "Timer_Shutdown"},
      {"Mail_password", "Mail_spassword"},
      {"Mail_password", "Cipher_Key1"},
      {"Mail_password", "Cipher_Key2"},
      {"TLS_certificatefile", "TLS_privatekeyfile"},
      {"HttpTLS_certificatefile", "HttpTLS_privatekeyfile"},
      {"Backup_dest_1", "Backup_source_1"},
      {"Backup_dest_2", "Backup_source_2"},
  };
  // Matches the key name only, with exact case and no section, and gives -1 when no row has it.
  auto index = [&](const char* key) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].key == key) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  for (const auto& [fixed, read] : reads) {
    // Checked first, because -1 for a read key would be below every index and pass the comparison
    // below.
    ASSERT_GE(index(read), 0) << read;
    // A fixed key missing from the table gives -1, which also fails this comparison.
    EXPECT_LT(index(read), index(fixed)) << fixed << " reads " << read;
  }
}

TEST(SettingsKeyTableTest, DefaultsAreTheStructsInitialisers) {
  // Both describe a key missing from the file: the row when loading, the
  // struct for whoever builds a Settings by hand.
  const Settings defaults;
  for (const SettingKey& row : SettingKeys()) {
    bool numeric = !std::holds_alternative<std::string Settings::*>(row.member) &&
                   !std::holds_alternative<std::monostate>(row.member);
    // Text rows and constant rows are left out. So are following rows, whose missing-key value is
    // the followed key's value, not def.
    if (!numeric || !row.follows.empty()) continue;
    // Compared as save text, which writes numbers in decimal and flags as 0 or 1, so a flag member
    // that starts true matches a def of 1.
    EXPECT_EQ(SettingValueText(row, defaults), std::to_string(row.def)) << row.key;
  }
}

}  // namespace
}  // namespace orvel
