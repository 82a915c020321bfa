// Tests of the settings load: range rules, built-in values against file
// defaults, path rules, the mail password and the start corrections.
#include "config/settings.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "config/password_cipher.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Writes set.ini with `body` and loads it.
  Settings Load(const std::string& body) {
    std::string path = dir_.path() + "set.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    Settings s;
    LoadSettings(path, dir_.path(), &s);
    return s;
  }

  std::string MakeDir(const std::string& rel) {
    std::string p = dir_.path() + rel;
    std::error_code ignored;
    std::filesystem::create_directory(p, ignored);
    return p;
  }

  std::string MakeFile(const std::string& rel) {
    std::string p = dir_.path() + rel;
    std::ofstream(p) << "pem\n";
    return p;
  }

  testing::TempDir dir_;
};

struct ClampCase {
  const char* name;
  const char* body;  // lines of section OrvSvrSet
  std::function<int64_t(const Settings&)> get;
  int64_t expected;
};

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
    Settings s = Load(std::string("[OrvSvrSet]\n") + c.body + "\n");
    EXPECT_EQ(c.get(s), c.expected) << c.name;
  }
}

TEST_F(SettingsTest, BuiltInValuesOnlyWhenTheFileIsMissing) {
  Settings missing;
  LoadSettings(dir_.path() + "no-such.ini", dir_.path(), &missing);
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
  EXPECT_EQ(missing.cipher_key1, kDefaultCipherKey1);
  EXPECT_EQ(missing.account_salt, kDefaultCipherKey2);
  EXPECT_EQ(missing.http_session_count, 63 + 8);

  Settings empty = Load("");
  EXPECT_EQ(empty.nettype_ipv4, 0);
  EXPECT_EQ(empty.timeout_login, 65);
  EXPECT_EQ(empty.threadpool_ftpipv4, 4);
  EXPECT_EQ(empty.threadpool_http, 6);
  EXPECT_EQ(empty.ftpmempool_blocks, 10u);
  EXPECT_FALSE(empty.antipassattack_enable);
  EXPECT_TRUE(empty.net_smartclose);
  EXPECT_EQ(empty.subtitle_key1, "chine");
  EXPECT_EQ(empty.subtitle_key4, "Zh");
  EXPECT_EQ(empty.mail_subject, "_Orvel_dnsmail_");
  EXPECT_EQ(empty.encode_string, kDefaultEncodeString);
  EXPECT_EQ(empty.timer_seconds, 270000);
  EXPECT_EQ(empty.port_fixdataconnect, 2020);

  // A folder in place of the file counts as missing.
  Settings folder;
  LoadSettings(MakeDir("set_dir"), dir_.path(), &folder);
  EXPECT_EQ(folder.timeout_login, 70);
}

TEST_F(SettingsTest, TimedShutdownHours) {
  Settings keep = Load("[OrvSvrSet]\nTimer_Shutdown=1\nStr_TimerHour=25,7\n");
  EXPECT_EQ(keep.timer_shutdown, 1);
  EXPECT_EQ(keep.timer_hours[0], -1);
  EXPECT_EQ(keep.timer_hours[1], 7);
  EXPECT_EQ(keep.timer_hours[2], -1);

  EXPECT_EQ(Load("[OrvSvrSet]\nTimer_Shutdown=1\nStr_TimerHour=25,30\n").timer_shutdown, 0);
  EXPECT_EQ(Load("[OrvSvrSet]\nTimer_Shutdown=2\n").timer_shutdown, 0);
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

TEST_F(SettingsTest, BackupFolderRule) {
  std::string data = MakeDir("data");
  std::string copy = MakeDir("data/copy");
  std::string data2 = MakeDir("data2");
  std::string other = MakeDir("other");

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

  const std::string rejected[] = {
      "relative/dir",     data + "/../data", dir_.path() + "missing", data + "\\x", "/",
      dir_.path() + "a:b"};
  for (const std::string& bad : rejected) {
    Settings s =
        Load("[OrvTimerBackup]\nBackup_source_1=" + other + "\nBackup_dest_1=" + bad + "\n");
    EXPECT_EQ(s.backup_dest_1, "") << bad;
  }
  // Without a source the pair is incomplete and its destination is dropped.
  EXPECT_EQ(Load("[OrvTimerBackup]\nBackup_dest_1=" + other + "\n").backup_dest_1, "");
}

TEST_F(SettingsTest, LogPathRule) {
  std::string logs = MakeDir("logs");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "\n").log_path, logs + "/");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "/\n").log_path, logs + "/");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=" + logs + "/none\n").log_path, "");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nLog_Path=logs\n").log_path, "");
}

TEST_F(SettingsTest, TlsFileRule) {
  MakeDir("config");
  MakeFile("config/cert.pem");
  MakeFile("config/key.pem");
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

  Settings folder = Load(
      "[OrvSvrSetStr]\n"
      "TLS_certificatefile=?InstallDir?config/\n"
      "TLS_privatekeyfile=?InstallDir?config/key.pem\n");
  EXPECT_EQ(folder.tls_certificatefile, "");
  EXPECT_EQ(folder.tls_privatekeyfile, "");
}

TEST_F(SettingsTest, MailPasswordAndSubject) {
  std::string encoded;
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

  Settings ok = Load("[OrvSvrMailSet]\nMail_subject=Home server\nEncode_string=ab\n");
  EXPECT_EQ(ok.mail_subject, "Home server");
  EXPECT_EQ(ok.encode_string, kDefaultEncodeString);  // two characters are too few
}

TEST_F(SettingsTest, CipherTextsFromTheSettingsFile) {
  std::string encoded;
  ASSERT_TRUE(EncodePassword("pw-with-own-keys", &encoded, "my own first key text", "my salt"));
  Settings s = Load(
      "[OrvSvrSetStr]\nCipher_Key1=my own first key text\nCipher_Key2=my salt\n"
      "[OrvSvrMailSet]\nMail_spassword=" +
      encoded + "\n");
  EXPECT_EQ(s.mail_password, "pw-with-own-keys");
  EXPECT_EQ(s.account_salt, "my salt");  // the salt follows the second key text
  EXPECT_EQ(Load("[OrvSvrSetStr]\nAccount_Salt=pepper\n").account_salt, "pepper");
  EXPECT_EQ(Load("[OrvSvrSetStr]\nCipher_Key1=\n").cipher_key1, kDefaultCipherKey1);
}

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

TEST_F(SettingsTest, DerivedAndStartCorrections) {
  Settings s = Load(
      "[OrvSvrSet]\nIpv6_Enable=1\nUser_Max=16\nThreadPool_FtpIpv4=10\n"
      "ThreadPool_FtpIpv6=7\nPort20_Mode=1\nJoint_Transfer=0\n");
  EXPECT_EQ(s.http_session_count, 2 * 16 + 5);
  EXPECT_TRUE(s.port20_mode);
  ApplyStartCorrections(&s);
  EXPECT_EQ(s.threadpool_ftpipv4, 16 / 3 + 1);  // 10 is not below 8
  EXPECT_EQ(s.threadpool_ftpipv6, 7);
  EXPECT_EQ(s.http_session_count, 37);
  EXPECT_FALSE(s.port20_mode);
  EXPECT_TRUE(s.joint_transfer);
  EXPECT_FALSE(s.net_smartclose);

  Settings one = Load("[OrvSvrSet]\nUser_Max=8\nThreadPool_FtpIpv4=10\n");
  EXPECT_EQ(one.http_session_count, 16);
  ApplyStartCorrections(&one);
  EXPECT_EQ(one.threadpool_ftpipv4, 2);  // 2 is below 8/2: left alone
  EXPECT_EQ(one.http_session_count, 20);
}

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

}  // namespace
}  // namespace orvel
