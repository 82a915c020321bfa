// Tests of the settings load and save: range rules, built-in values against
// file defaults, path rules, the mail password, the start corrections, and a
// save that writes the administrator tool's keys in its order and keeps
// everything else.
#include "config/settings.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "config/settings_keys.h"
#include "core/test_temp_dir.h"
#include "platform/file.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

// Each test gets a fresh temporary folder, and the helpers build set.ini, folders and files inside
// it. Paths are formed by appending to dir_.path(), which therefore ends in a separator.
class SettingsTest : public ::testing::Test {
 protected:
  // With an empty path, every file below would be created in the working folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Writes set.ini with `body` and loads it.
  Settings Load(const std::string& body) {
    std::string path = dir_.path() + "set.ini";
    // trunc replaces the previous file. The temporary ofstream closes at the end of the statement,
    // so the data is on disk before LoadSettings reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    Settings s;
    // The second argument is the folder the load stores as base_dir and puts in place of
    // ?InstallDir? in paths.
    LoadSettings(path, dir_.path(), &s);
    return s;
  }

  // Returns the folder's path with no trailing separator, as the path rules are given it. An
  // existing folder is no error, since the error code is ignored.
  std::string MakeDir(const std::string& rel) {
    std::string p = dir_.path() + rel;
    std::error_code ignored;
    std::filesystem::create_directory(p, ignored);
    return p;
  }

  // The file gets a line of text only so that it exists as a regular file; no test here reads its
  // content.
  std::string MakeFile(const std::string& rel) {
    std::string p = dir_.path() + rel;
    std::ofstream(p) << "pem\n";
    return p;
  }

  // Writes `body` byte for byte under the test folder and returns the full path. It serves files
  // other than set.ini, and tests that call LoadSettings themselves.
  std::string Write(const std::string& rel, const std::string& body) {
    std::string p = dir_.path() + rel;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
    return p;
  }

  // Binary mode keeps line ends as they are, so saved files compare with the expected text byte
  // for byte.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Keeps only the permission bits, so a file created 0644 reads as 0644 whatever its type; gives
  // 0 whenever the status call reports an error.
  static unsigned Mode(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return ec ? 0 : static_cast<unsigned>(status.permissions()) & 0777;
  }

  testing::TempDir dir_;
};

// One load in the OrvSvrSet section and one value to compare. `get` is a std::function, so generic
// lambdas returning members of any integer width fit it.
struct ClampCase {
  const char* name;
  const char* body;  // lines of section OrvSvrSet
  std::function<int64_t(const Settings&)> get;
  int64_t expected;
};

// Range rules seen through the whole load, including blanks, cross-key rules and 64-bit values.
// With "ThreadPool 10, User_Max 8", 10 is not below User_Max, so the pool becomes a quarter of 8,
// which is 2. "User_Max =5" gives 63, the same value as an out-of-range User_Max. Code_Shake is
// compared with UINT64_MAX as 0 or 1 because its full value does not fit in int64_t.
TEST_F(SettingsTest, RangeRules) {
  const ClampCase cases[] = {
      {"User_Max 64", "User_Max=64", [](auto& s) { return s.user_max; }, 63},
      {"User_Max 1", "User_Max=1", [](auto& s) { return s.user_max; }, 63},
      {"User_Max 2", "User_Max=2", [](auto& s) { return s.user_max; }, 2},
      {"User_Max blank before =", "User_Max =5", [](auto& s) { return s.user_max; }, 63},
      {"Port_Service 0", "Port_Service=0", [](auto& s) { return s.port_service; }, 21},
      {"Port_Service 65535", "Port_Service=65535", [](auto& s) { return s.port_service; }, 21},
      {"ipv6 port follows", "Port_Service=2121", [](auto& s) { return s.port_serviceipv6; }, 2121},
      {"ipv6 port 65535 follows", "Port_Service=2121\nPort_Serviceipv6=65535",
       [](auto& s) { return s.port_serviceipv6; }, 2121},
      {"Timeout_Noop 2000", "Timeout_Noop=2000", [](auto& s) { return s.timeout_noop; }, 976},
      {"Timeout_Noop 100", "Timeout_Noop=100", [](auto& s) { return s.timeout_noop; }, 488},
      {"Http port equal to FTP port", "Port_Service=8080\nHttp_serviceport=8080",
       [](auto& s) { return s.http_serviceport; }, 80},
      {"Http ipv6 port follows", "Http_serviceport=8081",
       [](auto& s) { return s.http_serviceportipv6; }, 8081},
      {"ThreadPool 10, User_Max 8", "User_Max=8\nThreadPool_FtpIpv4=10",
       [](auto& s) { return s.threadpool_ftpipv4; }, 2},
      {"ThreadPool 2", "ThreadPool_FtpIpv6=2", [](auto& s) { return s.threadpool_ftpipv6; }, 4},
      {"ThreadPool_Http 3", "ThreadPool_Http=3", [](auto& s) { return s.threadpool_http; }, 5},
      {"Socket send timeout negative", "Socket_Sendtimeoutsecs=-5",
       [](auto& s) { return s.socket_sendtimeoutsecs; }, 0},
      {"Socket send timeout 400", "Socket_Sendtimeoutsecs=400",
       [](auto& s) { return s.socket_sendtimeoutsecs; }, 1680},
      {"Socket send timeout 1000", "Socket_Sendtimeoutsecs=1000",
       [](auto& s) { return s.socket_sendtimeoutsecs; }, 1000},
      {"Port_DataBasic 1024", "Port_DataBasic=1024", [](auto& s) { return s.port_databasic; }, 0},
      {"Ftpmempool 1", "Ftpmempool_blocks=1", [](auto& s) { return s.ftpmempool_blocks; }, 0},
      {"Ftpmempool 999", "Ftpmempool_blocks=999", [](auto& s) { return s.ftpmempool_blocks; }, 256},
      {"Log_Level -3", "Log_Level=-3", [](auto& s) { return s.log_level; }, 0},
      {"Http_speedlimit small", "Http_speedlimit=1000", [](auto& s) { return s.http_speedlimit; },
       0},
      {"PreRead_BlockMB 2", "PreRead_BlockMB=2", [](auto& s) { return s.preread_blockmb; }, 5},
      {"MaxSize_Openbkfile 2G", "MaxSize_Openbkfile=2147483648",
       [](auto& s) { return s.maxsize_openbkfile; }, 1073741824},
      {"Nettype 7", "Nettype_Ipv4=7", [](auto& s) { return s.nettype_ipv4; }, 2},
      {"Code_Shake 64-bit", "Code_Shake=18446744073709551615",
       [](auto& s) { return static_cast<int64_t>(s.code_shake == UINT64_MAX); }, 1},
  };
  for (const ClampCase& c : cases) {
    // Each body lacks a section header and a final line break; both are added here.
    Settings s = Load(std::string("[OrvSvrSet]\n") + c.body + "\n");
    EXPECT_EQ(c.get(s), c.expected) << c.name;
  }
}

// A missing file and an empty file differ. Without a file, the Settings keeps the struct's
// built-in values. An empty file makes every key missing, so each row's default applies:
// timeout_login is 70 against 65, and threadpool_http 3 against 6.
TEST_F(SettingsTest, BuiltInValuesOnlyWhenTheFileIsMissing) {
  Settings missing;
  // No file of this name exists in the test folder, so no key is read at all.
  LoadSettings(dir_.path() + "no-such.ini", dir_.path(), &missing);
  // base_dir is set from the folder argument even when there is no file to read.
  EXPECT_EQ(missing.base_dir, dir_.path());
  EXPECT_EQ(missing.nettype_ipv4, 1);
  EXPECT_EQ(missing.timeout_login, 70);
  EXPECT_EQ(missing.threadpool_ftpipv4, 2);
  EXPECT_EQ(missing.threadpool_http, 3);
  EXPECT_EQ(missing.ftpmempool_blocks, 0u);
  EXPECT_TRUE(missing.antipassattack_enable);
  EXPECT_TRUE(missing.usign_enable);
  EXPECT_EQ(missing.subtitle_key1, "");
  EXPECT_EQ(missing.mail_subject, "");
  EXPECT_EQ(missing.encode_string, "");
  // Without a file the cipher texts keep the kDefault constants, and the second one also serves as
  // account_salt.
  EXPECT_EQ(missing.cipher_key1, kDefaultCipherKey1);
  EXPECT_EQ(missing.account_salt, kDefaultCipherKey2);
  EXPECT_EQ(missing.http_session_count, 63 + 8);

  // An empty file exists and can be read, so every row's missing-key value replaces the built-in
  // one.
  Settings empty = Load("");
  EXPECT_EQ(empty.nettype_ipv4, 0);
  EXPECT_EQ(empty.timeout_login, 65);
  EXPECT_EQ(empty.threadpool_ftpipv4, 4);
  EXPECT_EQ(empty.threadpool_http, 6);
  EXPECT_EQ(empty.ftpmempool_blocks, 10u);
  EXPECT_FALSE(empty.antipassattack_enable);
  EXPECT_TRUE(empty.net_smartclose);
  // Row defaults for texts can differ from the struct's empty strings, as the subtitle, mail
  // subject and Encode_string keys show.
  EXPECT_EQ(empty.subtitle_key1, "chine");
  EXPECT_EQ(empty.subtitle_key4, "Zh");
  EXPECT_EQ(empty.mail_subject, "_Orvel_dnsmail_");
  EXPECT_EQ(empty.encode_string, kDefaultEncodeString);
  EXPECT_EQ(empty.timer_seconds, 270000);
  EXPECT_EQ(empty.port_fixdataconnect, 2020);

  // A folder in place of the file counts as missing.
  Settings folder;
  // MakeDir's path is passed as the settings file itself. timeout_login 70 shows the built-in
  // values stayed.
  LoadSettings(MakeDir("set_dir"), dir_.path(), &folder);
  EXPECT_EQ(folder.timeout_login, 70);
}

// Timer_Shutdown stays on only while Str_TimerHour yields at least one valid hour, and 25 and 30
// are not valid. Each slot of timer_hours holds a valid hour or -1.
TEST_F(SettingsTest, TimedShutdownHours) {
  // 25 leaves its slot at -1 while 7 fills the second one, which is enough to keep the timer on.
  Settings keep = Load("[OrvSvrSet]\nTimer_Shutdown=1\nStr_TimerHour=25,7\n");
  EXPECT_EQ(keep.timer_shutdown, 1);
  EXPECT_EQ(keep.timer_hours[0], -1);
  EXPECT_EQ(keep.timer_hours[1], 7);
  EXPECT_EQ(keep.timer_hours[2], -1);

  // Both hours are out of range, so no slot is filled and the timer is switched off.
  EXPECT_EQ(Load("[OrvSvrSet]\nTimer_Shutdown=1\nStr_TimerHour=25,30\n").timer_shutdown, 0);
  // Without Str_TimerHour there is no hour at all, so even a mode of 2 is dropped.
  EXPECT_EQ(Load("[OrvSvrSet]\nTimer_Shutdown=2\n").timer_shutdown, 0);
  // A 1000-character value does not fit the text's buffer and counts as missing, which again
  // leaves no hour.
  EXPECT_EQ(Load("[OrvSvrSet]\nTimer_Shutdown=1\nStr_TimerHour=" + std::string(1000, '1') + "\n")
                .timer_shutdown,
            0);
  // Scanning stops at the first text that is not ",number".
  Settings stop = Load("[OrvSvrSet]\nTimer_Shutdown=3\nStr_TimerHour=1, 2 ,3\n");
  EXPECT_EQ(stop.timer_shutdown, 3);
  EXPECT_EQ(stop.timer_hours[0], 1);
  EXPECT_EQ(stop.timer_hours[1], 2);
  EXPECT_EQ(stop.timer_hours[2], -1);
}

// A destination that lies inside its own source empties both keys of that pair. The other pair,
// with the same source, is judged on its own.
TEST_F(SettingsTest, BackupFolderRule) {
  std::string data = MakeDir("data");
  std::string copy = MakeDir("data/copy");
  std::string data2 = MakeDir("data2");
  std::string other = MakeDir("other");

  // Pair 1 puts data/copy inside data. Pair 2 copies data to the separate folder other, so it is
  // kept.
  Settings inside = Load("[OrvTimerBackup]\nBackup_source_1=" + data + "\nBackup_dest_1=" + copy +
                         "\nBackup_source_2=" + data + "\nBackup_dest_2=" + other + "\n");
  EXPECT_EQ(inside.backup_source_1, "");
  EXPECT_EQ(inside.backup_dest_1, "");
  EXPECT_EQ(inside.backup_source_2, data);
  EXPECT_EQ(inside.backup_dest_2, other);

  // A sibling whose name merely starts with the source's is not inside it.
  Settings sibling =
      Load("[OrvTimerBackup]\nBackup_source_1=" + data + "/\nBackup_dest_1=  " + data2 + "\t\n");
  EXPECT_EQ(sibling.backup_source_1, data + "/");
  EXPECT_EQ(sibling.backup_dest_1, data2);

  // Each is refused as a destination: a relative path, a path through "..", a folder that does not
  // exist, a path with a backslash, the root, and a path with a colon.
  const std::string rejected[] = {
      "relative/dir",     data + "/../data", dir_.path() + "missing", data + "\\x", "/",
      dir_.path() + "a:b"};
  for (const std::string& bad : rejected) {
    Settings s =
        Load("[OrvTimerBackup]\nBackup_source_1=" + other + "\nBackup_dest_1=" + bad + "\n");
    // The source is an existing folder, so only the destination's own form decides the outcome.
    EXPECT_EQ(s.backup_dest_1, "") << bad;
  }
  // Without a source the pair is incomplete and its destination is dropped.
  EXPECT_EQ(Load("[OrvTimerBackup]\nBackup_dest_1=" + other + "\n").backup_dest_1, "");
}

// Log_Path must name an existing folder by an absolute path. The load adds one trailing "/" when
// it is missing and does not double one that is already there.
TEST_F(SettingsTest, LogPathRule) {
  std::string logs = MakeDir("logs");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "\n").log_path, logs + "/");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "/\n").log_path, logs + "/");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "/none\n").log_path, "");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=logs\n").log_path, "");
}

// ?InstallDir? stands for the folder given to LoadSettings. Each certificate must pair with an
// existing key file, or both files of the pair are emptied.
TEST_F(SettingsTest, TlsFileRule) {
  MakeDir("config");
  MakeFile("config/cert.pem");
  MakeFile("config/key.pem");
  // The private key path "?InstallDir?/config//key.pem" shows that extra separators are folded: it
  // becomes dir_.path() + "config/key.pem".
  Settings both = Load(
      "[OrvSvrSetStr]\n"
      "TLS_certificatefile=?InstallDir?config/cert.pem\n"
      "TLS_privatekeyfile=?InstallDir?/config//key.pem\n"
      "HttpTLS_certificatefile=?InstallDir?config/cert.pem\n"
      "HttpTLS_privatekeyfile=?InstallDir?config/missing.pem\n"
      "TLS_privatekeypass=secret\n");
  EXPECT_EQ(both.tls_certificatefile, dir_.path() + "config/cert.pem");
  EXPECT_EQ(both.tls_privatekeyfile, dir_.path() + "config/key.pem");
  EXPECT_EQ(both.tls_privatekeypass, "secret");
  // One file of the HTTPS pair is missing: both are dropped.
  EXPECT_EQ(both.httptls_certificatefile, "");
  EXPECT_EQ(both.httptls_privatekeyfile, "");

  // A certificate path ending in "/" names a folder, not a file, so the TLS pair is dropped even
  // though the key file exists.
  Settings folder = Load(
      "[OrvSvrSetStr]\n"
      "TLS_certificatefile=?InstallDir?config/\n"
      "TLS_privatekeyfile=?InstallDir?config/key.pem\n");
  EXPECT_EQ(folder.tls_certificatefile, "");
  EXPECT_EQ(folder.tls_privatekeyfile, "");
}

// An encoded Mail_spassword that decodes takes the place of the plain Mail_password. A subject of
// "." or one holding a control character falls back to the default subject.
TEST_F(SettingsTest, MailPasswordAndSubject) {
  std::string encoded;
  // Encoded with the default cipher texts, which the load also uses because the file sets none.
  ASSERT_TRUE(EncodePassword("mail-secret", &encoded));
  Settings decoded = Load("[OrvSvrMailSet]\nMail_spassword=" + encoded +
                          "\nMail_password=plain\nMail_subject=.\n");
  EXPECT_EQ(decoded.mail_password, "mail-secret");
  EXPECT_EQ(decoded.mail_subject, "_Orvel_dnsmail_");

  // Seven characters are never decoded; the plain key is used.
  Settings short_enc =
      Load("[OrvSvrMailSet]\nMail_spassword=abcdef0\nMail_password=plain\nMail_subject=Hi\x01\n");
  EXPECT_EQ(short_enc.mail_password, "plain");
  EXPECT_EQ(short_enc.mail_subject, "_Orvel_dnsmail_");

  // A blank inside the subject is allowed.
  Settings ok = Load("[OrvSvrMailSet]\nMail_subject=Home server\nEncode_string=ab\n");
  EXPECT_EQ(ok.mail_subject, "Home server");
  EXPECT_EQ(ok.encode_string, kDefaultEncodeString);  // two characters are too few
}

// Cipher_Key1 and Cipher_Key2 from OrvSvrSetStr decode Mail_spassword. The mail password's fix-up
// sits below both rows in the table, so their values from the file are in place when it runs.
TEST_F(SettingsTest, CipherTextsFromTheSettingsFile) {
  std::string encoded;
  // The same two texts are written into the file below, so decoding succeeds only if the load uses
  // the file's texts rather than the defaults.
  ASSERT_TRUE(EncodePassword("pw-with-own-keys", &encoded, "my own first key text", "my salt"));
  Settings s = Load(
      "[OrvSvrSetStr]\nCipher_Key1=my own first key text\nCipher_Key2=my salt\n"
      "[OrvSvrMailSet]\nMail_spassword=" +
      encoded + "\n");
  EXPECT_EQ(s.mail_password, "pw-with-own-keys");
  EXPECT_EQ(s.account_salt, "my salt");  // the salt follows the second key text
  // An explicit Account_Salt is used instead of the second key text.
  EXPECT_EQ(Load("[OrvSvrSetStr]\nAccount_Salt=pepper\n").account_salt, "pepper");
  // An empty Cipher_Key1 is replaced by the default text.
  EXPECT_EQ(Load("[OrvSvrSetStr]\nCipher_Key1=\n").cipher_key1, kDefaultCipherKey1);
}

// Text limits. DDNS_cmdline "ab" is shorter than the row's minimum, so it counts as missing and
// stays empty. Of the four Linux_disks entries only the first two are kept, the second with its
// upper-case "/DEV" as written.
TEST_F(SettingsTest, StringKeys) {
  Settings s = Load(
      "[OrvSvrSetStr]\nDDNS_cmdline=ab\n"
      "Linux_disks=/dev/sda /DEV/sdb /mnt/x /dev/sdc\n"
      "[OrvSvrSet]\nSubtitle_key1=\nSubtitle_key2=" +
      std::string(32, 'k') + "\n");
  EXPECT_EQ(s.ddns_cmdline, "");
  ASSERT_EQ(s.linux_disk_list.size(), 2u);
  EXPECT_EQ(s.linux_disk_list[1], "/DEV/sdb");
  EXPECT_EQ(s.subtitle_key1, "");       // empty value: empty, not the default
  EXPECT_EQ(s.subtitle_key2, "Chine");  // too long: missing, so the default
}

// Two steps: the load derives http_session_count, and ApplyStartCorrections then adjusts pools and
// flags. With User_Max=16, the FTP pool of 10 is not below 16/2 = 8, so it becomes 16/3 + 1 = 6.
// The IPv6 pool of 7 is kept.
TEST_F(SettingsTest, DerivedAndStartCorrections) {
  Settings s = Load(
      "[OrvSvrSet]\nIpv6_Enable=1\nUser_Max=16\nThreadPool_FtpIpv4=10\n"
      "ThreadPool_FtpIpv6=7\nPort20_Mode=1\nJoint_Transfer=0\n");
  // Checked before ApplyStartCorrections is called, so this value comes from the load itself.
  EXPECT_EQ(s.http_session_count, 2 * 16 + 5);
  EXPECT_TRUE(s.port20_mode);
  ApplyStartCorrections(&s);
  EXPECT_EQ(s.threadpool_ftpipv4, 16 / 3 + 1);  // 10 is not below 8
  EXPECT_EQ(s.threadpool_ftpipv6, 7);
  EXPECT_EQ(s.http_session_count, 37);
  // Here the corrections clear port20_mode, set joint_transfer although the file has 0, and clear
  // net_smartclose, whose row default is on.
  EXPECT_FALSE(s.port20_mode);
  EXPECT_TRUE(s.joint_transfer);
  EXPECT_FALSE(s.net_smartclose);

  // The load's own pool rule already turns 10 into 2, as in RangeRules, because 10 is not below
  // User_Max 8.
  Settings one = Load("[OrvSvrSet]\nUser_Max=8\nThreadPool_FtpIpv4=10\n");
  EXPECT_EQ(one.http_session_count, 16);
  ApplyStartCorrections(&one);
  EXPECT_EQ(one.threadpool_ftpipv4, 2);  // 2 is below 8/2: left alone
  EXPECT_EQ(one.http_session_count, 20);
}

// With nettype_ipv4 1, upnp_enable alone is not enough and localupnp_enable must be on as well.
// With nettype_ipv4 0, upnp_enable is enough.
TEST_F(SettingsTest, UpnpWanted) {
  Settings s;
  s.upnp_enable = true;
  s.nettype_ipv4 = 1;
  EXPECT_FALSE(UpnpWanted(s));
  s.localupnp_enable = true;
  EXPECT_TRUE(UpnpWanted(s));
  s.localupnp_enable = false;
  s.nettype_ipv4 = 0;
  EXPECT_TRUE(UpnpWanted(s));
}

// The administrator tool's write list, in its order, with our own keys at the
// end of the first OrvSvrSet part, each with a value that the load keeps as
// it is and that differs from the key's default. "{dir}" stands for the test
// folder, "{spassword}" for a mail password encoded with the file's own
// cipher texts.
struct WrittenKey {
  const char* section;
  const char* key;
  // The text after "=", with {dir} and {spassword} expanded by Expand before use.
  const char* value;
};
// Values that depend on the disk are chosen to pass the path rules: {dir}src1, {dir}dst1 and
// {dir}logs/ are created by the round-trip test. The /gone backup pair does not exist, which
// checks that a save writes texts as read. OrvSvrSet and OrvSvrSetStr each appear in two separate
// runs, and both runs belong to the one section of that name in a file.
const WrittenKey kWriteList[] = {
    {"OrvSetSimple", "Mode_GuestSimplest", "0"},
    {"OrvSvrSet", "Ipv6_Enable", "1"},
    {"OrvSvrSet", "Ipv4_Enable", "0"},
    {"OrvSvrSet", "File_HideSysRdly", "0"},
    {"OrvSvrSet", "OldMd5_Disable", "1"},
    {"OrvSvrSet", "TimerUpRandom_Enable", "1"},
    {"OrvSvrSet", "AuthTlsPrompt_Disable", "1"},
    {"OrvSvrSet", "Ddnscmd_Enable", "1"},
    {"OrvSvrSet", "Ddnsread_Enable", "1"},
    {"OrvSvrSet", "Longtimemap_Disable", "1"},
    {"OrvSvrSet", "Longtimemap_Alluser", "1"},
    {"OrvSvrSet", "Disable_Getipv6addr", "1"},
    {"OrvSvrSet", "Port20_Mode", "1"},
    {"OrvSvrSet", "LocalPasv_Disable", "0"},
    {"OrvSvrSet", "PortMode_Disable", "1"},
    {"OrvSvrSet", "NoAuth_Shutdown", "1"},
    {"OrvSvrSet", "Linux_DiskSleepCmd", "1"},
    {"OrvSvrSet", "Disk_SleepSeconds", "4000"},
    {"OrvSvrSet", "Disk_HaparmSParameter", "45"},
    {"OrvSvrSet", "Timeout_Ftpdatasndtimeout", "190"},
    {"OrvSvrSet", "FixDataConnect_Enable", "0"},
    {"OrvSvrSet", "FixDataLog_Enable", "1"},
    {"OrvSvrSet", "DebugMode_Enable", "1"},
    {"OrvSvrSet", "HttpProtect_Enable", "1"},
    {"OrvSvrSet", "ConnectFail_Kill", "1"},
    {"OrvSvrSet", "AdminOnly_Hash", "1"},
    {"OrvSvrSet", "BBS_Enable", "1"},
    {"OrvSvrSet", "ParallelIO_Disable", "1"},
    {"OrvSvrSet", "FtpHash_Mode", "1"},
    {"OrvSvrSet", "BackupHash_Mode", "2"},
    {"OrvSvrSet", "Cmd_Protect", "3"},
    {"OrvSvrSet", "Http_Mimetype", "7"},
    {"OrvSvrSet", "GlobalMemPool_Small", "11"},
    {"OrvSvrSet", "GlobalMemPool_Middle", "12"},
    {"OrvSvrSet", "GlobalMemPool_Big", "13"},
    {"OrvSvrSet", "GlobalMemPool_Large", "14"},
    {"OrvSvrSet", "AsioRead_Enable", "1"},
    {"OrvSvrSet", "PreRead_Enable", "0"},
    {"OrvSvrSet", "PreRead_Log", "1"},
    {"OrvSvrSet", "PreRead_DefaultOpen", "1"},
    {"OrvSvrSet", "PreRead_BusyMode", "1"},
    {"OrvSvrSet", "PreRead_BlockMB", "8"},
    {"OrvSvrSet", "PreRead_SeekMB", "60"},
    {"OrvSvrSet", "PreRead_MaxSession", "9"},
    {"OrvSvrSet", "PreRead_LimitMode", "2"},
    {"OrvSvrSet", "PreRead_Sessiontimeout", "41"},
    {"OrvSvrSet", "PreRead_Minfilesize", "5000000000"},
    {"OrvSvrSet", "Disable_logclean", "1"},
    {"OrvSvrSet", "Disable_AsciiTypeCmd", "1"},
    {"OrvSvrSet", "Ipv6_AntiDhcpv6", "0"},
    {"OrvSvrSet", "Disable_Autodelmapfile", "1"},
    {"OrvSvrSet", "Delmapfile_IpCheck", "1"},
    {"OrvSvrSet", "Removemap_OnQuit", "1"},
    {"OrvSvrSet", "Autoumap_OnDisconnect", "1"},
    {"OrvSvrSet", "Send421_OnTimeout", "1"},
    {"OrvSvrSet", "Removemap_OnList", "1"},
    {"OrvSvrSet", "Removelongmap_Onipchange", "1"},
    {"OrvSvrSet", "Proxy_Enable", "1"},
    {"OrvSvrSet", "Iprecord_Enable", "0"},
    {"OrvSvrSet", "Record_Loginip", "1"},
    {"OrvSvrSet", "Record_ConnectOnly", "1"},
    {"OrvSvrSet", "Enable_WinSleepMode", "1"},
    {"OrvSvrSet", "Enable_QosFlow", "1"},
    {"OrvSvrSet", "Push_CheckExist", "1"},
    {"OrvSvrSet", "Linux_EnableLinkCopy", "1"},
    {"OrvSvrSet", "Port_FixDataConnect", "2021"},
    {"OrvSvrSet", "Port_FixDataConnectIPV6", "2022"},
    {"OrvSvrSet", "Timeout_Fixdataconnect", "101"},
    {"OrvSvrSet", "Timeout_Fixdatawait", "211"},
    {"OrvSvrSet", "Timeout_LogFlush", "120"},
    {"OrvSvrSet", "Report_Disable", "1"},
    {"OrvSvrSet", "Ipwall_connect", "1"},
    {"OrvSvrSet", "Account_Sha256", "1"},
    {"OrvSvrSet", "Upnp_Enable", "1"},
    {"OrvSvrSet", "LocalUpnp_Enable", "1"},
    {"OrvSvrSet", "Play_Enable", "1"},
    {"OrvSvrSet", "Transnoop_Disable", "1"},
    {"OrvSvrSet", "Internethttp_Disable", "1"},
    {"OrvSvrSet", "Mlsd_Enable", "1"},
    {"OrvSvrSet", "EPALL_Disable", "1"},
    {"OrvSvrSet", "USign_Enable", "1"},
    {"OrvSvrSet", "AntiPassAttack_Enable", "1"},
    {"OrvSvrSet", "Gtpd_Disable", "1"},
    {"OrvSvrSet", "Ftpmd5_Disable", "1"},
    {"OrvSvrSet", "Timer_forceshutdown", "1"},
    {"OrvSvrSet", "NetClose_Enable", "1"},
    {"OrvSvrSet", "Search_Disable", "1"},
    {"OrvSvrSet", "Edit_Enable", "1"},
    {"OrvSvrSet", "Upload_Enable", "1"},
    {"OrvSvrSet", "Tempid_Disable", "1"},
    {"OrvSvrSet", "Thread_High", "1"},
    {"OrvSvrSet", "User_Max", "40"},
    {"OrvSvrSet", "ThreadPool_FtpIpv4", "5"},
    {"OrvSvrSet", "ThreadPool_FtpIpv6", "6"},
    {"OrvSvrSet", "ThreadPool_Http", "10"},
    {"OrvSvrSet", "Delay_beforehttpclose", "3"},
    {"OrvSvrSet", "Hibernate_forcemode", "0"},
    {"OrvSvrSet", "TLS_Use130", "1"},
    {"OrvSvrSet", "Joint_Transfer", "0"},
    {"OrvSvrSet", "Joint_Eccmode", "0"},
    {"OrvSvrSet", "Test_function", "1"},
    {"OrvSvrSet", "Net_SmartClose", "0"},
    {"OrvSvrSet", "TLS_NoRenegotiation", "1"},
    {"OrvSvrSet", "Ftp_Listextendpara", "1"},
    {"OrvSvrSet", "Port_Service", "2121"},
    {"OrvSvrSet", "Port_Serviceipv6", "2122"},
    {"OrvSvrSet", "Port_DataBasic", "30000"},
    {"OrvSvrSet", "Log_Level", "4"},
    {"OrvSvrSet", "Ftpssl_Ipv4", "2"},
    {"OrvSvrSet", "Ftpssl_Ipv6", "1"},
    {"OrvSvrSet", "Nettype_Ipv4", "2"},
    {"OrvSvrSet", "Nettype_Ipv6", "1"},
    {"OrvSvrSet", "Timeout_Login", "66"},
    {"OrvSvrSet", "Timeout_Noop", "500"},
    {"OrvSvrSet", "Timeout_Command", "67"},
    {"OrvSvrSet", "Timeout_PoolRefresh", "7200"},
    {"OrvSvrSet", "Longtimemap_Seconds", "86401"},
    {"OrvSvrSet", "Enable_HttpSndTimeout", "1"},
    {"OrvSvrSet", "Seconds_HttpSndTimeout", "1231"},
    {"OrvSvrSet", "Search_Level", "1"},
    {"OrvSvrSet", "Http_notextcharset", "1"},
    {"OrvSvrSet", "Ftpmempool_blocks", "20"},
    {"OrvSvrSet", "Httpmempool_blocks", "21"},
    {"OrvSvrSet", "Search_MaxReturnItems", "300"},
    {"OrvSvrSet", "Code_Server", "18446744073709551615"},
    {"OrvSvrSet", "Code_Shake", "1234567890123"},
    {"OrvSvrSet", "Code_Sign", "42"},
    {"OrvSvrSet", "Ipwall_Disableipv4", "1"},
    {"OrvSvrSet", "Ipwall_Disableipv6", "1"},
    {"OrvSvrSet", "Ipwall_Maxtrytimes", "5"},
    {"OrvSvrSet", "Ipwall_Maxrecordsec", "3601"},
    {"OrvSvrSet", "Ipwall_Loopgapsec", "61"},
    {"OrvSvrSet", "Ipwall_Listnum", "4000000000"},
    {"OrvSvrSet", "Ipwall_Prefix6Block", "1"},
    {"OrvSvrSet", "DDNS_Hournum", "3"},
    {"OrvSvrSet", "DDNS_Waitseconds", "16"},
    {"OrvSvrSet", "Password_Norawtext", "2"},
    {"OrvSvrSet", "Timer_Shutdown", "2"},
    {"OrvSvrSet", "Str_TimerHour", "3,23"},
    {"OrvSvrSet", "Subtitle_key1", "sub1"},
    {"OrvSvrSet", "Subtitle_key2", "sub2"},
    {"OrvSvrSet", "Subtitle_key3", "sub3"},
    {"OrvSvrSet", "Subtitle_key4", "sub4"},
    {"OrvSvrSet", "TLS_RequireReuse", "1"},
    {"OrvSvrSet", "Share_WideLinks", "1"},
    {"OrvSvrSet", "User_MaxPerIp", "16"},
    {"OrvSvrSet", "Ftp_StdClients", "1"},
    {"OrvTimerBackup", "Enable_backup", "1"},
    {"OrvTimerBackup", "Backup_checktime", "0"},
    {"OrvTimerBackup", "Backup_nosyshidden", "0"},
    {"OrvTimerBackup", "Backup_syncmode", "1"},
    {"OrvTimerBackup", "Backup_gaphours", "48"},
    {"OrvTimerBackup", "Backup_exectime", "5"},
    {"OrvTimerBackup", "Backup_source_1", "{dir}src1"},
    {"OrvTimerBackup", "Backup_dest_1", "{dir}dst1"},
    {"OrvTimerBackup", "Backup_source_2", "/gone/src2"},
    {"OrvTimerBackup", "Backup_dest_2", "/gone/dst2"},
    {"OrvSvrMailSet", "Enable_Sendmail", "1"},
    {"OrvSvrMailSet", "Cert_Verify", "1"},
    {"OrvSvrMailSet", "Ipv6_Sendmail", "1"},
    {"OrvSvrMailSet", "Tls_Sendmail", "1"},
    {"OrvSvrMailSet", "Server_port", "587"},
    {"OrvSvrMailSet", "Timer_Seconds", "90000"},
    {"OrvSvrMailSet", "Encode_string", "my sign text"},
    {"OrvSvrMailSet", "Server_addr", "mail.example.org"},
    {"OrvSvrMailSet", "Mail_username", "owner"},
    {"OrvSvrMailSet", "Mail_spassword", "{spassword}"},
    {"OrvSvrMailSet", "Mail_password", "plain-fallback"},
    {"OrvSvrMailSet", "Mail_from", "a@example.org"},
    {"OrvSvrMailSet", "Mail_sendto", "b@example.org"},
    {"OrvSvrMailSet", "Mail_cc", "c@example.org"},
    {"OrvSvrMailSet", "Mail_cc1", "d@example.org"},
    {"OrvSvrMailSet", "Mail_cc2", "e@example.org"},
    {"OrvSvrMailSet", "Mail_subject", "Home server"},
    {"OrvSvrSetStr", "DDNS_cmdline", "/usr/bin/ddns --update"},
    {"OrvSvrSetStr", "Linux_disks", "/dev/sda /dev/sdb"},
    {"OrvSvrSetStr", "TLS_privatekeypass", "ftp-pass"},
    {"OrvSvrSetStr", "TLS_privatekeyfile", "?InstallDir?config/key.pem"},
    {"OrvSvrSetStr", "TLS_certificatefile", "?InstallDir?config/cert.pem"},
    {"OrvSvrSet", "Http_disable", "1"},
    {"OrvSvrSet", "Http_mapitems", "100"},
    {"OrvSvrSet", "Http_serviceport", "8080"},
    {"OrvSvrSet", "Http_serviceportipv6", "8081"},
    {"OrvSvrSet", "Http_speedlimit", "90000"},
    {"OrvSvrSet", "Http_dirlist", "0"},
    {"OrvSvrSet", "Http_Disablemapdelay", "1"},
    {"OrvSvrSet", "Http_KeepAlive", "1"},
    {"OrvSvrSet", "Media_Subtitle", "1"},
    {"OrvSvrSet", "Subtitle_MultiSearch", "1"},
    {"OrvSvrSet", "Http_ipv4ssl", "1"},
    {"OrvSvrSet", "Http_ipv6ssl", "1"},
    {"OrvSvrSetStr", "Log_Path", "{dir}logs/"},
    {"OrvSvrSetStr", "HttpTLS_privatekeypass", "http-pass"},
    {"OrvSvrSetStr", "HttpTLS_privatekeyfile", "?InstallDir?config/key.pem"},
    {"OrvSvrSetStr", "HttpTLS_certificatefile", "?InstallDir?config/cert.pem"},
};

// Replaces every occurrence of each mark, {dir} before {spassword}; the search starts again from
// the beginning after each replacement.
std::string Expand(std::string text, const std::string& dir, const std::string& spassword) {
  for (auto [mark, with] : {std::pair<std::string, std::string>{"{dir}", dir},
                            std::pair<std::string, std::string>{"{spassword}", spassword}}) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), with);
  }
  return text;
}

// The rows flagged as written, in table order, must be exactly the write list as "section/key"
// texts: the same keys, in the same number and order.
TEST(SettingsKeyTableTest, WrittenRowsAreTheToolsWriteList) {
  std::vector<std::string> rows;
  for (const SettingKey& row : SettingKeys()) {
    if (row.flags & kSettingWritten)
      rows.push_back(std::string(row.section) + "/" + std::string(row.key));
  }
  std::vector<std::string> expected;
  for (const WrittenKey& w : kWriteList) expected.push_back(std::string(w.section) + "/" + w.key);
  EXPECT_EQ(rows, expected);
}

// A file of sections holding only what the tool does not write: the keys set
// by hand, the cipher texts, unknown keys and comments. Each section ends in
// a comment line and a section of someone else's comes last, so every key a
// save adds lands in its section in the order it was written.
struct SkeletonSection {
  const char* name;
  std::vector<std::string> lines;  // the last one closes the section
};
// The keys set by hand carry values their rules keep: MaxSize_Openbkfile 6291456 and
// Socket_Sendtimeoutsecs 600 are both in range, so the round trip leaves them as they are.
// Orvel_FutureKey has no row and must survive a save untouched.
const SkeletonSection kSkeleton[] = {
    {"OrvSetSimple", {"; simple mode"}},
    {"OrvSvrSet",
     {"Disable_CmdQos=0", "Disable_Ftpdatasndtimeout=1", "Disable_LoopRmdMode=1", "Http_Prefix64=1",
      "MaxSize_Openbkfile=6291456", "Socket_Sendtimeoutsecs=600", "Orvel_FutureKey=keep me",
      "# set by hand above", "; end of OrvSvrSet"}},
    {"OrvTimerBackup", {"; end of OrvTimerBackup"}},
    {"OrvSvrMailSet", {"; end of OrvSvrMailSet"}},
    {"OrvSvrSetStr",
     {"Cipher_Key1=our own first key text", "Cipher_Key2=our own second key",
      "; end of OrvSvrSetStr"}},
    {"Elsewhere", {"other=1", "// not ours"}},
};
// Must equal the Cipher_Key1 and Cipher_Key2 lines of the skeleton, since the mail password is
// encoded with these texts and decoded with the file's.
constexpr char kOwnKey1[] = "our own first key text";
constexpr char kOwnKey2[] = "our own second key";

// The skeleton with `keys` inserted before each section's closing line.
std::string SkeletonWith(bool with_keys, const std::string& dir, const std::string& spassword) {
  std::string text = "# Orvel settings\n";
  for (const SkeletonSection& sec : kSkeleton) {
    text += std::string("[") + sec.name + "]\n";
    // Every section has at least one line; all but the last go before the keys.
    for (size_t i = 0; i + 1 < sec.lines.size(); ++i) text += sec.lines[i] + "\n";
    if (with_keys) {
      for (const WrittenKey& w : kWriteList) {
        // kWriteList holds OrvSvrSet and OrvSvrSetStr in two separate runs each. Matching by name
        // puts both runs into the one section, in list order.
        if (std::string(w.section) == sec.name) {
          text += std::string(w.key) + "=" + Expand(w.value, dir, spassword) + "\n";
        }
      }
    }
    text += sec.lines.back() + "\n";
  }
  return text;
}

// Loads a file holding every written key, saves it over itself and into the skeleton, and reloads
// it, expecting identical text and values throughout.
TEST_F(SettingsTest, RoundTripOfEveryKey) {
  std::string spassword;
  ASSERT_TRUE(EncodePassword("mail-secret", &spassword, kOwnKey1, kOwnKey2));
  // The folders and files exist so that the backup, log and TLS path rules keep their values
  // instead of emptying them.
  MakeDir("src1");
  MakeDir("dst1");
  MakeDir("logs");
  MakeDir("config");
  MakeFile("config/cert.pem");
  MakeFile("config/key.pem");
  const std::string full = SkeletonWith(true, dir_.path(), spassword);

  // Load a file holding every key.
  std::string full_path = Write("full.ini", full);
  Settings loaded;
  LoadSettings(full_path, dir_.path(), &loaded);
  // These three show that decoding, the backup rule and the ?InstallDir? expansion all succeeded
  // before any file is compared.
  ASSERT_EQ(loaded.mail_password, "mail-secret");
  ASSERT_EQ(loaded.backup_dest_1, dir_.path() + "dst1");
  ASSERT_EQ(loaded.tls_certificatefile, dir_.path() + "config/cert.pem");

  // Saved over itself, an untouched file does not change by a byte.
  ASSERT_TRUE(SaveSettings(full_path, loaded));
  // Identical bytes mean the save wrote each key in place with the same value text and kept the
  // comments and unknown lines.
  EXPECT_EQ(Read(full_path), full);

  // Saved into the skeleton, every key lands in its section in write order
  // and every other line stays where it was.
  std::string skeleton_path = Write("skeleton.ini", SkeletonWith(false, dir_.path(), spassword));
  // Confirms the file starts as 0644, so the 0600 checked below is set by the save and not by the
  // way the file was created.
  ASSERT_EQ(Mode(skeleton_path), 0644u);
  ASSERT_TRUE(SaveSettings(skeleton_path, loaded));
  EXPECT_EQ(Read(skeleton_path), full);
  EXPECT_EQ(Mode(skeleton_path), 0600u);  // it holds pass phrases

  // Reloaded, every value is back.
  Settings reloaded;
  LoadSettings(skeleton_path, dir_.path(), &reloaded);
  // Compared row by row first, so a failure names the key; then the whole struct is compared with
  // its own operator==.
  for (const SettingKey& row : SettingKeys()) {
    EXPECT_EQ(SettingValueText(row, reloaded), SettingValueText(row, loaded)) << row.key;
  }
  EXPECT_TRUE(reloaded == loaded);
}

// Each case writes its own file, loads it, saves over it and reads back one key. The saved value
// thus reflects both the load's rules and what the save chooses to write.
TEST_F(SettingsTest, SaveWritesWhatTheServerHoldsAndTheTextsAsRead) {
  std::string spassword;
  ASSERT_TRUE(EncodePassword("mail-secret", &spassword));
  struct SaveCase {
    std::string file;  // the settings file before the save
    const char* section;
    const char* key;
    std::optional<std::string> written;  // nullopt: no such line after the save
  };
  // Mode_GuestSimplest and the other fixed keys are written with one value whatever the file said.
  // AntiPassAttack_Enable=5 is reduced to the flag 1. Mail_password is written empty because the
  // file had no plain password, even though the load decoded one into that member.
  const SaveCase cases[] = {
      // Keys the tool always writes with one value.
      {"[OrvSetSimple]\nMode_GuestSimplest=1\n", "OrvSetSimple", "Mode_GuestSimplest", "0"},
      {"[OrvSvrSet]\nTempid_Disable=0\n", "OrvSvrSet", "Tempid_Disable", "1"},
      {"[OrvSvrSet]\nOldMd5_Disable=0\n", "OrvSvrSet", "OldMd5_Disable", "1"},
      {"[OrvSvrSet]\nLocalPasv_Disable=1\n", "OrvSvrSet", "LocalPasv_Disable", "0"},
      {"[OrvSvrSet]\nPreRead_Enable=1\n", "OrvSvrSet", "PreRead_Enable", "0"},
      {"[OrvSvrSet]\nHttp_dirlist=1\n", "OrvSvrSet", "Http_dirlist", "0"},
      // Numbers as the server holds them: clamped, 16-bit, followed.
      {"[OrvSvrSet]\nFtpssl_Ipv4=3\n", "OrvSvrSet", "Ftpssl_Ipv4", "2"},
      {"[OrvSvrSet]\nPort_FixDataConnect=65536\n", "OrvSvrSet", "Port_FixDataConnect", "2020"},
      {"[OrvSvrSet]\nPort_Service=2121\n", "OrvSvrSet", "Port_Serviceipv6", "2121"},
      {"[OrvSvrSet]\nCode_Shake=18446744073709551615\n", "OrvSvrSet", "Code_Shake",
       "18446744073709551615"},
      // The keys the tool keeps inverted are written as they were read.
      {"[OrvSvrSet]\nAntiPassAttack_Enable=5\n", "OrvSvrSet", "AntiPassAttack_Enable", "1"},
      {"[OrvSvrSet]\nSearch_Disable=1\n", "OrvSvrSet", "Search_Disable", "1"},
      {"[OrvSvrSet]\nHttp_Disablemapdelay=1\n", "OrvSvrSet", "Http_Disablemapdelay", "1"},
      // Kept for the tool, with its rule.
      {"[OrvSvrSet]\nDisk_HaparmSParameter=29\n", "OrvSvrSet", "Disk_HaparmSParameter", "0"},
      {"[OrvSvrSet]\nPlay_Enable=1\n", "OrvSvrSet", "Play_Enable", "1"},
      // A missing text gets the server's default.
      {"", "OrvSvrSet", "Subtitle_key1", "chine"},
      {"[OrvSvrMailSet]\nEncode_string=ab\n", "OrvSvrMailSet", "Encode_string",
       std::string(kDefaultEncodeString)},
      // Texts as read, not as the server checked or decoded them.
      {"[OrvSvrMailSet]\nMail_spassword=" + spassword + "\n", "OrvSvrMailSet", "Mail_password", ""},
      {"[OrvSvrMailSet]\nMail_spassword=" + spassword + "\n", "OrvSvrMailSet", "Mail_spassword",
       spassword},
      {"[OrvSvrSetStr]\nTLS_certificatefile=?InstallDir?config/none.pem\n", "OrvSvrSetStr",
       "TLS_certificatefile", "?InstallDir?config/none.pem"},
      {"[OrvSvrSetStr]\nLog_Path=/gone/logs\n", "OrvSvrSetStr", "Log_Path", "/gone/logs"},
      {"[OrvTimerBackup]\nBackup_dest_2= /gone/dst \n", "OrvTimerBackup", "Backup_dest_2",
       "/gone/dst"},
      // Keys set by hand keep their lines, whatever the server made of them.
      {"[OrvSvrSet]\nSocket_Sendtimeoutsecs=400\n", "OrvSvrSet", "Socket_Sendtimeoutsecs", "400"},
      {"", "OrvSvrSetStr", "Cipher_Key1", std::nullopt},
      {"", "OrvSvrSetStr", "Account_Salt", std::nullopt},
  };
  for (const SaveCase& c : cases) {
    // Write replaces set.ini each time, so no case sees another's keys.
    std::string path = Write("set.ini", c.file);
    Settings s;
    LoadSettings(path, dir_.path(), &s);
    ASSERT_TRUE(SaveSettings(path, s)) << c.key;
    WL_IniRW saved;
    // Parsed into a fresh WL_IniRW so that GetValue can look up the single key.
    saved.Parse(Read(path));
    std::string value;
    // A key absent after the save maps to nullopt, which is what the cipher and salt cases expect.
    bool found = saved.GetValue(c.section, c.key, &value);
    EXPECT_EQ(found ? std::optional<std::string>(value) : std::nullopt, c.written)
        << c.section << "/" << c.key << " from \"" << c.file << "\"";
  }
}

// With no file present, the save writes only the rows the tool writes, nothing for keys set by
// hand. The result reloads to the same Settings, and a second save leaves it unchanged byte for
// byte.
TEST_F(SettingsTest, SaveCreatesAMissingFile) {
  // The Settings is built by a load, so every member holds a value its rules accept.
  Settings s = Load("[OrvSvrSet]\nUser_Max=8\nHttp_serviceport=8080\n[OrvSvrMailSet]\nMail_cc=x\n");
  std::string path = dir_.path() + "new.ini";
  ASSERT_TRUE(SaveSettings(path, s));
  // A new file gets owner-only bits, like a rewritten one.
  EXPECT_EQ(Mode(path), 0600u);
  std::string first = Read(path);

  WL_IniRW saved;
  saved.Parse(first);
  size_t key_lines = 0;
  // Adding the comparison's bool counts the key lines; comments and section headers are not
  // counted.
  for (const WL_IniRW::Line& l : saved.lines()) key_lines += l.kind == WL_IniRW::LineKind::kKey;
  // Exactly one line per written key: no key appears twice and none goes beyond the write list.
  EXPECT_EQ(key_lines, std::size(kWriteList));
  for (const WrittenKey& w : kWriteList) {
    std::string value;
    EXPECT_TRUE(saved.GetValue(w.section, w.key, &value)) << w.key;
  }

  Settings reloaded;
  LoadSettings(path, dir_.path(), &reloaded);
  EXPECT_TRUE(reloaded == s);
  // A second save finds every key in place and changes nothing.
  ASSERT_TRUE(SaveSettings(path, reloaded));
  EXPECT_EQ(Read(path), first);
  // The atomic write leaves nothing beside the file.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    // rfind at position 0 is a prefix test, so any entry beside new.ini whose name starts with
    // that text is counted too.
    entries += e.path().filename().string().rfind("new.ini", 0) == 0;
  }
  // Only new.ini itself may match.
  EXPECT_EQ(entries, 1u);
}

// Each refused save returns false, and an existing file keeps its bytes.
TEST_F(SettingsTest, SaveRefusesAndLeavesTheFileAlone) {
  const std::string before = "[OrvSvrSet]\nUser_Max=8\n; mine\n";
  std::string path = Write("set.ini", before);
  Settings s;
  LoadSettings(path, dir_.path(), &s);

  // A line break in a text would turn the rest of it into lines of their own.
  Settings broken = s;
  broken.mail_subject = "two\nlines";
  EXPECT_FALSE(SaveSettings(path, broken));
  EXPECT_EQ(Read(path), before);

  // Something that is there but is not a readable file is never replaced:
  // the keys set by hand would be lost with it.
  std::string fifo = dir_.path() + "fifo.ini";
  // A named pipe exists but is not a regular file.
  ASSERT_TRUE(platform::MakeFifo(fifo));
  EXPECT_FALSE(SaveSettings(fifo, s));
  // Still a pipe after the refused save, so it was not replaced by a new file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // A folder path is refused in the same way.
  EXPECT_FALSE(SaveSettings(MakeDir("a_folder"), s));
  // A path whose parent folders do not exist cannot be written, and the save reports failure.
  EXPECT_FALSE(SaveSettings(dir_.path() + "no/such/folder/set.ini", s));
}

}  // namespace
}  // namespace orvel
