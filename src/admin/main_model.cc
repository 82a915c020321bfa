// The main window's model: service status, commands and the list lines.
#include "admin/main_model.h"

#include <cinttypes>
#include <cstdio>

#include "admin/service_control.h"
#include "config/settings.h"
#include "config/path_rules.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/net_interfaces.h"
#include "platform/thread.h"

namespace orvel::admin {
namespace {

constexpr int64_t kUninstallStopWaitMs = 30000;

template <class... A>
std::string Format(const char* fmt, A... args) {
  char buf[2048];
  std::snprintf(buf, sizeof(buf), fmt, args...);
  return buf;
}

const char* OnOff(int v) { return v != 0 ? "Enable" : "Disable"; }

// "X : Disable" when the key is set, else "X : Enable" (or the reverse).
std::string Switch(const WL_IniRW& ini, std::string_view key, const char* when_set,
                   const char* when_clear) {
  return ini.GetInt("OrvSvrSet", key, 0) != 0 ? when_set : when_clear;
}

}  // namespace

int QueryServiceCode(const platform::ServiceControl& manager) {
  platform::ServiceStatus status;
  int rc = manager.Query(kServiceName, &status);
  if (rc == platform::kErrorServiceDoesNotExist) return kStatusNotInstalled;
  if (rc == platform::kErrorAccessDenied || rc == platform::kErrorFailedServiceControllerConnect) {
    return kStatusNoManager;
  }
  if (rc != 0) return kStatusQueryFailed;
  switch (status.state) {
    case platform::ServiceState::kStopped:
    case platform::ServiceState::kStopPending:
      return kStatusStopped;
    case platform::ServiceState::kStartPending:
    case platform::ServiceState::kRunning:
      return kStatusRunning;
  }
  return kStatusOther;
}

MainTexts LoadMainTexts(const LangStrings& lang) {
  MainTexts t;
  t.not_installed = lang.Get("Dlg_String", "String_ServiceNotInstall", t.not_installed, kLangShortLimit);
  t.stopped = lang.Get("Dlg_String", "String_ServiceStopped", t.stopped, kLangShortLimit);
  t.running = lang.Get("Dlg_String", "String_ServiceRunning", t.running, kLangShortLimit);
  t.menu_title = lang.Get("Main_Menu", "Menu_MainTxt", t.menu_title, kLangShortLimit);
  const char* keys[] = {"Menu_Install", "Menu_Start", "Menu_Stop",
                        "Menu_Uninstall", "Menu_Setting", "Menu_Exit"};
  for (size_t i = 0; i < t.menu_items.size(); ++i) {
    t.menu_items[i] = lang.Get("Main_Menu", keys[i], t.menu_items[i], kLangShortLimit);
  }
  return t;
}

MenuState MenuStateFor(int code, const MainTexts& texts) {
  MenuState s;
  if (code == kStatusStopped) {
    s.start = s.uninstall = true;
    s.status_text = texts.stopped;
  } else if (code == kStatusRunning) {
    s.stop = true;
    s.status_text = texts.running;
  } else {
    s.install = true;
    s.status_text = texts.not_installed;
  }
  return s;
}

std::string MainTitle() { return Format("Orvelcfg [%d.%02d.%d]", 3, 80, 1); }

std::string Ipv6Line(const std::string& label, const platform::NetAddress& a, bool prc_locale) {
  const uint8_t* b = a.bytes;
  bool local = (b[0] == 0xFE && b[1] >= 0x80) || (a.family == 6 && a.IsLoopback());
  std::string addr;
  for (int i = 0; i < 8; ++i) {
    if (i) addr += ":";
    addr += Format("%x", (b[2 * i] << 8) | b[2 * i + 1]);
  }
  const char* fmt = local ? (prc_locale ? "%s[内网地址]  %s" : "%s[Local ip]  %s")
                          : (prc_locale ? "%s[公网地址]  %s" : "%s[Internet]  %s");
  return Format(fmt, label.c_str(), addr.c_str());
}

std::vector<std::string> SettingsLines(const WL_IniRW* settings, const LangStrings& lang) {
  std::vector<std::string> out;
  if (settings == nullptr) {
    out.push_back("Warning: service config file not found.");
    return out;
  }
  const WL_IniRW& ini = *settings;
  auto I = [&](std::string_view key, int def = 0) { return ini.GetInt("OrvSvrSet", key, def); };
  auto U = [&](std::string_view key) { return ini.GetUint("OrvSvrSet", key, 0); };
  auto L = [&](std::string_view key) { return ini.GetInt64("OrvSvrSet", key, 0); };
  auto UL = [&](std::string_view key) { return ini.GetUint64("OrvSvrSet", key, 0); };
  if (ini.GetInt("OrvSetSimple", "Mode_GuestSimplest", 0) != 0) {
    out.push_back(lang.Get("Dlg_String", "String_SimpleModeWarning",
                           "Security warning: server config file , Mode_GuestSimplest is enabled! "
                           "Server will share all disks for anyone in local net.",
                           kLangListLimit));
  }
  out.push_back(Format(
      "Service config: Ipv4=%s , ipv6=%s , ftp port=%u  ,ftp ipv6 port=%u , http port=%u , "
      "http ipv6 port=%u",
      OnOff(I("Ipv4_Enable")), OnOff(I("Ipv6_Enable")), U("Port_Service"), U("Port_Serviceipv6"),
      U("Http_serviceport"), U("Http_serviceportipv6")));
  out.push_back(Format("Service config: Account level=%d, upnp=%s internet_norawtxtpass=%d",
                       I("Account_Encode"), OnOff(I("Upnp_Enable")), I("Password_Norawtext")));
  out.push_back(Format(
      "Service config: Max online user:%d [0=default], ipv4 nettype=%d , ipv6 nettype=%d",
      I("User_Max"), I("Nettype_Ipv4"), I("Nettype_Ipv6")));
  out.push_back(Format("Service config: Noop timeout:%" PRId64 " [seconds]", L("Timeout_Noop")));
  out.push_back(Format(
      "Service config: Server shake code=%" PRId64 " server encode code=%" PRId64
      " Ftp raw text login:%d",
      static_cast<int64_t>(UL("Code_Shake")), static_cast<int64_t>(UL("Code_Server")),
      I("Password_Norawtext")));
  out.push_back(Format("Service config: Thread pool ftp ipv4=%d ipv6=%d http=%d Sub-title:%d:%d",
                       I("ThreadPool_FtpIpv4"), static_cast<int>(U("ThreadPool_FtpIpv6")),
                       I("ThreadPool_Http"), I("Media_Subtitle"), I("Subtitle_MultiSearch")));
  out.push_back(Format("Service config: Joint transfer=%s", I("Joint_Transfer", 1) ? "Yes" : "No"));
  out.push_back(Format("Service config: Ftp tls ipv4:%d ipv6:%d , https ipv4:%d ipv6:%d",
                       I("Ftpssl_Ipv4"), I("Ftpssl_Ipv6"), I("Http_ipv4ssl"), I("Http_ipv6ssl")));
  out.push_back(Format("Service config: Limit http mime type:%d", I("Http_mimetype", 5)));
  out.push_back(Switch(ini, "Tempid_Disable", "Service config: Temp session login : Disable",
                       "Service config: Temp session login : Enable"));
  out.push_back(Switch(ini, "ParallelIO_Disable", "Service config: Parallel disk io mode: Disable",
                       "Service config: Parallel disk io mode: Enable"));
  out.push_back(Format(I("FixDataConnect_Enable")
                           ? "Service config: Fixed port data connect mode : Enable [ipv4 : %u , "
                             "ipv6 : %u , timeout : %" PRId64 ":%" PRId64 "]"
                           : "Service config: Fix port data connect mode : Disable [ipv4 : %u , "
                             "ipv6 : %u , timeout : %" PRId64 ":%" PRId64 "]",
                       U("Port_FixDataConnect"), U("Port_FixDataConnectIPV6"),
                       L("Timeout_Fixdataconnect"), L("Timeout_Fixdatawait")));
  if (I("LocalPasv_Disable")) {
    out.push_back("Service config: Warning!!! Deny passive connect mode : Enable");
  }
  out.push_back(Switch(ini, "Disable_Autodelmapfile",
                       "Service config: Auto remove old map file : Disable",
                       "Service config: Auto remove old map file : Enable"));
  out.push_back(Switch(ini, "Autoumap_OnDisconnect",
                       "Service config: Auto remove map file on disconnect : Enable",
                       "Service config: Auto remove map file on disconnect : Disable"));
  out.push_back(Switch(ini, "Linux_DiskSleepCmd",
                       "Service config: Disk stand-by daemon for linux : Enable",
                       "Service config: Disk stand-by daemon for linux : Disable"));
  if (I("Account_Sha256")) out.push_back("Service account in sha256 protect mode!");
  out.push_back(Switch(ini, "Ddnscmd_Enable", "Service config: DDNS command damon : Enable",
                       "Service config: DDNS command damon : Disable"));
  out.push_back(Switch(ini, "Longtimemap_Disable", "Service config: Long time file map : Disable",
                       "Service config: Long time file map : Enable"));
  out.push_back(Switch(ini, "Longtimemap_Alluser",
                       "Service config: Long time file map by all user : Enable",
                       "Service config: Long time file map by all user : Disable"));
  out.push_back(Switch(ini, "Http_disable", "Service config: Http service : Disable",
                       "Service config: Http service : Enable"));
  out.push_back(Switch(ini, "Ftp_Listextendpara",
                       "Service config: Compatible with list bad parameter : Enable",
                       "Service config: Compatible with list bad parameter : Disable"));
  if (I("Ftp_StdClients")) out.push_back("Service config: Standard FTP clients mode : Enable");
  if (I("Share_WideLinks")) out.push_back("Service config: Shares follow links out (read only) : Enable");
  if (I("TLS_RequireReuse")) out.push_back("Service config: TLS data needs the control session : Enable");
  if (I("User_MaxPerIp") > 0) {
    out.push_back(Format("Service config: Connections per address:%d", I("User_MaxPerIp")));
  }
  out.push_back(Format("Service config: Hash function: normal:%d backup:%d  User:[%s]",
                       I("FtpHash_Mode"), I("BackupHash_Mode"), I("AdminOnly_Hash") ? "Admin" : "All"));
  out.push_back(Format("Service config: Log level:%d", I("Log_Level")));
  if (I("Timer_Shutdown") > 0) {
    out.push_back("Service config: System auto shutdown by timer : Enable");
  }
  if (I("Internethttp_Disable")) out.push_back("Service config: Disable http connection from internet");
  out.push_back(Switch(ini, "Timer_Shutdown", "Service config: Server auto shutdown by timer : Enable",
                       "Service config: Server auto shutdown by timer : Disable"));
  out.push_back(Switch(ini, "NetClose_Enable", "Service config: Remote shutdown command : Enable",
                       "Service config: Remote shutdown command : Disable"));
  out.push_back(Switch(ini, "Search_Disable", "Service config: Memory cache for search: Disable",
                       "Service config: Memory cache for search: Enable"));
  if (I("PreRead_Enable")) {
    out.push_back(I("PreRead_DefaultOpen")
                      ? "Service config: pre-read system is enabled and by default"
                      : "Service config: pre-read system is enabled but default closed");
  } else {
    out.push_back("Service config: pre-read system is disabled");
  }
  if (I("Ftpmd5_Disable")) {
    out.push_back(
        "Service config: Warning!!! Encoded password with md5 and salt was "
        "disabled!(Ftpmd5_Disable)");
  }
  if (I("PortMode_Disable")) out.push_back("Service config: Warning! Port connect mode is disabled!");
  struct Help {
    const char* key;
    const char* fallback;
  } help[] = {
      {"String_InitKeyInfo1", "ctrl alt c: open config file"},
      {"String_InitKeyInfo2", "ctrl alt f: set windows firewall"},
      {"String_InitKeyInfo3", "ctrl alt r: refresh service status"},
      {"String_InitKeyInfo6", "ctrl alt d: add all disks except driver c:"},
      {"String_InitKeyInfo8",
       "ctrl alt p: auto config server for anyone , and share all disks[except c], Warning: this "
       "is a dangerous operation."},
      {"String_InitKeyInfo10", "ctrl alt e: Encode password for Orvel server config file"},
      {"String_InitKeyInfo7", "F1 : open website"},
  };
  for (const Help& h : help) out.push_back(lang.Get("Dlg_String", h.key, h.fallback, kLangListLimit));
  return out;
}

ToolPaths CurrentToolPaths() {
  ToolPaths p;
  p.image_dir = platform::ExecutableDir();
  p.base = platform::DefaultBaseDir(p.image_dir);
  return p;
}

MainModel::MainModel(ToolPaths paths, platform::ServiceControl* manager)
    : sleep([](int ms) { platform::SleepMs(ms); }), paths_(std::move(paths)), manager_(manager) {}

std::string MainModel::LanguageFile() const {
  return paths_.File(LanguageFileFor(ProcessLocale()));
}

int MainModel::Refresh() {
  code_ = QueryServiceCode(*manager_);
  platform::ServiceStatus status;
  stop_reason_.clear();
  if ((code_ == kStatusStopped || code_ == kStatusRunning) &&
      manager_->Query(kServiceName, &status) == 0) {
    stop_reason_ = status.message;
  }
  return code_;
}

MenuState MainModel::State() const {
  LangStrings lang(LanguageFile());
  MenuState s = MenuStateFor(code_, LoadMainTexts(lang));
  if (!stop_reason_.empty()) s.status_text += "  |  " + stop_reason_;
  if (!save_error_.empty()) s.status_text += "  |  " + save_error_;
  return s;
}

std::vector<std::string> MainModel::BuildList() {
  std::vector<std::string> out;
  LangStrings lang(LanguageFile());
  if (first_build_) out.push_back(MainTitle());
  first_build_ = false;

  // A source-address probe towards an address drawn from the tick counter;
  // a datagram socket that sends nothing.
  uint64_t d = static_cast<uint64_t>(platform::TickMs()) % 101 + 23;
  uint64_t c = static_cast<uint64_t>(platform::TickMs()) % 198 + 17;
  uint64_t b = static_cast<uint64_t>(platform::TickMs()) % 202 + 1;
  uint64_t a = static_cast<uint64_t>(platform::TickMs()) % 78 + 20;
  platform::NetAddress probe =
      platform::NetAddress::FromIpv4(static_cast<uint32_t>(a << 24 | b << 16 | c << 8 | d), 2800);
  platform::NetAddress source;
  uint32_t v4 = platform::SourceAddressFor(probe, &source) ? source.Ipv4HostOrder() : 0;
  std::string label4 =
      lang.Get("Dlg_String", "String_LocalIpv4_address", "Local ipv4 address:", kLangListLimit);
  out.push_back(Format("%s %u.%u.%u.%u", label4.c_str(), v4 >> 24, (v4 >> 16) & 255,
                       (v4 >> 8) & 255, v4 & 255));

  std::string label6 =
      lang.Get("Dlg_String", "String_LocalIpv6_address", "Local ipv6 address:", kLangListLimit);
  bool prc = LocaleIsPrcChinese(ProcessLocale());
  std::vector<platform::NetAddress> v6 = platform::LocalAddresses(6, false);
  if (v6.size() > 16) v6.resize(16);
  if (v6.empty()) v6.push_back(platform::NetAddress::Any(6));
  for (const platform::NetAddress& addr : v6) out.push_back(Ipv6Line(label6, addr, prc));

  std::string settings_path = paths_.File(kSettingsFile);
  WL_IniRW ini;
  bool exists = platform::IsReadableFile(settings_path) &&
                ini.Open(settings_path, WL_IniRW::kToolPieceChars);
  for (std::string& line : SettingsLines(exists ? &ini : nullptr, lang)) out.push_back(std::move(line));
  return out;
}

void MainModel::Install(bool auto_start) {
  if (Refresh() != kStatusNotInstalled) return;
  InstallService(*manager_, paths_.image_dir, paths_.base, auto_start);
  Refresh();
}

void MainModel::Start() {
  manager_->Start(kServiceName);
  sleep(10);
  sleep(200);
  Refresh();
}

void MainModel::Stop() {
  manager_->Stop(kServiceName);
  sleep(350);
  Refresh();
}

void MainModel::Uninstall() {
  UninstallService(*manager_, kUninstallStopWaitMs);
  Refresh();
}

}  // namespace orvel::admin
