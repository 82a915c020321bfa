// Tests of the main window's model (status codes, menus, list lines) and
// of the quick actions with a recording launcher.
#include "admin/main_model.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/quick_actions.h"
#include "config/ini_rw.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel::admin {
namespace {

// Only Stopped and Running get a status text and commands of their own; every other code, paused
// and the failures included, is shown like Not installed, with Install as the only command
// offered.
TEST(MainModelTest, MenusFollowTheStatusCode) {
  MainTexts t;
  struct Case {
    int code;
    bool install, start, stop, uninstall;
    std::string text;
  } cases[] = {
      {kStatusStopped, false, true, false, true, "Server status: Stopped"},
      {kStatusRunning, false, false, true, false, "Server status: Running"},
      {kStatusNotInstalled, true, false, false, false, "Server status: Not installed."},
      {kStatusPaused, true, false, false, false, "Server status: Not installed."},
      {kStatusNoManager, true, false, false, false, "Server status: Not installed."},
      {kStatusQueryFailed, true, false, false, false, "Server status: Not installed."},
      {kStatusOther, true, false, false, false, "Server status: Not installed."},
  };
  // Each expectation streams the code, so a failure names the case it came from.
  for (const Case& c : cases) {
    MenuState s = MenuStateFor(c.code, t);
    EXPECT_EQ(s.install, c.install) << c.code;
    EXPECT_EQ(s.start, c.start) << c.code;
    EXPECT_EQ(s.stop, c.stop) << c.code;
    EXPECT_EQ(s.uninstall, c.uninstall) << c.code;
    EXPECT_EQ(s.status_text, c.text) << c.code;
  }
  // The default MainTexts need no language file, so the title can be checked in the same test.
  EXPECT_EQ(MainTitle(), "Orvelcfg [3.80.1]");
}

// A service manager that, like the real one, refuses to start a service
// that has not stopped yet; a stopping service stops once waited for.
class StoppingServices : public platform::ServiceControl {
 public:
  // Install and Uninstall always report success (0); this test does not use them.
  int Install(const platform::ServiceRecord&) override { return 0; }
  int Uninstall(const std::string&) override { return 0; }
  // Start refuses with kErrorServiceAlreadyRunning in any state but kStopped, so a stop-pending
  // service is refused just as a running one is.
  int Start(const std::string&) override {
    calls.push_back("start");
    if (state != platform::ServiceState::kStopped) return platform::kErrorServiceAlreadyRunning;
    state = platform::ServiceState::kRunning;
    return 0;
  }
  // Stop only moves the service to kStopPending, so the service has not really stopped when the
  // model next looks at it.
  int Stop(const std::string&) override {
    calls.push_back("stop");
    state = platform::ServiceState::kStopPending;
    return 0;
  }
  int Query(const std::string&, platform::ServiceStatus* status) const override {
    status->state = state;
    return 0;
  }
  // Waiting finishes any pending stop, whatever state was wanted; the state reported is then the
  // current one.
  int WaitForState(const std::string&, platform::ServiceState wanted, int64_t,
                   platform::ServiceStatus* status) const override {
    calls.push_back("wait");
    if (state == platform::ServiceState::kStopPending) state = platform::ServiceState::kStopped;
    status->state = state == wanted ? wanted : state;
    return 0;
  }
  const std::string& dir() const override { return dir_; }

  // Mutable because the const Query and WaitForState also record calls or change the state.
  mutable std::vector<std::string> calls;
  // The fake starts out running, so the first Refresh gives kStatusRunning.
  mutable platform::ServiceState state = platform::ServiceState::kRunning;

 private:
  std::string dir_ = "/nonexistent/services";
};

// Stop pending shows as stopped with Start offered; Start then waits for
// the stop to finish instead of being refused, and a stopped service
// starts at once.
TEST(MainModelTest, StartAfterStopWaitsForAServiceStillStopping) {
  testing::TempDir dir;
  StoppingServices services;
  MainModel model(ToolPaths{dir.path(), dir.path()}, &services);
  // A no-op sleep, so the waits of the commands cost the test no time.
  model.sleep = [](int) {};
  EXPECT_EQ(model.Refresh(), kStatusRunning);
  model.Stop();
  EXPECT_EQ(services.state, platform::ServiceState::kStopPending);
  // The model shows a stop-pending service as kStatusStopped, which is why Start is offered while
  // the fake would still refuse it.
  EXPECT_EQ(model.code(), kStatusStopped);
  EXPECT_EQ(model.State().status_text, "Server status: Stopped");
  EXPECT_TRUE(model.State().start);
  model.Start();
  // "wait" comes between "stop" and "start": Start waits for the stop to finish first; without
  // that wait the fake's start would be refused.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"stop", "wait", "start"}));
  EXPECT_EQ(model.code(), kStatusRunning);

  services.calls.clear();
  services.state = platform::ServiceState::kStopped;
  model.Start();
  // An already stopped service gets a plain start with no wait.
  EXPECT_EQ(services.calls, std::vector<std::string>{"start"});
  EXPECT_EQ(model.code(), kStatusRunning);
}

// Each address is printed as eight hex groups with no "::" shortening, after a tag that says
// whether it is local.
TEST(MainModelTest, Ipv6Lines) {
  auto addr = [](const char* text) {
    platform::Endpoint a;
    EXPECT_TRUE(platform::ParseIp(text, &a)) << text;
    return a;
  };
  // fe80::1 (link-local) is tagged local, while 2001:db8::1 on the next line is tagged Internet.
  EXPECT_EQ(Ipv6Line("L:", addr("fe80::1"), false), "L:[Local ip]  fe80:0:0:0:0:0:0:1");
  EXPECT_EQ(Ipv6Line("L:", addr("2001:db8::1"), false), "L:[Internet]  2001:db8:0:0:0:0:0:1");
  // The loopback ::1 is also tagged local.
  EXPECT_EQ(Ipv6Line("L:", addr("::1"), false), "L:[Local ip]  0:0:0:0:0:0:0:1");
  // febf::2 still counts as local; with prc_locale the tags are the Chinese ones.
  EXPECT_EQ(Ipv6Line("L:", addr("febf::2"), true), "L:[内网地址]  febf:0:0:0:0:0:0:2");
  // The unspecified address from Endpoint::Any(6) is tagged Internet, not local.
  EXPECT_EQ(Ipv6Line("L:", platform::Endpoint::Any(6), true), "L:[公网地址]  0:0:0:0:0:0:0:0");
}

TEST(MainModelTest, SettingsSummary) {
  LangStrings lang;
  // With no settings document the summary is the single warning line and nothing else, not even
  // the key help.
  std::vector<std::string> missing = SettingsLines(nullptr, lang);
  EXPECT_EQ(missing, std::vector<std::string>{"Warning: service config file not found."});
  WL_IniRW ini;
  ini.Parse(
      "[OrvSetSimple]\nMode_GuestSimplest=1\n[OrvSvrSet]\nIpv4_Enable=1\nPort_Service=2121\n"
      "Port_Serviceipv6=2121\nHttp_serviceport=8080\nHttp_serviceportipv6=8080\nUser_Max=16\n"
      "Timeout_Noop=300\nCode_Shake=18446744073709551615\nLocalPasv_Disable=1\nTimer_Shutdown=2\n");
  std::vector<std::string> lines = SettingsLines(&ini, lang);
  // Guards the indexed checks below against a shorter result.
  ASSERT_GE(lines.size(), 10u);
  // Only the prefix of the security-warning line is checked.
  EXPECT_EQ(lines[0].rfind("Security warning:", 0), 0u);
  EXPECT_EQ(lines[1],
            "Service config: Ipv4=Enable , ipv6=Disable , ftp port=2121  ,ftp ipv6 port=2121 , "
            "http port=8080 , http ipv6 port=8080");
  // The nettype keys are not in the text; they show as 0.
  EXPECT_EQ(lines[3], "Service config: Max online user:16 [0=default], ipv4 nettype=0 , ipv6 nettype=0");
  EXPECT_EQ(lines[4], "Service config: Noop timeout:300 [seconds]");
  // Code_Shake is 2^64-1 in the file and is printed as -1, the same 64 bits read as a signed
  // number.
  EXPECT_EQ(lines[5],
            "Service config: Server shake code=-1 server encode code=0 Ftp raw text login:0");
  // Joint_Transfer and Http_Mimetype are not in the parsed text, yet "Yes" and 5 are expected.
  EXPECT_EQ(lines[7], "Service config: Joint transfer=Yes");
  EXPECT_EQ(lines[9], "Service config: Limit http mime type:5");
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  // LocalPasv_Disable=1 brings the passive-mode warning; Timer_Shutdown=2 is expected to bring
  // both shutdown lines.
  EXPECT_TRUE(has("Service config: Warning!!! Deny passive connect mode : Enable"));
  EXPECT_TRUE(has("Service config: System auto shutdown by timer : Enable"));
  EXPECT_TRUE(has("Service config: Server auto shutdown by timer : Enable"));
  EXPECT_FALSE(has("Service account in sha256 protect mode!"));
  // The key-help lines come last.
  EXPECT_EQ(lines.back(), "F1 : open website");
  // Settings of our own show only when they change something.
  EXPECT_FALSE(has("Service config: Standard FTP clients mode : Enable"));
  // A second document that sets only the added keys; each of their lines must appear once the key
  // is set.
  ini.Parse("[OrvSvrSet]\nFtp_StdClients=1\nShare_WideLinks=1\nTLS_RequireReuse=1\nUser_MaxPerIp=16\n");
  lines = SettingsLines(&ini, lang);
  for (const char* line : {"Service config: Standard FTP clients mode : Enable",
                           "Service config: Shares follow links out (read only) : Enable",
                           "Service config: TLS data needs the control session : Enable",
                           "Service config: Connections per address:16"}) {
    EXPECT_TRUE(has(line)) << line;
  }
}

// Records each argv instead of running it and always reports success, so tests can check the exact
// commands.
class RecordingLauncher : public platform::ProgramLauncher {
 public:
  bool Launch(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> started;
};

class QuickActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.base = dir_.path();
    paths_.image_dir = dir_.path();
    // The actions read and write files under config/, so the folder must exist before any test
    // writes there.
    std::filesystem::create_directory(dir_.path() + "config");
  }
  // Reads in binary mode so "\r\n" line ends reach the comparisons unchanged.
  std::string Read(const std::string& rel) {
    std::ifstream in(paths_.File(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  orvel::testing::TempDir dir_;
  ToolPaths paths_;
};

TEST_F(QuickActionsTest, FirewallPortsAndRules) {
  // With no set.ini the ports fall back to their defaults: FTP 21 and fixed data port 2020.
  FirewallPorts defaults = ReadFirewallPorts(paths_.File("config/set.ini"));
  EXPECT_EQ(defaults.ftp4, 21);
  EXPECT_EQ(defaults.fixed6, 2020);
  // Out-of-range values take their replacements: Port_Service 0 < 1 gives 21, Http_serviceport
  // 65535 > 65533 gives 80, Port_FixDataConnect 1024 < 1025 gives 2020; 2121 and 3000 are in range
  // and stay.
  std::ofstream(paths_.File("config/set.ini"))
      << "[OrvSvrSet]\nPort_Service=0\nPort_Serviceipv6=2121\nHttp_serviceport=65535\n"
         "Port_FixDataConnect=1024\nPort_FixDataConnectIPV6=3000\n";
  FirewallPorts p = ReadFirewallPorts(paths_.File("config/set.ini"));
  EXPECT_EQ(p.ftp4, 21);
  EXPECT_EQ(p.ftp6, 2121);
  EXPECT_EQ(p.http4, 80);
  EXPECT_EQ(p.fixed4, 2020);
  EXPECT_EQ(p.fixed6, 3000);
  std::vector<platform::FirewallRule> rules = FirewallRulesFor(paths_);
  std::vector<std::string> names;
  for (const auto& r : rules) names.push_back(r.name);
  // The rule names do not follow the ports read: the IPv6 fixed-port rule keeps the name
  // OrveldTcp2020_open6 even though its port is 3000, as the nft check below shows.
  EXPECT_EQ(names, (std::vector<std::string>{"Orveld_Prog", "OrveldTcp21_openv4",
                                             "OrveldTcp8080_openv4", "OrveldTcp2020_openv4",
                                             "OrveldTcp21_open6", "OrveldTcp8080_open6",
                                             "OrveldTcp2020_open6"}));
  // An Orvhome file in the base folder adds a second program rule at the end of the list.
  std::ofstream(paths_.File("Orvhome")) << "x";
  EXPECT_EQ(FirewallRulesFor(paths_).back().name, "Orvhome_Prog");

  RecordingLauncher launcher;
  // Not root with nftables: one pkexec-wrapped nft launch, with the whole rule script as the third
  // argument.
  AddServerFirewallRules(paths_, platform::FirewallFrontEnd::kNftables, false, &launcher);
  ASSERT_EQ(launcher.started.size(), 1u);
  const std::vector<std::string>& argv = launcher.started[0];
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "pkexec");
  EXPECT_EQ(argv[1], "nft");
  EXPECT_NE(argv[2].find("meta nfproto ipv4 tcp dport 21 accept comment \"OrveldTcp21_openv4\""),
            std::string::npos);
  EXPECT_NE(argv[2].find("meta nfproto ipv6 tcp dport 3000 accept comment \"OrveldTcp2020_open6\""),
            std::string::npos);
  launcher.started.clear();
  // As root with ufw: six launches, as many as the port rules, each run directly without pkexec.
  AddServerFirewallRules(paths_, platform::FirewallFrontEnd::kUfw, true, &launcher);
  ASSERT_EQ(launcher.started.size(), 6u);
  EXPECT_EQ(launcher.started[0][0], "ufw");  // root: no pkexec
}

TEST_F(QuickActionsTest, OpenersAndCompanions) {
  RecordingLauncher launcher;
  // Three files are opened with xdg-open; the first is myaccount.ini and the third is set.ini.
  OpenSettingsFiles(paths_, &launcher);
  ASSERT_EQ(launcher.started.size(), 3u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", paths_.File("config/myaccount.ini")}));
  EXPECT_EQ(launcher.started[2][1], paths_.File("config/set.ini"));
  // A companion or report that does not exist yet fails without launching; once the files are
  // created both succeed.
  EXPECT_FALSE(StartCompanion(paths_, "Dskprobe", &launcher));
  EXPECT_FALSE(OpenReport(paths_, &launcher));
  std::ofstream(paths_.File("config/report.txt")) << "r";
  std::ofstream(paths_.File("Netprobe")) << "#!/bin/sh\n";
  EXPECT_TRUE(OpenReport(paths_, &launcher));
  EXPECT_TRUE(StartCompanion(paths_, "Netprobe", &launcher));
  OpenWebPage(&launcher);
  EXPECT_TRUE(launcher.started.back()[1].ends_with("/cn/index.htm"));
}

TEST_F(QuickActionsTest, ShareAllDisks) {
  // Shares cannot be rewritten while the server is running; when it is stopped there is no
  // refusal.
  EXPECT_EQ(*ShareAllDisksRefusal(kStatusRunning),
            "Service is running now, can not rewrite setting file");
  EXPECT_FALSE(ShareAllDisksRefusal(kStatusStopped).has_value());
  std::vector<platform::MountEntry> all = {{"/", "ext4", "/dev/sda1"},
                                           {"/data", "ext4", "/dev/sdb1"},
                                           {"/media/films", "xfs", "/dev/sdc1"},
                                           {"/srv/tool", "ext4", "/dev/sdd1"}};
  // Of the four mounts, "/" and the one holding the tool's folder (/srv/tool) are left out, which
  // leaves /data and /media/films, named Driver_ plus the last path part and given a trailing
  // slash.
  std::vector<DiskShare> disks = DisksToShare(all, all, "/srv/tool/orvel/");
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].name, "Driver_data");
  EXPECT_EQ(disks[1].path, "/media/films/");
  std::ofstream(paths_.File("config/myshare.txt")) << "0:0*old*/srv/old\r\n";
  WriteAllDiskShares(paths_, disks);
  // Run twice, so the second run backs up the file the first one wrote.
  std::vector<std::string> lines = WriteAllDiskShares(paths_, disks);
  EXPECT_EQ(lines[0], "---------------");
  EXPECT_EQ(lines[1], "0:0*Driver_data*/data/");
  // The old entry is gone: the file is rewritten as a header line, one 0:0 entry per disk and
  // ";End ", all with CRLF line ends.
  EXPECT_EQ(Read("config/myshare.txt"),
            ";;donwload:upload*mapname*real_path;\r\n0:0*Driver_data*/data/\r\n"
            "0:0*Driver_films*/media/films/\r\n;End \r\n");
  // The second run keeps the first run's file as the backup.
  EXPECT_EQ(Read("config/mysharebk.txt"), Read("config/myshare.txt"));
}

TEST_F(QuickActionsTest, SimpleMode) {
  // Simple mode may be switched on while the service is not installed, but not while it is
  // running.
  EXPECT_TRUE(SimpleModeAllowed(paths_, kStatusNotInstalled));
  EXPECT_FALSE(SimpleModeAllowed(paths_, kStatusRunning));
  std::ofstream(paths_.File("config/set.ini")) << "; keep\n[OrvSvrSet]\nUser_Max=9\n";
  // Enabling sets Mode_GuestSimplest in OrvSetSimple and keeps the settings already there
  // (User_Max stays 9).
  ASSERT_TRUE(EnableSimpleMode(paths_));
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(paths_.File("config/set.ini")));
  EXPECT_EQ(ini.GetInt("OrvSetSimple", "Mode_GuestSimplest", 0), 1);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "User_Max", 0), 9);
  // An existing safeserver.txt, even an empty one, blocks simple mode.
  std::ofstream(paths_.File("safeserver.txt")) << "";
  EXPECT_FALSE(SimpleModeAllowed(paths_, kStatusNotInstalled));
}

}  // namespace
}  // namespace orvel::admin
