// The main window's model: service status, commands and the list lines.
#include "admin/main_model.h"

#include <cinttypes>
#include <cstdio>

#include "admin/service_control.h"
#include "admin/tool_words.h"
#include "config/settings.h"
#include "config/path_rules.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/net_interfaces.h"
#include "platform/thread.h"

namespace orvel::admin {
namespace {

// Wait passed to UninstallService for the service to stop.
constexpr int64_t kUninstallStopWaitMs = 30000;
// How long Start waits for a service still stopping.
constexpr int64_t kStartStopWaitMs = 30000;

// printf-style formatting into a fixed 2048-byte buffer; longer results are cut to 2047
// characters.
template <class... A>
std::string Format(const char* fmt, A... args) {
  char buf[2048];
  std::snprintf(buf, sizeof(buf), fmt, args...);
  return buf;
}


}  // namespace

// Collapses the service manager's answer into the few codes the window shows. A missing service
// gives kStatusNotInstalled; access denial or no link to the manager gives kStatusNoManager; any
// other error gives kStatusQueryFailed. Stop-pending counts as stopped and start-pending as
// running. Any state other than these four becomes kStatusOther.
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

// Each text starts as the MainTexts default and is replaced by the language file's entry when one
// exists, within kLangShortLimit.
MainTexts LoadMainTexts(const LangStrings& lang) {
  MainTexts t;
  t.not_installed = lang.Get("Dlg_String", "String_ServiceNotInstall", t.not_installed, kLangShortLimit);
  t.stopped = lang.Get("Dlg_String", "String_ServiceStopped", t.stopped, kLangShortLimit);
  t.running = lang.Get("Dlg_String", "String_ServiceRunning", t.running, kLangShortLimit);
  t.menu_title = lang.Get("Main_Menu", "Menu_MainTxt", t.menu_title, kLangShortLimit);
  // The order matches menu_items: Install, Start, Stop, Uninstall, Setting, Exit. The loop runs to
  // menu_items.size(), so this array needs at least that many keys.
  const char* keys[] = {"Menu_Install", "Menu_Start", "Menu_Stop",
                        "Menu_Uninstall", "Menu_Setting", "Menu_Exit"};
  for (size_t i = 0; i < t.menu_items.size(); ++i) {
    t.menu_items[i] = lang.Get("Main_Menu", keys[i], t.menu_items[i], kLangShortLimit);
  }
  return t;
}

// Only a stopped service offers Start and Uninstall, and only a running one offers Stop. Every
// other code (not installed, no manager, failed query, other) offers Install and shows the
// not-installed text.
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

std::string Ipv6Line(const std::string& label, const platform::Endpoint& a, bool prc_locale) {
  const uint8_t* b = a.bytes;
  // Local means the first 16 bits fall in fe80 to feff, or the address is an IPv6 loopback;
  // everything else is labelled as an Internet address.
  bool local = (b[0] == 0xFE && b[1] >= 0x80) || (a.family == 6 && a.IsLoopback());
  std::string addr;
  for (int i = 0; i < 8; ++i) {
    if (i) addr += ":";
    // Each of the eight 16-bit groups is printed in lowercase hex without leading zeros or
    // zero-run compression, so fe80::1 comes out as "fe80:0:0:0:0:0:0:1".
    addr += Format("%x", (b[2 * i] << 8) | b[2 * i + 1]);
  }
  const char* fmt = local ? (prc_locale ? "%s[内网地址]  %s" : "%s[Local ip]  %s")
                          : (prc_locale ? "%s[公网地址]  %s" : "%s[Internet]  %s");
  return Format(fmt, label.c_str(), addr.c_str());
}

// Turns the server settings into the summary lines of the main list, followed by the fixed
// keyboard help lines. With no settings, only the not-found warning is returned, without help
// lines.
std::vector<std::string> SettingsLines(const WL_IniRW* settings, const LangStrings& lang) {
  std::vector<std::string> out;
  // Every line is a text of the language file's Summary_Lines section,
  // "%1" ... standing for the values.
  auto line = [&](std::string_view key, std::string_view fallback,
                  const std::vector<std::string>& args = {}) {
    return FillIn(lang.Get("Summary_Lines", key, fallback, kLangListLimit), args);
  };
  if (settings == nullptr) {
    out.push_back(line("Sum_NoConfig", "Warning: service config file not found."));
    return out;
  }
  const WL_IniRW& ini = *settings;
  // Typed readers for the OrvSvrSet section; each returns 0 for a missing key unless a default is
  // given.
  auto I = [&](std::string_view key, int def = 0) { return ini.GetInt("OrvSvrSet", key, def); };
  auto U = [&](std::string_view key) { return ini.GetUint("OrvSvrSet", key, 0); };
  auto L = [&](std::string_view key) { return ini.GetInt64("OrvSvrSet", key, 0); };
  auto UL = [&](std::string_view key) { return ini.GetUint64("OrvSvrSet", key, 0); };
  auto n = [](auto v) { return std::to_string(v); };
  std::string enable = line("Word_Enable", "Enable");
  std::string disable = line("Word_Disable", "Disable");
  // A nonzero setting shows the Enable word and zero shows the Disable word, both taken from the
  // language file.
  auto on_off = [&](int v) { return v != 0 ? enable : disable; };
  // The line of `key` when the settings key is set, else the line of
  // `key` + "_0".
  auto sw = [&](std::string_view setting, std::string_view key, std::string_view when_set,
                std::string_view when_clear) {
    // Example: Tempid_Disable=1 takes Sum_TempLogin with "...Temp session login : Disable", and 0
    // takes Sum_TempLogin_0 with "...: Enable". Each call passes its texts in the order that fits
    // its own setting, so "set" does not always mean "Enable".
    return I(setting) != 0 ? line(key, when_set) : line(std::string(key) + "_0", when_clear);
  };
  // Read from the OrvSetSimple section rather than OrvSvrSet, and placed before every other line.
  if (ini.GetInt("OrvSetSimple", "Mode_GuestSimplest", 0) != 0) {
    out.push_back(lang.Get("Dlg_String", "String_SimpleModeWarning",
                           "Security warning: server config file , Mode_GuestSimplest is enabled! "
                           "Server will share all disks for anyone in local net.",
                           kLangListLimit));
  }
  out.push_back(line("Sum_Ports",
                     "Service config: Ipv4=%1 , ipv6=%2 , ftp port=%3  ,ftp ipv6 port=%4 , http "
                     "port=%5 , http ipv6 port=%6",
                     {on_off(I("Ipv4_Enable")), on_off(I("Ipv6_Enable")), n(U("Port_Service")),
                      n(U("Port_Serviceipv6")), n(U("Http_serviceport")),
                      n(U("Http_serviceportipv6"))}));
  out.push_back(line("Sum_Account", "Service config: Account level=%1, upnp=%2 internet_norawtxtpass=%3",
                     {n(I("Account_Encode")), on_off(I("Upnp_Enable")), n(I("Password_Norawtext"))}));
  out.push_back(line("Sum_Users",
                     "Service config: Max online user:%1 [0=default], ipv4 nettype=%2 , ipv6 nettype=%3",
                     {n(I("User_Max")), n(I("Nettype_Ipv4")), n(I("Nettype_Ipv6"))}));
  out.push_back(line("Sum_Noop", "Service config: Noop timeout:%1 [seconds]", {n(L("Timeout_Noop"))}));
  out.push_back(line("Sum_Codes",
                     "Service config: Server shake code=%1 server encode code=%2 Ftp raw text login:%3",
                     {n(static_cast<int64_t>(UL("Code_Shake"))),
                      n(static_cast<int64_t>(UL("Code_Server"))), n(I("Password_Norawtext"))}));
  out.push_back(line("Sum_Threads",
                     "Service config: Thread pool ftp ipv4=%1 ipv6=%2 http=%3 Sub-title:%4:%5",
                     {n(I("ThreadPool_FtpIpv4")), n(static_cast<int>(U("ThreadPool_FtpIpv6"))),
                      n(I("ThreadPool_Http")), n(I("Media_Subtitle")), n(I("Subtitle_MultiSearch"))}));
  // A missing Joint_Transfer key counts as Yes, since its default is 1.
  out.push_back(line("Sum_Joint", "Service config: Joint transfer=%1",
                     {I("Joint_Transfer", 1) ? line("Word_Yes", "Yes") : line("Word_No", "No")}));
  out.push_back(line("Sum_Tls", "Service config: Ftp tls ipv4:%1 ipv6:%2 , https ipv4:%3 ipv6:%4",
                     {n(I("Ftpssl_Ipv4")), n(I("Ftpssl_Ipv6")), n(I("Http_ipv4ssl")),
                      n(I("Http_ipv6ssl"))}));
  // Http_mimetype reads as 5 when the key is missing.
  out.push_back(line("Sum_Mime", "Service config: Limit http mime type:%1", {n(I("Http_mimetype", 5))}));
  out.push_back(sw("Tempid_Disable", "Sum_TempLogin", "Service config: Temp session login : Disable",
                   "Service config: Temp session login : Enable"));
  out.push_back(sw("ParallelIO_Disable", "Sum_ParallelIo",
                   "Service config: Parallel disk io mode: Disable",
                   "Service config: Parallel disk io mode: Enable"));
  std::vector<std::string> fixed = {n(U("Port_FixDataConnect")), n(U("Port_FixDataConnectIPV6")),
                                    n(L("Timeout_Fixdataconnect")), n(L("Timeout_Fixdatawait"))};
  // Both variants take the same four values; only the text and its key change.
  out.push_back(I("FixDataConnect_Enable")
                    ? line("Sum_FixedPort",
                           "Service config: Fixed port data connect mode : Enable [ipv4 : %1 , "
                           "ipv6 : %2 , timeout : %3:%4]",
                           fixed)
                    : line("Sum_FixedPort_0",
                           "Service config: Fix port data connect mode : Disable [ipv4 : %1 , "
                           "ipv6 : %2 , timeout : %3:%4]",
                           fixed));
  // Lines guarded like this appear only when their setting is nonzero and have no text for zero.
  if (I("LocalPasv_Disable")) {
    out.push_back(line("Sum_DenyPasv", "Service config: Warning!!! Deny passive connect mode : Enable"));
  }
  out.push_back(sw("Disable_Autodelmapfile", "Sum_AutoDelMap",
                   "Service config: Auto remove old map file : Disable",
                   "Service config: Auto remove old map file : Enable"));
  out.push_back(sw("Autoumap_OnDisconnect", "Sum_UmapOnClose",
                   "Service config: Auto remove map file on disconnect : Enable",
                   "Service config: Auto remove map file on disconnect : Disable"));
  out.push_back(sw("Linux_DiskSleepCmd", "Sum_DiskSleep",
                   "Service config: Disk stand-by daemon for linux : Enable",
                   "Service config: Disk stand-by daemon for linux : Disable"));
  if (I("Account_Sha256")) out.push_back(line("Sum_Sha256", "Service account in sha256 protect mode!"));
  out.push_back(sw("Ddnscmd_Enable", "Sum_Ddns", "Service config: DDNS command damon : Enable",
                   "Service config: DDNS command damon : Disable"));
  out.push_back(sw("Longtimemap_Disable", "Sum_LongMap", "Service config: Long time file map : Disable",
                   "Service config: Long time file map : Enable"));
  out.push_back(sw("Longtimemap_Alluser", "Sum_LongMapAll",
                   "Service config: Long time file map by all user : Enable",
                   "Service config: Long time file map by all user : Disable"));
  out.push_back(sw("Http_disable", "Sum_Http", "Service config: Http service : Disable",
                   "Service config: Http service : Enable"));
  out.push_back(sw("Ftp_Listextendpara", "Sum_ListPara",
                   "Service config: Compatible with list bad parameter : Enable",
                   "Service config: Compatible with list bad parameter : Disable"));
  if (I("Ftp_StdClients")) {
    out.push_back(line("Sum_StdClients", "Service config: Standard FTP clients mode : Enable"));
  }
  if (I("Share_WideLinks")) {
    out.push_back(line("Sum_WideLinks", "Service config: Shares follow links out (read only) : Enable"));
  }
  if (I("TLS_RequireReuse")) {
    out.push_back(line("Sum_TlsReuse", "Service config: TLS data needs the control session : Enable"));
  }
  // Shown only for a positive limit.
  if (I("User_MaxPerIp") > 0) {
    out.push_back(line("Sum_MaxPerIp", "Service config: Connections per address:%1", {n(I("User_MaxPerIp"))}));
  }
  out.push_back(line("Sum_Hash", "Service config: Hash function: normal:%1 backup:%2  User:[%3]",
                     {n(I("FtpHash_Mode")), n(I("BackupHash_Mode")),
                      I("AdminOnly_Hash") ? line("Word_Admin", "Admin") : line("Word_All", "All")}));
  out.push_back(line("Sum_LogLevel", "Service config: Log level:%1", {n(I("Log_Level"))}));
  // Timer_Shutdown feeds two lines: this one only for a positive value, and the Sum_ServerTimer
  // line below for any nonzero value.
  if (I("Timer_Shutdown") > 0) {
    out.push_back(line("Sum_SystemTimer", "Service config: System auto shutdown by timer : Enable"));
  }
  if (I("Internethttp_Disable")) {
    out.push_back(line("Sum_NoInternetHttp", "Service config: Disable http connection from internet"));
  }
  out.push_back(sw("Timer_Shutdown", "Sum_ServerTimer",
                   "Service config: Server auto shutdown by timer : Enable",
                   "Service config: Server auto shutdown by timer : Disable"));
  out.push_back(sw("NetClose_Enable", "Sum_NetClose", "Service config: Remote shutdown command : Enable",
                   "Service config: Remote shutdown command : Disable"));
  out.push_back(sw("Search_Disable", "Sum_Search", "Service config: Memory cache for search: Disable",
                   "Service config: Memory cache for search: Enable"));
  if (I("PreRead_Enable")) {
    // PreRead_DefaultOpen matters only when PreRead_Enable is set.
    out.push_back(I("PreRead_DefaultOpen")
                      ? line("Sum_PreReadOn", "Service config: pre-read system is enabled and by default")
                      : line("Sum_PreReadClosed",
                             "Service config: pre-read system is enabled but default closed"));
  } else {
    out.push_back(line("Sum_PreReadOff", "Service config: pre-read system is disabled"));
  }
  if (I("Ftpmd5_Disable")) {
    out.push_back(line("Sum_NoMd5",
                       "Service config: Warning!!! Encoded password with md5 and salt was "
                       "disabled!(Ftpmd5_Disable)"));
  }
  if (I("PortMode_Disable")) {
    out.push_back(line("Sum_NoPort", "Service config: Warning! Port connect mode is disabled!"));
  }
  // Help lines come from the Dlg_String section and are appended in the order of this array, which
  // is not the order of their key numbers.
  struct Help {
    const char* key;
    const char* fallback;
  } help[] = {
      {"String_InitKeyInfo1", "ctrl alt c: open config file"},
      {"String_InitKeyInfo2", "ctrl alt f: add the server to the firewall"},
      {"String_InitKeyInfo3", "ctrl alt r: refresh service status"},
      {"String_InitKeyInfo6", "ctrl alt d: share all disks except the root disk"},
      {"String_InitKeyInfo8",
       "ctrl alt p: auto config server for anyone , and share all disks[except the root disk], "
       "Warning: this is a dangerous operation."},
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

// sleep holds the callable that Start and Stop use for their pauses, and it calls
// platform::SleepMs by default. manager_ is stored as a raw pointer and used by every command, so
// it must outlive the model.
MainModel::MainModel(ToolPaths paths, platform::ServiceControl* manager)
    : sleep([](int ms) { platform::SleepMs(ms); }), paths_(std::move(paths)), manager_(manager) {}

// State and BuildList reopen this file on every call, so edits to it show on the next refresh.
std::string MainModel::LanguageFile() const {
  return paths_.File(LanguageFileFor(ProcessLocale()));
}

int MainModel::Refresh() {
  // The manager is queried twice: once for the code, and again for its status message, which is
  // kept only for stopped or running services.
  code_ = QueryServiceCode(*manager_);
  platform::ServiceStatus status;
  stop_reason_.clear();
  if ((code_ == kStatusStopped || code_ == kStatusRunning) &&
      manager_->Query(kServiceName, &status) == 0) {
    stop_reason_ = status.message;
  }
  return code_;
}

// The stop reason and the last save error are appended to the status text, each after "  |  ".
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
  // The title line is added only on the first build.
  if (first_build_) out.push_back(MainTitle());
  first_build_ = false;

  // A source-address probe towards an address drawn from the tick counter;
  // a datagram socket that sends nothing.
  uint64_t d = static_cast<uint64_t>(platform::TickMs()) % 101 + 23;
  uint64_t c = static_cast<uint64_t>(platform::TickMs()) % 198 + 17;
  uint64_t b = static_cast<uint64_t>(platform::TickMs()) % 202 + 1;
  uint64_t a = static_cast<uint64_t>(platform::TickMs()) % 78 + 20;
  // Each TickMs call may read a different tick. The modulo steps keep the four octets in 20–97,
  // 1–202, 17–214 and 23–123, with port 2800.
  platform::Endpoint probe =
      platform::Endpoint::FromIpv4(static_cast<uint32_t>(a << 24 | b << 16 | c << 8 | d), 2800);
  platform::Endpoint source;
  uint32_t v4 = platform::SourceAddressFor(probe, &source) ? source.Ipv4HostOrder() : 0;
  std::string label4 =
      lang.Get("Dlg_String", "String_LocalIpv4_address", "Local ipv4 address:", kLangListLimit);
  // The host-order value is split high byte first into dotted form.
  out.push_back(Format("%s %u.%u.%u.%u", label4.c_str(), v4 >> 24, (v4 >> 16) & 255,
                       (v4 >> 8) & 255, v4 & 255));

  std::string label6 =
      lang.Get("Dlg_String", "String_LocalIpv6_address", "Local ipv6 address:", kLangListLimit);
  bool prc = LocaleIsPrcChinese(ProcessLocale());
  std::vector<platform::Endpoint> v6 = platform::LocalAddresses(6, false);
  // At most 16 IPv6 addresses are listed. With none, a single Any(6) endpoint is listed so the
  // line is still present.
  if (v6.size() > 16) v6.resize(16);
  if (v6.empty()) v6.push_back(platform::Endpoint::Any(6));
  for (const platform::Endpoint& addr : v6) out.push_back(Ipv6Line(label6, addr, prc));

  std::string settings_path = paths_.File(kSettingsFile);
  WL_IniRW ini;
  bool exists = platform::IsReadableFile(settings_path) &&
                ini.Open(settings_path, WL_IniRW::kToolPieceChars);
  // The settings file must be both readable and opened; otherwise SettingsLines receives null and
  // shows only the not-found warning.
  for (std::string& line : SettingsLines(exists ? &ini : nullptr, lang)) out.push_back(std::move(line));
  return out;
}

void MainModel::Install(bool auto_start) {
  // Installs only when the service is currently reported as not installed; a failed manager query
  // or any installed state does nothing.
  if (Refresh() != kStatusNotInstalled) return;
  InstallService(*manager_, paths_.image_dir, paths_.base, auto_start);
  Refresh();
}

void MainModel::Start() {
  // The status line shows a service that is still stopping as stopped, so
  // Start is offered; the manager refuses to start it until it has stopped,
  // so let it finish first.
  platform::ServiceStatus status;
  if (manager_->Query(kServiceName, &status) == 0 &&
      status.state == platform::ServiceState::kStopPending) {
    // The wait is bounded by kStartStopWaitMs; its result is not checked, and Start is tried
    // either way.
    manager_->WaitForState(kServiceName, platform::ServiceState::kStopped, kStartStopWaitMs,
                           &status);
  }
  manager_->Start(kServiceName);
  // Two pauses, 210 ms in all, pass before the status is read again.
  sleep(10);
  sleep(200);
  Refresh();
}

void MainModel::Stop() {
  manager_->Stop(kServiceName);
  // After 350 ms a service that is still stopping already shows as stopped, since QueryServiceCode
  // maps stop-pending to stopped.
  sleep(350);
  Refresh();
}

void MainModel::Uninstall() {
  // Status is read again afterwards, so once the service is gone the menu offers Install.
  UninstallService(*manager_, kUninstallStopWaitMs);
  Refresh();
}

}  // namespace orvel::admin
