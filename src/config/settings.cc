// Loading config/set.ini: built-in values, every key with its default and
// range rule in table order, the path rules, and the start corrections.
#include "config/settings.h"

#include "config/c_scan.h"
#include "config/ini_rw.h"
#include "config/path_rules.h"
#include "config/text_util.h"
#include "core/utf_str.h"
#include "platform/file.h"

namespace orvel {
namespace {

// Buffer size of the path keys (at most 459 characters).
constexpr size_t kPathSize = 460;
// Longest accepted HTTPS certificate path after the install-folder
// substitution.
constexpr size_t kMaxHttpsCertPath = 458;
// Buffer size of the cipher and salt texts (at most 255 characters).
constexpr size_t kKeyTextSize = 256;
// Buffer size of the backup folder keys.
constexpr size_t kBackupPathSize = 1000;
constexpr std::string_view kInstallDirMark = "?InstallDir?";

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Ports are held as 16-bit values; the range rules look at that value.
uint16_t Port16(int32_t v) { return static_cast<uint16_t>(v); }

// Reads one of the four TLS file paths with the install-folder substitution.
std::string ReadTlsPath(const WL_IniRW& ini, std::string_view key, const std::string& base_dir,
                        size_t max_substituted) {
  std::string raw;
  ini.GetString(kSecStr, key, kPathSize, &raw);
  std::string path = CollapseSlashes(ReplaceAll(raw, kInstallDirMark, base_dir));
  return path.size() <= max_substituted ? path : raw;
}

// TLS file rule for one path; `regular` asks for a regular file.
void ApplyTlsFileRule(std::string* path, bool regular) {
  if (path->empty()) return;
  if (path->back() == '/' || !IsValidUtf8(*path) || !platform::IsReadableFile(*path) ||
      (regular && !platform::IsRegularFile(*path))) {
    path->clear();
  }
}

void ApplyTlsPairRule(std::string* cert, std::string* key) {
  if (cert->empty() || key->empty()) {
    cert->clear();
    key->clear();
  }
}

// Backup folder rule for one folder.
void ApplyBackupFolderRule(std::string* folder) {
  if (folder->size() > 1 && PassesFolderRule(*folder) && IsValidUtf8(*folder) &&
      platform::IsDirectory(*folder)) {
    return;
  }
  folder->clear();
}

// The destination lies inside (or is) the source folder. Compared by whole
// path components, so /data2 is not inside /data.
bool InsideFolder(std::string_view dest, std::string_view source) {
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  if (dest.substr(0, source.size()) != source) return false;
  return dest.size() == source.size() || dest[source.size()] == '/' || source == "/";
}

void ApplyBackupPairRule(std::string* source, std::string* dest) {
  // An empty source leaves the pair incomplete; its destination goes too.
  if (source->empty() || InsideFolder(*dest, *source)) {
    source->clear();
    dest->clear();
  }
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void ReadKeyText(const WL_IniRW& ini, std::string_view key, std::string* out) {
  std::string v;
  if (ini.GetString(kSecStr, key, kKeyTextSize, &v) && !v.empty()) *out = v;
}

void ReadTimerHours(const WL_IniRW& ini, Settings* s) {
  s->timer_hours.fill(-1);
  bool found = ini.GetString(kSecSet, "Str_TimerHour", 1000, &s->str_timerhour);
  if (s->timer_shutdown <= 0) return;
  bool any_valid = false;
  if (found) {
    CScanner sc(s->str_timerhour);
    for (size_t i = 0; i < s->timer_hours.size(); ++i) {
      int32_t v;
      if ((i > 0 && !sc.Literal(',')) || !sc.Int32(&v)) break;
      if (v >= 0 && v <= 23) {
        s->timer_hours[i] = v;
        any_valid = true;
      }
    }
  }
  if (!any_valid) s->timer_shutdown = 0;
}

void ReadDiskList(const WL_IniRW& ini, Settings* s) {
  s->linux_disk_list.clear();
  ini.GetString(kSecStr, "Linux_disks", 1000, &s->linux_disks);
  CScanner sc(s->linux_disks);
  std::string name;
  while (s->linux_disk_list.size() < 12 && sc.Word(s->linux_disks.size(), &name)) {
    if (name.size() > 32 || !StartsWithIgnoreCase(name, "/dev/") ||
        name.find("../") != std::string::npos) {
      break;
    }
    s->linux_disk_list.push_back(name);
  }
}

void ReadNetwork(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto i32 = [&](std::string_view k, int32_t def) { return ini.GetInt(kSecSet, k, def); };
  auto i64 = [&](std::string_view k, int64_t def) { return ini.GetInt64(kSecSet, k, def); };
  auto u32 = [&](std::string_view k, uint32_t def) { return ini.GetUint(kSecSet, k, def); };
  auto flag = [&](std::string_view k, bool def) { return ini.GetFlag(kSecSet, k, def); };

  s->ipv4_enable = flag("Ipv4_Enable", d.ipv4_enable);
  s->ipv6_enable = flag("Ipv6_Enable", d.ipv6_enable);
  s->port_service = Port16(i32("Port_Service", d.port_service));
  if (s->port_service == 0 || s->port_service == 65535) s->port_service = 21;
  s->port_serviceipv6 = Port16(i32("Port_Serviceipv6", s->port_service));
  if (s->port_serviceipv6 == 0 || s->port_serviceipv6 == 65535) {
    s->port_serviceipv6 = s->port_service;
  }
  s->port_databasic = Port16(i32("Port_DataBasic", d.port_databasic));
  if (s->port_databasic < 1025 || s->port_databasic > 64699) s->port_databasic = 0;
  s->user_max = i32("User_Max", d.user_max);
  if (s->user_max < 2 || s->user_max > 63) s->user_max = 63;
  for (auto [key, member] : {std::pair{"ThreadPool_FtpIpv4", &s->threadpool_ftpipv4},
                             std::pair{"ThreadPool_FtpIpv6", &s->threadpool_ftpipv6}}) {
    int32_t v = i32(key, 4);
    if (v > 16) v = 16;
    if (v < 3) v = 4;
    if (v >= s->user_max) v = s->user_max / 4;
    *member = v;
  }
  s->threadpool_http = i32("ThreadPool_Http", d.threadpool_http);
  if (s->threadpool_http > 32) s->threadpool_http = 32;
  if (s->threadpool_http < 4) s->threadpool_http = 5;
  s->nettype_ipv4 = Clamp(i32("Nettype_Ipv4", d.nettype_ipv4), 0, 2);
  s->nettype_ipv6 = Clamp(i32("Nettype_Ipv6", d.nettype_ipv6), 0, 2);
  s->ftpssl_ipv4 = Clamp(i32("Ftpssl_Ipv4", d.ftpssl_ipv4), 0, 2);
  s->ftpssl_ipv6 = Clamp(i32("Ftpssl_Ipv6", d.ftpssl_ipv6), 0, 2);
  s->timeout_login = i64("Timeout_Login", d.timeout_login);
  if (s->timeout_login < 20 || s->timeout_login > 199) s->timeout_login = 65;
  s->timeout_noop = i64("Timeout_Noop", d.timeout_noop);
  if (s->timeout_noop < 488) s->timeout_noop = 488;
  if (s->timeout_noop > 1440) s->timeout_noop = 976;
  s->timeout_command = i64("Timeout_Command", d.timeout_command);
  if (s->timeout_command < 35 || s->timeout_command > 300) s->timeout_command = 65;
  s->timeout_ftpdatasndtimeout = i32("Timeout_Ftpdatasndtimeout", d.timeout_ftpdatasndtimeout);
  if (s->timeout_ftpdatasndtimeout < 48) s->timeout_ftpdatasndtimeout = 188;
  if (s->timeout_ftpdatasndtimeout > 1800) s->timeout_ftpdatasndtimeout = 1800;
  s->disable_ftpdatasndtimeout = flag("Disable_Ftpdatasndtimeout", d.disable_ftpdatasndtimeout);
  s->socket_sendtimeoutsecs = u32("Socket_Sendtimeoutsecs", d.socket_sendtimeoutsecs);
  {
    // Held unsigned; a value written negative reads back as a huge number.
    int64_t v = static_cast<int32_t>(s->socket_sendtimeoutsecs);
    if (v < 0) v = 0;
    if ((v >= 300 && v <= 599) || v > 2000) v = 1680;
    s->socket_sendtimeoutsecs = static_cast<uint32_t>(v);
  }
  s->port20_mode = flag("Port20_Mode", d.port20_mode);
  s->portmode_disable = flag("PortMode_Disable", d.portmode_disable);
  s->epall_disable = flag("EPALL_Disable", d.epall_disable);
  s->transnoop_disable = flag("Transnoop_Disable", d.transnoop_disable);
  s->send421_ontimeout = flag("Send421_OnTimeout", d.send421_ontimeout);
  s->thread_high = flag("Thread_High", d.thread_high);
  s->ipwall_connect = flag("Ipwall_connect", d.ipwall_connect);
  s->enable_winsleepmode = flag("Enable_WinSleepMode", d.enable_winsleepmode);
  s->net_smartclose = flag("Net_SmartClose", d.net_smartclose);
  s->joint_transfer = flag("Joint_Transfer", d.joint_transfer);
  s->joint_eccmode = flag("Joint_Eccmode", d.joint_eccmode);
  s->fixdataconnect_enable = flag("FixDataConnect_Enable", d.fixdataconnect_enable);
  s->fixdatalog_enable = flag("FixDataLog_Enable", d.fixdatalog_enable);
  s->port_fixdataconnect = Port16(i32("Port_FixDataConnect", d.port_fixdataconnect));
  if (s->port_fixdataconnect <= 1024) s->port_fixdataconnect = 2020;
  s->port_fixdataconnectipv6 = Port16(i32("Port_FixDataConnectIPV6", d.port_fixdataconnectipv6));
  if (s->port_fixdataconnectipv6 <= 1024) s->port_fixdataconnectipv6 = 2020;
  s->timeout_fixdataconnect = i64("Timeout_Fixdataconnect", d.timeout_fixdataconnect);
  if (s->timeout_fixdataconnect < 15) s->timeout_fixdataconnect = 100;
  if (s->timeout_fixdataconnect > 200) s->timeout_fixdataconnect = 200;
  s->timeout_fixdatawait = i64("Timeout_Fixdatawait", d.timeout_fixdatawait);
  if (s->timeout_fixdatawait < 30) s->timeout_fixdatawait = 210;
  if (s->timeout_fixdatawait > 360) s->timeout_fixdatawait = 360;
  for (auto [key, member] : {std::pair{"Ftpmempool_blocks", &s->ftpmempool_blocks},
                             std::pair{"Httpmempool_blocks", &s->httpmempool_blocks}}) {
    uint32_t v = u32(key, 10);
    if (v > 256) v = 256;
    if (v <= 1) v = 0;
    *member = v;
  }
  s->globalmempool_small = i32("GlobalMemPool_Small", d.globalmempool_small);
  s->globalmempool_middle = i32("GlobalMemPool_Middle", d.globalmempool_middle);
  s->globalmempool_big = i32("GlobalMemPool_Big", d.globalmempool_big);
  s->globalmempool_large = i32("GlobalMemPool_Large", d.globalmempool_large);
  s->parallelio_disable = flag("ParallelIO_Disable", d.parallelio_disable);
  s->enable_qosflow = flag("Enable_QosFlow", d.enable_qosflow);
  s->disable_cmdqos = flag("Disable_CmdQos", d.disable_cmdqos);
  s->test_function = flag("Test_function", d.test_function);
  s->timeout_logflush = i64("Timeout_LogFlush", d.timeout_logflush);
}

void ReadLogin(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto i32 = [&](std::string_view k, int32_t def) { return ini.GetInt(kSecSet, k, def); };
  auto i64 = [&](std::string_view k, int64_t def) { return ini.GetInt64(kSecSet, k, def); };
  auto u64 = [&](std::string_view k, uint64_t def) { return ini.GetUint64(kSecSet, k, def); };
  auto flag = [&](std::string_view k, bool def) { return ini.GetFlag(kSecSet, k, def); };

  s->account_sha256 = flag("Account_Sha256", d.account_sha256);
  s->ftphash_mode = Clamp(i32("FtpHash_Mode", d.ftphash_mode), 0, 2);
  s->backuphash_mode = Clamp(i32("BackupHash_Mode", d.backuphash_mode), 0, 2);
  s->adminonly_hash = flag("AdminOnly_Hash", d.adminonly_hash);
  s->password_norawtext = Clamp(i32("Password_Norawtext", d.password_norawtext), 0, 3);
  s->ftpmd5_disable = flag("Ftpmd5_Disable", d.ftpmd5_disable);
  s->antipassattack_enable = flag("AntiPassAttack_Enable", d.antipassattack_enable);
  s->usign_enable = flag("USign_Enable", d.usign_enable);
  s->gtpd_disable = flag("Gtpd_Disable", d.gtpd_disable);
  s->cmd_protect = Clamp(i32("Cmd_Protect", d.cmd_protect), 0, 3);
  s->code_server = u64("Code_Server", d.code_server);
  s->code_shake = u64("Code_Shake", d.code_shake);
  s->code_sign = u64("Code_Sign", d.code_sign);
  s->noauth_shutdown = flag("NoAuth_Shutdown", d.noauth_shutdown);
  s->netclose_enable = flag("NetClose_Enable", d.netclose_enable);
  s->disable_logclean = flag("Disable_logclean", d.disable_logclean);
  s->disable_asciitypecmd = flag("Disable_AsciiTypeCmd", d.disable_asciitypecmd);
  s->mlsd_enable = flag("Mlsd_Enable", d.mlsd_enable);
  s->ftp_listextendpara = flag("Ftp_Listextendpara", d.ftp_listextendpara);
  s->file_hidesysrdly = flag("File_HideSysRdly", d.file_hidesysrdly);
  s->disable_looprmdmode = flag("Disable_LoopRmdMode", d.disable_looprmdmode);
  s->edit_enable = flag("Edit_Enable", d.edit_enable);
  s->upload_enable = flag("Upload_Enable", d.upload_enable);
  s->push_checkexist = flag("Push_CheckExist", d.push_checkexist);
  s->connectfail_kill = flag("ConnectFail_Kill", d.connectfail_kill);
  s->bbs_enable = flag("BBS_Enable", d.bbs_enable);
  s->proxy_enable = flag("Proxy_Enable", d.proxy_enable);
  s->debugmode_enable = flag("DebugMode_Enable", d.debugmode_enable);
  s->log_level = i32("Log_Level", d.log_level);
  if (s->log_level < 1) s->log_level = 0;
  s->tls_norenegotiation = flag("TLS_NoRenegotiation", d.tls_norenegotiation);
  s->tls_use130 = flag("TLS_Use130", d.tls_use130);
  s->tls_requirereuse = flag("TLS_RequireReuse", d.tls_requirereuse);
  s->share_widelinks = flag("Share_WideLinks", d.share_widelinks);
  s->user_maxperip = i32("User_MaxPerIp", d.user_maxperip);
  if (s->user_maxperip < 0) s->user_maxperip = 0;
  s->authtlsprompt_disable = flag("AuthTlsPrompt_Disable", d.authtlsprompt_disable);
  s->iprecord_enable = flag("Iprecord_Enable", d.iprecord_enable);
  s->record_loginip = flag("Record_Loginip", d.record_loginip);
  s->record_connectonly = flag("Record_ConnectOnly", d.record_connectonly);
  s->ipwall_disableipv4 = flag("Ipwall_Disableipv4", d.ipwall_disableipv4);
  s->ipwall_disableipv6 = flag("Ipwall_Disableipv6", d.ipwall_disableipv6);
  s->ipwall_maxtrytimes = i32("Ipwall_Maxtrytimes", d.ipwall_maxtrytimes);
  s->ipwall_maxrecordsec = i64("Ipwall_Maxrecordsec", d.ipwall_maxrecordsec);
  s->ipwall_loopgapsec = i64("Ipwall_Loopgapsec", d.ipwall_loopgapsec);
  s->ipwall_listnum = ini.GetUint(kSecSet, "Ipwall_Listnum", d.ipwall_listnum);
  s->ipwall_prefix6block = flag("Ipwall_Prefix6Block", d.ipwall_prefix6block);
  s->httpprotect_enable = flag("HttpProtect_Enable", d.httpprotect_enable);
}

void ReadHttp(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto i32 = [&](std::string_view k, int32_t def) { return ini.GetInt(kSecSet, k, def); };
  auto i64 = [&](std::string_view k, int64_t def) { return ini.GetInt64(kSecSet, k, def); };
  auto flag = [&](std::string_view k, bool def) { return ini.GetFlag(kSecSet, k, def); };

  s->http_serviceport = Port16(i32("Http_serviceport", d.http_serviceport));
  if (s->http_serviceport == 0 || s->http_serviceport >= 65534 ||
      s->http_serviceport == s->port_service) {
    s->http_serviceport = 80;
  }
  s->http_serviceportipv6 = Port16(i32("Http_serviceportipv6", s->http_serviceport));
  if (s->http_serviceportipv6 == 0 || s->http_serviceportipv6 >= 65534) {
    s->http_serviceportipv6 = s->http_serviceport;
  }
  s->http_ipv4ssl = flag("Http_ipv4ssl", d.http_ipv4ssl);
  s->http_ipv6ssl = flag("Http_ipv6ssl", d.http_ipv6ssl);
  s->http_disable = i32("Http_disable", d.http_disable);
  s->http_mapitems = i32("Http_mapitems", d.http_mapitems);
  if (s->http_mapitems < 0) s->http_mapitems = 0;
  s->http_speedlimit = i32("Http_speedlimit", d.http_speedlimit);
  if (s->http_speedlimit < 81920 || s->http_speedlimit > 100000000) s->http_speedlimit = 0;
  s->http_disablemapdelay = flag("Http_Disablemapdelay", d.http_disablemapdelay);
  s->http_keepalive = flag("Http_KeepAlive", d.http_keepalive);
  s->http_prefix64 = flag("Http_Prefix64", d.http_prefix64);
  s->http_mimetype = Clamp(i32("Http_Mimetype", d.http_mimetype), 0, 10);
  s->http_notextcharset = flag("Http_notextcharset", d.http_notextcharset);
  s->internethttp_disable = flag("Internethttp_Disable", d.internethttp_disable);
  s->delay_beforehttpclose = i32("Delay_beforehttpclose", d.delay_beforehttpclose);
  s->enable_httpsndtimeout = flag("Enable_HttpSndTimeout", d.enable_httpsndtimeout);
  s->seconds_httpsndtimeout = i32("Seconds_HttpSndTimeout", d.seconds_httpsndtimeout);
  if (s->seconds_httpsndtimeout < 320) s->seconds_httpsndtimeout = 1230;
  if (s->seconds_httpsndtimeout > 2160) s->seconds_httpsndtimeout = 2160;
  s->longtimemap_seconds = i64("Longtimemap_Seconds", d.longtimemap_seconds);
  if (s->longtimemap_seconds < 1000 || s->longtimemap_seconds > 5270400) {
    s->longtimemap_seconds = 0;
  }
  s->longtimemap_disable = flag("Longtimemap_Disable", d.longtimemap_disable);
  s->longtimemap_alluser = flag("Longtimemap_Alluser", d.longtimemap_alluser);
  s->disable_autodelmapfile = flag("Disable_Autodelmapfile", d.disable_autodelmapfile);
  s->delmapfile_ipcheck = flag("Delmapfile_IpCheck", d.delmapfile_ipcheck);
  s->removemap_onquit = flag("Removemap_OnQuit", d.removemap_onquit);
  s->autoumap_ondisconnect = flag("Autoumap_OnDisconnect", d.autoumap_ondisconnect);
  s->removemap_onlist = flag("Removemap_OnList", d.removemap_onlist);
  s->removelongmap_onipchange = flag("Removelongmap_Onipchange", d.removelongmap_onipchange);
  s->media_subtitle = flag("Media_Subtitle", d.media_subtitle);
  s->subtitle_multisearch = flag("Subtitle_MultiSearch", d.subtitle_multisearch);
  const std::pair<const char*, const char*> kSubtitleDefaults[] = {{"Subtitle_key1", "chine"},
                                                                   {"Subtitle_key2", "Chine"},
                                                                   {"Subtitle_key3", "zh"},
                                                                   {"Subtitle_key4", "Zh"}};
  std::string* subtitle_keys[] = {&s->subtitle_key1, &s->subtitle_key2, &s->subtitle_key3,
                                  &s->subtitle_key4};
  for (size_t i = 0; i < 4; ++i) {
    if (!ini.GetString(kSecSet, kSubtitleDefaults[i].first, 32, subtitle_keys[i])) {
      *subtitle_keys[i] = kSubtitleDefaults[i].second;
    }
  }
}

void ReadBackground(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto i32 = [&](std::string_view k, int32_t def) { return ini.GetInt(kSecSet, k, def); };
  auto i64 = [&](std::string_view k, int64_t def) { return ini.GetInt64(kSecSet, k, def); };
  auto u32 = [&](std::string_view k, uint32_t def) { return ini.GetUint(kSecSet, k, def); };
  auto flag = [&](std::string_view k, bool def) { return ini.GetFlag(kSecSet, k, def); };

  s->search_disable = flag("Search_Disable", d.search_disable);
  s->search_level = u32("Search_Level", d.search_level);
  if (s->search_level > 2) s->search_level = 2;
  s->search_maxreturnitems = u32("Search_MaxReturnItems", d.search_maxreturnitems);
  if (s->search_maxreturnitems < 200) s->search_maxreturnitems = 0;
  s->timeout_poolrefresh = i64("Timeout_PoolRefresh", d.timeout_poolrefresh);
  if (s->timeout_poolrefresh < 3600) s->timeout_poolrefresh = 86400;
  if (s->timeout_poolrefresh > 604800) s->timeout_poolrefresh = 604800;
  s->report_disable = flag("Report_Disable", d.report_disable);
  s->upnp_enable = flag("Upnp_Enable", d.upnp_enable);
  s->localupnp_enable = flag("LocalUpnp_Enable", d.localupnp_enable);
  s->ddnscmd_enable = flag("Ddnscmd_Enable", d.ddnscmd_enable);
  s->ddnsread_enable = flag("Ddnsread_Enable", d.ddnsread_enable);
  s->ddns_hournum = i32("DDNS_Hournum", d.ddns_hournum);
  if (s->ddns_hournum < 1) s->ddns_hournum = 2;
  if (s->ddns_hournum > 48) s->ddns_hournum = 12;
  s->ddns_waitseconds = i32("DDNS_Waitseconds", d.ddns_waitseconds);
  if (s->ddns_waitseconds < 1) s->ddns_waitseconds = 15;
  if (s->ddns_waitseconds > 120) s->ddns_waitseconds = 120;
  s->disable_getipv6addr = flag("Disable_Getipv6addr", d.disable_getipv6addr);
  s->ipv6_antidhcpv6 = flag("Ipv6_AntiDhcpv6", d.ipv6_antidhcpv6);
  s->timeruprandom_enable = flag("TimerUpRandom_Enable", d.timeruprandom_enable);
  s->timer_shutdown = i32("Timer_Shutdown", d.timer_shutdown);
  if (s->timer_shutdown < 0) s->timer_shutdown = 0;
  ReadTimerHours(ini, s);
  s->timer_forceshutdown = flag("Timer_forceshutdown", d.timer_forceshutdown);
  s->hibernate_forcemode = flag("Hibernate_forcemode", d.hibernate_forcemode);
  s->disk_sleepseconds = i32("Disk_SleepSeconds", d.disk_sleepseconds);
  if (s->disk_sleepseconds < 300) s->disk_sleepseconds = 3600;
  if (s->disk_sleepseconds > 36000) s->disk_sleepseconds = 36000;
  s->maxsize_openbkfile = i64("MaxSize_Openbkfile", d.maxsize_openbkfile);
  if (s->maxsize_openbkfile < 6291456) s->maxsize_openbkfile = 188743680;
  if (s->maxsize_openbkfile > 1073741824) s->maxsize_openbkfile = 1073741824;
  s->linux_enablelinkcopy = flag("Linux_EnableLinkCopy", d.linux_enablelinkcopy);
  s->preread_defaultopen = flag("PreRead_DefaultOpen", d.preread_defaultopen);
  s->preread_busymode = flag("PreRead_BusyMode", d.preread_busymode);
  s->preread_blockmb = i32("PreRead_BlockMB", d.preread_blockmb);
  if (s->preread_blockmb <= 0) {
    s->preread_blockmb = 6;
  } else if (s->preread_blockmb <= 3) {
    s->preread_blockmb = 5;
  } else if (s->preread_blockmb > 80) {
    s->preread_blockmb = 80;
  }
  s->preread_seekmb = i32("PreRead_SeekMB", d.preread_seekmb);
  if (s->preread_seekmb <= 0) {
    s->preread_seekmb = 50;
  } else if (s->preread_seekmb <= 6) {
    s->preread_seekmb = 10;
  } else if (s->preread_seekmb > 150) {
    s->preread_seekmb = 150;
  }
  s->preread_maxsession = i32("PreRead_MaxSession", d.preread_maxsession);
  if (s->preread_maxsession < 4) s->preread_maxsession = 8;
  if (s->preread_maxsession > 20) s->preread_maxsession = 20;
  s->preread_limitmode = i32("PreRead_LimitMode", d.preread_limitmode);
  if (s->preread_limitmode < 0 || s->preread_limitmode > 2) s->preread_limitmode = 0;
  s->preread_sessiontimeout = i64("PreRead_Sessiontimeout", d.preread_sessiontimeout);
  if (s->preread_sessiontimeout <= 0) {
    s->preread_sessiontimeout = 40;
  } else if (s->preread_sessiontimeout <= 5) {
    s->preread_sessiontimeout = 36;
  } else if (s->preread_sessiontimeout > 180) {
    s->preread_sessiontimeout = 180;
  }
  s->preread_minfilesize = i64("PreRead_Minfilesize", d.preread_minfilesize);
  if (s->preread_minfilesize < 0) s->preread_minfilesize = 0;
}

void ReadBackup(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto flag = [&](std::string_view k, bool def) { return ini.GetFlag(kSecBackup, k, def); };
  s->enable_backup = flag("Enable_backup", d.enable_backup);
  s->backup_checktime = flag("Backup_checktime", d.backup_checktime);
  s->backup_nosyshidden = flag("Backup_nosyshidden", d.backup_nosyshidden);
  s->backup_syncmode = flag("Backup_syncmode", d.backup_syncmode);
  s->backup_gaphours =
      Clamp(ini.GetInt(kSecBackup, "Backup_gaphours", d.backup_gaphours), 24, 2880);
  s->backup_exectime = ini.GetInt(kSecBackup, "Backup_exectime", d.backup_exectime);
  if (s->backup_exectime < 0 || s->backup_exectime > 23) s->backup_exectime = 1;
  ini.GetTrimmedString(kSecBackup, "Backup_source_1", kBackupPathSize, &s->backup_source_1);
  ini.GetTrimmedString(kSecBackup, "Backup_dest_1", kBackupPathSize, &s->backup_dest_1);
  ini.GetTrimmedString(kSecBackup, "Backup_source_2", kBackupPathSize, &s->backup_source_2);
  ini.GetTrimmedString(kSecBackup, "Backup_dest_2", kBackupPathSize, &s->backup_dest_2);
  for (std::string* f :
       {&s->backup_source_1, &s->backup_dest_1, &s->backup_source_2, &s->backup_dest_2}) {
    ApplyBackupFolderRule(f);
  }
  ApplyBackupPairRule(&s->backup_source_1, &s->backup_dest_1);
  ApplyBackupPairRule(&s->backup_source_2, &s->backup_dest_2);
}

void ReadMail(const WL_IniRW& ini, const Settings& d, Settings* s) {
  auto str = [&](std::string_view k, size_t size, std::string* out) {
    return ini.GetString(kSecMail, k, size, out);
  };
  s->enable_sendmail = ini.GetFlag(kSecMail, "Enable_Sendmail", d.enable_sendmail);
  s->cert_verify = ini.GetInt(kSecMail, "Cert_Verify", d.cert_verify);
  s->ipv6_sendmail = ini.GetFlag(kSecMail, "Ipv6_Sendmail", d.ipv6_sendmail);
  s->tls_sendmail = ini.GetFlag(kSecMail, "Tls_Sendmail", d.tls_sendmail);
  s->server_port = ini.GetInt(kSecMail, "Server_port", d.server_port);
  s->timer_seconds = ini.GetInt64(kSecMail, "Timer_Seconds", d.timer_seconds);
  if (s->timer_seconds < 86400) s->timer_seconds = 270000;
  if (s->timer_seconds > 1382399) s->timer_seconds = 1382400;
  if (!str("Encode_string", 130, &s->encode_string) || s->encode_string.size() <= 2) {
    s->encode_string = std::string(kDefaultEncodeString);
  }
  str("Server_addr", 500, &s->server_addr);
  str("Mail_username", 130, &s->mail_username);
  str("Mail_spassword", 500, &s->mail_spassword);
  if (!DecodeStoredPassword(s->mail_spassword, 128, s->cipher_key1, s->cipher_key2,
                            &s->mail_password)) {
    str("Mail_password", 130, &s->mail_password);
  }
  str("Mail_from", 255, &s->mail_from);
  str("Mail_sendto", 255, &s->mail_sendto);
  str("Mail_cc", 255, &s->mail_cc);
  str("Mail_cc1", 255, &s->mail_cc1);
  str("Mail_cc2", 255, &s->mail_cc2);
  if (!str("Mail_subject", 255, &s->mail_subject) || s->mail_subject.empty() ||
      s->mail_subject == "." || !IsPrintableAscii(s->mail_subject)) {
    s->mail_subject = std::string(kDefaultMailSubject);
  }
}

void ReadStrings(const WL_IniRW& ini, Settings* s) {
  ini.GetString(kSecStr, "DDNS_cmdline", 760, &s->ddns_cmdline);
  if (s->ddns_cmdline.size() <= 2) s->ddns_cmdline.clear();
  ReadDiskList(ini, s);

  std::string log_path;
  ini.GetString(kSecStr, "Log_Path", kPathSize, &log_path);
  if (!log_path.empty() && log_path[0] == '/' && log_path.find('\\') == std::string::npos &&
      IsValidUtf8(log_path) && platform::IsAccessibleDirectory(log_path)) {
    EnsureTrailingSlash(&log_path);
    s->log_path = std::move(log_path);
  } else {
    s->log_path.clear();
  }

  s->tls_certificatefile = ReadTlsPath(ini, "TLS_certificatefile", s->base_dir, std::string::npos);
  s->tls_privatekeyfile = ReadTlsPath(ini, "TLS_privatekeyfile", s->base_dir, std::string::npos);
  ini.GetString(kSecStr, "TLS_privatekeypass", 130, &s->tls_privatekeypass);
  s->httptls_certificatefile =
      ReadTlsPath(ini, "HttpTLS_certificatefile", s->base_dir, kMaxHttpsCertPath);
  s->httptls_privatekeyfile =
      ReadTlsPath(ini, "HttpTLS_privatekeyfile", s->base_dir, std::string::npos);
  ini.GetString(kSecStr, "HttpTLS_privatekeypass", 130, &s->httptls_privatekeypass);

  ApplyTlsFileRule(&s->tls_certificatefile, true);
  ApplyTlsFileRule(&s->tls_privatekeyfile, true);
  ApplyTlsFileRule(&s->httptls_certificatefile, false);
  ApplyTlsFileRule(&s->httptls_privatekeyfile, false);
  ApplyTlsPairRule(&s->tls_certificatefile, &s->tls_privatekeyfile);
  ApplyTlsPairRule(&s->httptls_certificatefile, &s->httptls_privatekeyfile);
}

void ComputeDerived(Settings* s) {
  s->http_session_count =
      (s->ipv4_enable && s->ipv6_enable) ? 2 * s->user_max + 5 : s->user_max + 8;
}

}  // namespace

bool UpnpWanted(const Settings& s) {
  return s.upnp_enable && (s.nettype_ipv4 != 1 || s.localupnp_enable);
}

void ResetToBuiltIn(Settings* s, const std::string& base_dir) {
  *s = Settings();
  s->base_dir = base_dir;
  s->authtlsprompt_disable = true;
  s->ddnsread_enable = true;
  s->internethttp_disable = true;
  s->usign_enable = true;
  s->antipassattack_enable = true;
  s->nettype_ipv4 = 1;
  s->nettype_ipv6 = 1;
  s->timeout_login = 70;
  s->timeout_command = 85;
  s->threadpool_ftpipv4 = 2;
  s->threadpool_ftpipv6 = 2;
  s->threadpool_http = 3;
  s->ftpmempool_blocks = 0;
  s->httpmempool_blocks = 0;
}

void LoadSettings(const std::string& path, const std::string& base_dir, Settings* s) {
  ResetToBuiltIn(s, base_dir);
  WL_IniRW ini;
  // Open refuses a missing file and anything but a regular file (without
  // blocking on a FIFO); the built-in values then stand.
  if (ini.Open(path)) {
    const Settings d;  // the table defaults
    // The cipher texts come first: the mail password below is decoded with
    // them.
    ReadKeyText(ini, "Cipher_Key1", &s->cipher_key1);
    ReadKeyText(ini, "Cipher_Key2", &s->cipher_key2);
    s->account_salt = s->cipher_key2;
    ReadKeyText(ini, "Account_Salt", &s->account_salt);
    ReadNetwork(ini, d, s);
    ReadLogin(ini, d, s);
    ReadHttp(ini, d, s);
    ReadBackground(ini, d, s);
    ReadBackup(ini, d, s);
    ReadMail(ini, d, s);
    ReadStrings(ini, s);
  }
  ComputeDerived(s);
}

void ApplyStartCorrections(Settings* s) {
  for (int32_t* pool : {&s->threadpool_ftpipv4, &s->threadpool_ftpipv6}) {
    if (2 * *pool >= s->user_max) *pool = s->user_max / 3 + 1;  // not below half
  }
  if (s->ipv4_enable && s->ipv6_enable) {
    s->http_session_count = 2 * s->user_max + 5;
  } else {
    s->http_session_count = s->user_max + 12;
  }
  s->port20_mode = false;
  s->joint_transfer = true;
  s->net_smartclose = false;
}

}  // namespace orvel
