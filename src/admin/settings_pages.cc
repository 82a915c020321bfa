// The settings pages' control tables and the page model.
#include "admin/settings_pages.h"

#include "admin/tool_words.h"

#include <algorithm>
#include <limits>

#include "config/c_scan.h"
#include "config/password_cipher.h"
#include "config/settings.h"
#include "config/settings_keys.h"

namespace orvel::admin {
namespace {

using SV = std::string_view;
// Short names for the sections used by the tables below. Check always puts a row in kSet, so rows
// in any other section are moved with In or built with Text.
constexpr SV kSet = kSecSet;
constexpr SV kMail = kSecMail;
constexpr SV kStr = kSecStr;
constexpr SV kBackup = kSecBackup;

// Every other builder starts from Check. An empty key unbinds the row (Bind::kNone), so Prepare
// leaves it at its fixed value and GiveBack writes nothing for it. Otherwise the row keeps
// ControlRow's default binding.
constexpr ControlRow Check(int id, SV caption, SV lang, SV key, uint16_t flags = 0) {
  ControlRow c;
  c.id = id;
  c.kind = Ctl::kCheck;
  c.caption = caption;
  c.lang_key = lang;
  c.section = kSet;
  c.key = key;
  c.flags = flags;
  if (key.empty()) c.bind = Bind::kNone;
  return c;
}

// Built on Check, so an Edit with an empty key is unbound as well. `label` is the id of the text
// beside the field, which Visible also matches.
constexpr ControlRow Edit(int label, int id, Ctl kind, SV caption, SV lang, SV key,
                           uint16_t flags = 0) {
  ControlRow c = Check(id, caption, lang, key, flags);
  c.label_id = label;
  c.kind = kind;
  return c;
}

// Bounds are inclusive and only tested after the text parses as the field's kind. For example,
// Ranged(..., 0, 23) on k32 accepts "23" and refuses "24" and "x".
constexpr ControlRow Ranged(ControlRow c, int64_t lo, int64_t hi) {
  c.flags |= kRanged;
  c.lo = lo;
  c.hi = hi;
  return c;
}

// The drop-down's items come from Items(list). The stored number is the item index, and Initialise
// turns any index outside the items into -1.
constexpr ControlRow List(int label, int id, ListKind list, SV caption, SV lang, SV key) {
  ControlRow c = Edit(label, id, Ctl::kList, caption, lang, key);
  c.list = list;
  return c;
}

// `max_bytes` is the UTF-8 byte cut that GiveBack applies through CutUtf8, where 0 means no cut
// (the backup folders pass 0, 0). `section` replaces the kSet that Check set.
constexpr ControlRow Text(int label, int id, SV caption, SV lang, SV section, SV key,
                           size_t max_chars, size_t max_bytes, uint16_t flags = 0) {
  ControlRow c = Edit(label, id, Ctl::kText, caption, lang, key, flags);
  c.section = section;
  c.max_chars = max_chars;
  c.max_bytes = max_bytes;
  return c;
}

// Moves a finished row into another section, e.g. In(Check(1016, ...), kBackup) stores the timer
// backup switch under kBackup instead of kSet.
constexpr ControlRow In(ControlRow c, SV section) {
  c.section = section;
  return c;
}
// The hint SetCheck returns when the box becomes checked. OnClear's hint is returned when it
// becomes unchecked.
constexpr ControlRow OnSet(ControlRow c, Hint h) {
  c.on_set = h;
  return c;
}
constexpr ControlRow OnClear(ControlRow c, Hint h) {
  c.on_clear = h;
  return c;
}
// Replaces the key binding with one of the special cases handled in the switches of Prepare and
// GiveBack. The key text then plays no part.
constexpr ControlRow Bound(ControlRow c, Bind b) {
  c.bind = b;
  return c;
}
// Unbinds the row and gives it a constant. Prepare starts every row from `fixed`, so the control
// shows this value (86400 for the memory account timeout), and GiveBack writes nothing for it.
constexpr ControlRow Fixed(ControlRow c, int64_t v) {
  c.bind = Bind::kNone;
  c.fixed = v;
  return c;
}
// `button` is the folder-picker button's id. Visible treats it like the row's own id and label id.
constexpr ControlRow Folder(ControlRow c, int button) {
  c.flags |= kFolder;
  c.button_id = button;
  return c;
}

// Short names for the five number kinds the tables use. Each kind sets the range ParseField
// accepts and how NumberText prints a value.
constexpr Ctl k16 = Ctl::kEdit16;
constexpr Ctl k32 = Ctl::kEdit32;
constexpr Ctl kU = Ctl::kEditU;
constexpr Ctl k64 = Ctl::kEdit64;
constexpr Ctl kU64 = Ctl::kEditU64;
// An inverted check shows the opposite of the stored value. "Disable MLSD" on key Mlsd_Enable
// shows unchecked when Mlsd_Enable is 1, and GiveBack flips the box back before storing it.
constexpr uint16_t kNot = kInverted;

// --- Ftp ---
constexpr ControlRow kFtp[] = {
    Ranged(Edit(1013, 1002, k16, "Maximum online users(2-64)", "Static_MaxUser", "User_Max"), 0, 64),
    Check(1007, "Enable FTP IPV4 service", "Check_EnableIpv4", "Ipv4_Enable"),
    Check(1008, "Enable FTP IPV6 service", "Check_EnableIpv6", "Ipv6_Enable"),
    List(1009, 1010, ListKind::kTls, "IPv4 TLS/SSL support:", "Static_Ipv4ssl", "Ftpssl_Ipv4"),
    List(1012, 1011, ListKind::kTls, "IPv6 TLS/SSL support:", "Static_Ipv6ssl", "Ftpssl_Ipv6"),
    Ranged(Edit(1014, 1003, kU, "IPV4 service port (default 21)", "Static_Ipv4Port", "Port_Service"), 0, 65535),
    Ranged(Edit(1015, 1004, kU, "IPV6 service port (default 21)", "Static_Ipv6Port", "Port_Serviceipv6"), 0, 65535),
    Ranged(Edit(1025, 1005, kU, "Basic data port number[default 0]", "Static_DataPort", "Port_DataBasic"), 0, 65000),
    Edit(1037, 1038, k32, "Disable plain text password[0]", "Static_NoRawtxtpass", "Password_Norawtext"),
    List(1028, 1030, ListKind::kNet, "IPV4 net type:", "Static_Ipv4nettype", "Nettype_Ipv4"),
    List(1029, 1031, ListKind::kNet, "IPV6 net type:", "Static_Ipv6nettype", "Nettype_Ipv6"),
    Edit(1033, 1006, kU64, "Ftp shake code", "Static_Shakecode", "Code_Shake"),
    Check(1016, "Hide system and readonly files", "Check_Hidesysfile", "File_HideSysRdly"),
    OnSet(Bound(Check(1017, "Use simple mode [dangerous]", "Check_SimpleMode", "", kHidden | kShownClear),
                Bind::kGuestSimplest),
          Hint::kSuggestOff),
    Check(1018, "Enable shutdown from network", "Check_Enablenetclose", "NetClose_Enable"),
    Check(1019, "Disable upload [not backup mode]", "Check_Disableupload", "Upload_Enable", kHidden | kNot | kShownSet),
    Check(1020, "Disable MLSD", "Check_DisableMLSD", "Mlsd_Enable", kNot),
    Check(1021, "Disable auth prompt", "Check_Disableauthprompt", "AuthTlsPrompt_Disable"),
    Fixed(Check(1022, "Disable shadow temp id", "Check_Disabletempsessionid", "", kHidden), 1),
    Fixed(Check(1023, "Disable low level md5 password", "Check_DisableOldMd5", "", kHidden), 1),
    Check(1024, "Compatible ipv6 response for epsv", "Check_Ipv6compatible", "EPALL_Disable", kNot),
    Check(1026, "Disable md5 password in standard ftp protocol [suggest is enable]", "", "", kHidden),
    Check(1027, "Change random password by timer", "Check_Changerandombytimer", "TimerUpRandom_Enable"),
    Check(1032, "Enable UPNP ", "", "", kHidden),
    Check(1034, "Enable password in sha256 mode!", "Check_Sha256", "Account_Sha256", kDisabled),
    OnClear(Check(1035, "Parallel disk io mode", "Check_IoParal", "ParallelIO_Disable", kHidden | kNot),
            Hint::kSuggestOn),
    Check(1036, "No overwrite in push dir", "Check_PushNoOverWrite", "Push_CheckExist"),
    Check(1039, "Compatible with list extend parameter", "Check_Listextpara", "Ftp_Listextendpara"),
    Check(1040, "Disable port connection", "Check_NoPortConnect", "PortMode_Disable"),
    Check(1041, "Enable ecc in joint transfer", "Check_JointECC", "Joint_Eccmode"),
};

// --- Http ---
constexpr int kHttpTargets[] = {1003, 1004, 1005, 1006, 1007, 1010, 1011, 1012, 1016, 1017};
// While check 1008 (HTTP service) is unchecked, Enabled returns false for every id in
// kHttpTargets.
constexpr EnableRule kHttpRules[] = {{1008, kHttpTargets}};
// Row 1008 is bound to config.http_enabled rather than to its key, and clearing it returns
// Hint::kHttpWarning.
constexpr ControlRow kHttp[] = {
    OnClear(Bound(Check(1008, "Enable HTTP  service", "Check_enablehttp", "Http_disable"), Bind::kHttpEnabled),
            Hint::kHttpWarning),
    Ranged(Edit(1014, 1003, kU, "IPV4 service port (80,8181,443)", "Static_ipv4port", "Http_serviceport"), 0, 65535),
    Ranged(Edit(1015, 1004, kU, "IPV6 service port (80,8181,443)", "Static_ipv6port", "Http_serviceportipv6"), 0, 65535),
    Edit(1018, 1005, k32, "Http stream speed limit [byte/s]", "Static_speedlimit", "Http_speedlimit"),
    Edit(1026, 1027, k32, "Http close delay sencods", "Static_httpdelaysecs", "Delay_beforehttpclose"),
    Edit(1028, 1029, k32, "Limit mime type", "Static_limitmimetype", "Http_Mimetype"),
    Edit(1019, 1006, k64, "Share url alive time[seconds]", "Static_shareurlalivesec", "Longtimemap_Seconds"),
    Check(1007, "Auto clean url session ", "Check_autocleanurl", "Http_Disablemapdelay", kNot),
    Check(1009, "Http service protect mode", "Check_httpprotect", "HttpProtect_Enable"),
    Check(1010, "Disable share url", "Check_disableshare", "Longtimemap_Disable"),
    Check(1011, "Share by all user", "Check_sharebyall", "Longtimemap_Alluser"),
    Check(1012, "Disable connection from internet", "Check_nointernet", "Internethttp_Disable"),
    Check(1013, "Enable keep alive mode", "Check_KeepAlive", "Http_KeepAlive", kDisabled),
    OnSet(Check(1016, "IPV4 TLS/SSL mode", "Check_ipv4ssl", "Http_ipv4ssl"), Hint::kSuggestOff),
    OnSet(Check(1017, "IPV6 TLS/SSL mode", "Check_ipv6ssl", "Http_ipv6ssl"), Hint::kSuggestOff),
    OnSet(Check(1020, "Auto remove old url on new map", "Check_NoAutoDelmapfile", "Disable_Autodelmapfile"),
          Hint::kSuggestOff),
    Check(1021, "Check ip address on remove map ", "Check_CheckipFordelmap", "Delmapfile_IpCheck"),
    Check(1022, "Remove map on quit command", "Check_RemoveOnQuit", "Removemap_OnQuit"),
    Check(1023, "Auto remove long map on ipv6 change (mail)", "Check_RemoveLongOnIpchange", "Removelongmap_Onipchange"),
    Check(1024, "Enable media file subtitle", "Check_MediaSubFile", "Media_Subtitle"),
    Check(1025, "Enable multi name for subs", "Check_MultiSubFile", "Subtitle_MultiSearch"),
    Check(1030, "Reserved", "Check_NoCharset", "", kDisabled),
};

// --- Common ---
constexpr int kSearchTargets[] = {1021, 1023, 1025};
// The search check 1013 gates the scan level, maximum items and pool refresh fields (1021, 1023,
// 1025).
constexpr EnableRule kCommonRules[] = {{1013, kSearchTargets}};
constexpr ControlRow kCommon[] = {
    OnSet(Check(1007, "Enable upnp for ipv4", "Check_ftpupnp", "Upnp_Enable"), Hint::kSuggestOff),
    Check(1008, "Enable upnp for http ipv4", "", "", kHidden),
    Check(1009, "Enable noop in ftp file transfer", "Check_filenoop", "Transnoop_Disable", kNot),
    Check(1013, "Enable serach function", "Check_search", "Search_Disable", kNot),
    Edit(1020, 1021, k32, "Directory scan level", "Static_scanlevel", "Search_Level"),
    Edit(1022, 1023, k32, "Maximum itmes by search", "Static_maxreturn", "Search_MaxReturnItems"),
    Edit(1024, 1025, k64, "Search pool refresh time", "Static_rescantime", "Timeout_PoolRefresh"),
    Edit(1014, 1003, k32, "Log level", "Static_loglevel", "Log_Level"),
    Edit(1015, 1004, k32, "Ftp connect timeout", "Static_connecttimeout", "Timeout_Login"),
    Edit(1016, 1005, k32, "Ftp command timeout", "Static_commandtimeout", "Timeout_Command"),
    Ranged(Edit(1017, 1006, k32, "Ftp noop timeout", "Static_nooptimeout", "Timeout_Noop"), 0, 720),
    Check(1011, "Enable direct shutdown", "Check_forceshutdown", "Timer_forceshutdown"),
    List(1018, 1010, ListKind::kTimer, "Shutdown by timer", "Static_timershutdown", "Timer_Shutdown"),
    Bound(Text(1019, 1012, "Shutdown clock", "Static_clock", kSet, "Str_TimerHour", 500, 99), Bind::kTimerHours),
    Fixed(Edit(1026, 1027, k64, "Memory account alive timeout", "Static_memaccounttimeout", "", kHidden), 86400),
    Ranged(Edit(1028, 1029, k32, "Disk auto standby seconds", "Static_linuxdisksleepsecs", "Disk_HaparmSParameter",
                kHidden),
           0, 10000),
    OnSet(Check(1030, "Enable upnp in local net", "Check_localupnp", "LocalUpnp_Enable"), Hint::kSuggestOff),
    OnSet(Check(1031, "Disable passive connection in local net", "Check_disablelocalpasv", "", kHidden),
          Hint::kSuggestOff),
    OnSet(Check(1032, "Enable debugmode for log", "Check_logdebugmode", "DebugMode_Enable"), Hint::kSuggestOff),
    OnSet(Check(1033, "Allow the system to suspend", "Check_windowssleep", "Enable_WinSleepMode"), Hint::kSuggestOff),
    OnSet(Check(1034, "Enable Qos flow", "Check_Qos", "Enable_QosFlow", kDisabled), Hint::kSuggestOff),
    Edit(1035, 1036, k32, "Ftp memory pool:", "Static_Ftpmempoolblocknum", "Ftpmempool_blocks"),
    Edit(1037, 1038, k32, "Http memory pool:", "Static_Httpmempoolblocknum", "Httpmempool_blocks"),
    Edit(1039, 1040, k32, "Command protect", "Static_commandprotect", "Cmd_Protect"),
};

// --- Extend ---
constexpr ControlRow kExtend[] = {
    OnClear(Check(1007, "Enable fixed data port connection protocol", "Check_EnableFixPort", "FixDataConnect_Enable",
                  kDisabled | kShownSet),
            Hint::kSuggestOn),
    Check(1008, "Enable log ", "Check_EnableLog", "FixDataLog_Enable"),
    Ranged(Edit(1014, 1003, kU, "IPV4 fixed data service port:", "Static_Fixportipv4", "Port_FixDataConnect"), 0, 65535),
    Ranged(Edit(1015, 1004, kU, "IPV6 fixed data service port:", "Static_Fixportipv6", "Port_FixDataConnectIPV6"), 0,
           65535),
    Edit(1016, 1005, k64, "Connect timeout (seconds)", "Static_Fixconnecttimeout", "Timeout_Fixdataconnect"),
    Edit(1017, 1006, k64, "Wait timeout(seconds)", "Static_Fixwaittimeout", "Timeout_Fixdatawait"),
    List(1018, 1010, ListKind::kFileHash, "File hash for backup mode", "Static_BackupHash", "BackupHash_Mode"),
    List(1019, 1011, ListKind::kFileHash, "File hash for normal mode", "Static_NormalHash", "FtpHash_Mode"),
    Check(1020, "Hash function only enabled for admin user", "Check_AdminHash", "AdminOnly_Hash"),
    Check(1021, "Enable BBS system", "Check_BBS", "BBS_Enable"),
    OnSet(Fixed(Check(1022, "Enable preread system", "Check_PrereadEnable", "", kHidden), 0), Hint::kSuggestOff),
    Check(1023, "Enable preread log ", "Check_PrereadLog", "PreRead_Log", kHidden),
    Edit(1024, 1009, k32, "Preread block size(MB)", "Static_PrereadBlockMB", "PreRead_BlockMB", kHidden),
    Edit(1025, 1012, k32, "Max preread session", "Static_PrereadMaxsession", "PreRead_MaxSession", kHidden),
    Edit(1026, 1013, k64, "Preread session timeout", "Static_PrereadSessiontimeout", "PreRead_Sessiontimeout", kHidden),
    Check(1027, "Disable log clean command", "Check_DisableLogClean", "Disable_logclean"),
    Check(1028, "Default preread", "Check_PrereadDefault", "PreRead_DefaultOpen", kHidden),
    Check(1029, "Enable busy mode", "Check_PrereadBusyMode", "PreRead_BusyMode", kHidden),
    Edit(1030, 1031, k32, "Preread seek size(MB)  ", "Static_PrereadSeekSizeMB", "PreRead_SeekMB", kHidden),
    OnSet(Check(1032, "Enable asynchronous read mode", "Check_AsioMode", "AsioRead_Enable", kHidden), Hint::kSuggestOff),
    Edit(1033, 1034, k32, "Ftp thread pool[ipv4]", "Static_PoolFtpv4", "ThreadPool_FtpIpv4"),
    Edit(1035, 1036, k32, "Ftp thread pool[ipv6]", "Static_PoolFtpv6", "ThreadPool_FtpIpv6"),
    Edit(1037, 1038, k32, "Http thread pool", "Static_PoolHttp", "ThreadPool_Http"),
    OnClear(Check(1039, "Enable ip record", "Check_IpRecord", "Iprecord_Enable"), Hint::kSuggestOn),
    Check(1040, "Only record connect", "Check_OnlyRecordConnect", "Record_ConnectOnly"),
    Check(1041, "Enable joint transfer", "Check_JointMode", "Joint_Transfer", kDisabled),
    Edit(1042, 1043, k32, "Mem pool small blocks:", "Static_GlobalMemSmall", "GlobalMemPool_Small"),
    Edit(1044, 1045, k32, "Mem pool middle blocks:", "Static_GlobalMemMiddle", "GlobalMemPool_Middle"),
    Edit(1046, 1047, k32, "Mem pool big blocks:", "Static_GlobalMemBig", "GlobalMemPool_Big"),
    Edit(1048, 1049, k32, "Mem pool large blocks:", "Static_GlobalMemLarge", "GlobalMemPool_Large"),
    Check(1050, "Standard FTP clients (rclone, lftp, GNOME Files)", "Check_StdClients", "Ftp_StdClients"),
    Check(1051, "Shares may follow links out (read only)", "Check_WideLinks", "Share_WideLinks"),
    Check(1052, "TLS data only with the control connection's session", "Check_TlsRequireReuse",
          "TLS_RequireReuse"),
    Ranged(Edit(1053, 1054, k32, "Connections per address (0: no limit)", "Static_MaxPerIp", "User_MaxPerIp"),
           0, 1000000),
};

// --- Ddns ---
constexpr int kDdnsTargets[] = {1008, 1021, 1023, 1025};
// Besides the backup edits and checks, these ids include their labels (1034-1039) and the folder
// buttons (1005, 1009, 1011, 1013). The rules therefore grey out whole lines, since Enabled passes
// through Visible, which matches label and button ids.
constexpr int kBackupTargets[] = {1017, 1018, 1019, 1002, 1003, 1004, 1006, 1010, 1012, 1005,
                                  1009, 1011, 1013, 1034, 1035, 1036, 1037, 1038, 1039};
// Two independent switches on one page: 1007 gates the DDNS fields and 1016 gates the backup
// fields. A target is disabled if any rule naming it has its switch unchecked.
constexpr EnableRule kDdnsRules[] = {{1007, kDdnsTargets}, {1016, kBackupTargets}};
// One page over three sections. The DDNS rows are in kSet, the command line in kStr, and the
// backup rows are moved into kBackup with In or Text.
constexpr ControlRow kDdns[] = {
    Check(1007, "Enable ddns daemon", "Check_enable", "Ddnscmd_Enable"),
    Check(1008, "DDNS command need read result", "Check_needread", "Ddnsread_Enable"),
    Edit(1020, 1021, k32, "DDNS daemon time gap(hour)", "Static_ddnstimegap", "DDNS_Hournum"),
    Edit(1022, 1023, k32, "DDNS wait read seconds", "Static_waitread", "DDNS_Waitseconds"),
    Text(1024, 1025, "DDNS command", "Static_command", kStr, "DDNS_cmdline", 0, 1457),
    In(Check(1016, "Enable timer backup", "Check_enablebackup", "Enable_backup"), kBackup),
    In(Check(1017, "Overwrite for time", "Check_samefiletime", "Backup_checktime"), kBackup),
    In(Check(1018, "Backup skip system files", "Check_skipsysfile", "Backup_nosyshidden"), kBackup),
    In(Check(1019, "Sync mode for backup", "Check_backupsyncmode", "Backup_syncmode"), kBackup),
    In(Ranged(Edit(1034, 1002, k32, "Backup wakeup time(hour 0-23)", "Static_backupexectime", "Backup_exectime"), 0,
              23),
       kBackup),
    In(Edit(1035, 1003, k32, "Backup gap time(hours)", "Static_backuptimegap", "Backup_gaphours"), kBackup),
    Folder(Text(1036, 1004, "Backup source 1:", "Static_bkfrom1", kBackup, "Backup_source_1", 0, 0), 1005),
    Folder(Text(1037, 1006, "Backup dest 1:", "Static_bkto1", kBackup, "Backup_dest_1", 0, 0), 1009),
    Folder(Text(1038, 1010, "Backup source 2:", "Static_bkfrom2", kBackup, "Backup_source_2", 0, 0), 1011),
    Folder(Text(1039, 1012, "Backup dest 2:", "Static_bkto2", kBackup, "Backup_dest_2", 0, 0), 1013),
};

// --- Wall ---
constexpr ControlRow kWall[] = {
    OnClear(Check(1007, "Enable ipwall for ipv4", "Check_enableipv4", "Ipwall_Disableipv4", kNot), Hint::kSuggestOn),
    OnClear(Check(1008, "Enable ipwall for ipv6", "Check_enableipv6", "Ipwall_Disableipv6", kNot), Hint::kSuggestOn),
    Check(1009, "Enable connection check in ipwall", "Check_enableconnectcheck", "Ipwall_connect"),
    Check(1010, "Enable ipv6 prefix block", "Check_enableprefixipv6block", "Ipwall_Prefix6Block"),
    Ranged(Edit(1020, 1021, k16, "Maximum try times", "Static_maxtrytimes", "Ipwall_Maxtrytimes"), 0, 120),
    Edit(1022, 1023, k64, "Maximum record keep time ", "Static_maxkeeptime", "Ipwall_Maxrecordsec"),
    Edit(1024, 1025, kU, "Maximum record number", "Static_maxlistnum", "Ipwall_Listnum"),
    Edit(1026, 1027, k32, "Refresh time gap", "Static_maxrefreshtime", "Ipwall_Loopgapsec"),
};

// --- Mail ---
constexpr int kMailTargets[] = {1021, 1023, 1025, 1027, 1029, 1031, 1033, 1035,
                                1037, 1039, 1041, 1043, 1045, 1008, 1009, 1010};
// Check 1007 gates every mail field, including the three option checks 1008, 1009 and 1010.
constexpr EnableRule kMailRules[] = {{1007, kMailTargets}};
// The typed password row is bound to kMailPassword. GiveBack encodes it into Mail_spassword after
// all other rows are written.
constexpr ControlRow kMailPage[] = {
    In(Check(1007, "Enable ipv6 address notice email", "Check_enablemail", "Enable_Sendmail"), kMail),
    Text(1020, 1021, "Username", "Static_username", kMail, "Mail_username", 120, 129),
    Bound(Text(1022, 1023, "Password", "Static_password", kMail, "Mail_password", 120, 129, kMasked),
          Bind::kMailPassword),
    Text(1024, 1025, "Security_Password", "Static_secpass", kMail, "Mail_spassword", 256, 399, kMasked),
    Text(1026, 1027, "Mail from:", "Static_mailfrom", kMail, "Mail_from", 256, 254),
    Text(1028, 1029, "Receive", "Static_receive", kMail, "Mail_sendto", 256, 254),
    Text(1030, 1031, "cc", "Static_cc", kMail, "Mail_cc", 256, 254),
    Text(1032, 1033, "cc1", "Static_cc1", kMail, "Mail_cc1", 256, 254),
    Text(1034, 1035, "cc2", "Static_cc2", kMail, "Mail_cc2", 256, 254),
    Text(1036, 1037, "Subject", "Static_subject", kMail, "Mail_subject", 256, 254),
    Text(1038, 1039, "Server address", "Static_server", kMail, "Server_addr", 256, 499),
    In(Ranged(Edit(1040, 1041, kU, "Server port", "Static_port", "Server_port"), 0, 65535), kMail),
    In(Edit(1042, 1043, k64, "Resend time gap", "Static_resendtimegap", "Timer_Seconds"), kMail),
    Text(1044, 1045, "Encrypt string", "Static_encrypt", kMail, "Encode_string", 130, 130),
    OnClear(In(Check(1008, "Mail server need tls/ssl", "Check_tlsserver", "Tls_Sendmail"), kMail), Hint::kSuggestOn),
    In(Check(1009, "Ipv6 firest for mail server", "Check_ipv6first", "Ipv6_Sendmail"), kMail),
    Check(1010, "Anti dhcpv6 mode", "Check_antiipv6dhch", "Ipv6_AntiDhcpv6"),
};

// One entry per page, in the order the window shows them. Initialise compares the first string
// with "CExtPage" for that page's extra fix-ups, and an empty rule list `{}` leaves Enabled to
// depend on flags and visibility alone.
constexpr PageLayout kPages[] = {
    {"CMyPageFtp", "Title_ftp", "Ftp", "Page_Ftp", kFtp, {}},
    {"CMyPageHttp", "Title_http", "Http", "Page_Http", kHttp, kHttpRules},
    {"CMyPageCommon", "Title_comm", "Common", "Page_Comm", kCommon, kCommonRules},
    {"CExtPage", "Title_ext", "Extend", "Page_Ext", kExtend, {}},
    {"CMyPageDDNS", "Title_ddns", "Ddns", "Page_Ddns", kDdns, kDdnsRules},
    {"CMyPageIpwall", "Title_wall", "Wall", "Page_IpWall", kWall, {}},
    {"CMyPageMail", "Title_mail", "Mail", "Page_Email", kMailPage, kMailRules},
};

// `key` is looked up in the "Combo_Select" language section, and `fallback` is the text used when
// the language has none.
struct ListItemText {
  SV key;
  SV fallback;
};
// Position in each array is the stored value: a TLS setting of 2 selects the third item.
constexpr ListItemText kTlsItems[] = {{"TLS_0", "0 Disable"}, {"TLS_1", "1 Optional"}, {"TLS_2", "2 Enable"}};
constexpr ListItemText kNetItems[] = {{"NET_0", "0 All"}, {"NET_1", "1 Local net"}, {"NET_2", "2 Internet"}};
constexpr ListItemText kTimerItems[] = {
    {"Timer_0", "0 Disable"}, {"Timer_1", "1 Everyday"}, {"Timer_2", "2 Except sat&sunday"}};
constexpr ListItemText kHashItems[] = {{"Filehash_0", "Disable file hash [default]"},
                                       {"Filehash_1", "Enable quick hash"},
                                       {"Filehash_2", "Enable full hash"}};

// kNone yields an empty span, so a list of that kind has no items and Initialise always sets its
// index to -1.
std::span<const ListItemText> Items(ListKind list) {
  switch (list) {
    case ListKind::kTls:
      return kTlsItems;
    case ListKind::kNet:
      return kNetItems;
    case ListKind::kTimer:
      return kTimerItems;
    case ListKind::kFileHash:
      return kHashItems;
    case ListKind::kNone:
      break;
  }
  return {};
}

// Only these kinds are parsed by Validate and GiveBack and printed by NumberText. Checks, lists
// and text fields are not.
bool IsNumberEdit(Ctl k) {
  return k == Ctl::kEdit16 || k == Ctl::kEdit32 || k == Ctl::kEditU || k == Ctl::kEdit64 ||
         k == Ctl::kEditU64;
}

// The whole text as one number of the field's kind (blanks around it
// allowed, nothing else).
bool ParseField(Ctl kind, std::string_view text, int64_t* out, uint64_t* out_u) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A blank or all-whitespace field is refused, so Validate never accepts an empty number.
  if (text.empty()) return false;
  // At most one leading sign is taken. A lone "-" or "+" leaves no digits and is refused below.
  bool negative = text.front() == '-';
  std::string_view digits = (negative || text.front() == '+') ? text.substr(1) : text;
  // 20 digits cover the largest uint64_t (18446744073709551615). Longer input is refused before
  // the loop, so the 128-bit accumulator cannot overflow.
  if (digits.empty() || digits.size() > 20) return false;
  // Accumulates the magnitude only. The sign is applied after the range test.
  unsigned __int128 v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // A negative value may reach one more than a positive one, so kEdit16 accepts "-32768" but
  // refuses "32768".
  switch (kind) {
    case Ctl::kEdit16:
      if (v > (negative ? 32768u : 32767u)) return false;
      break;
    case Ctl::kEdit32:
      if (v > (negative ? 2147483648u : 2147483647u)) return false;
      break;
    case Ctl::kEditU:
      // Any minus sign is refused for unsigned kinds, "-0" included.
      if (negative || v > 4294967295u) return false;
      break;
    case Ctl::kEdit64:
      if (v > (negative ? static_cast<unsigned __int128>(1) << 63
                        : (static_cast<unsigned __int128>(1) << 63) - 1)) {
        return false;
      }
      break;
    case Ctl::kEditU64:
      if (negative || v > std::numeric_limits<uint64_t>::max()) return false;
      break;
    // A non-number kind never parses.
    default:
      return false;
  }
  *out_u = static_cast<uint64_t>(v);
  *out = negative ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(static_cast<uint64_t>(v));
  // By this point *out_u is the magnitude, and *out the signed value. Writing -(v-1)-1 reaches
  // -9223372036854775808 without negating an out-of-range int64. For kEditU64 values above
  // INT64_MAX, *out wraps, which is why GiveBack uses *out_u for that kind.
  return true;
}

// At most `max` bytes of UTF-8 text, never cutting a character in two.
std::string CutUtf8(std::string text, size_t max) {
  // A limit of 0 means no limit, and text already within the limit comes back whole.
  if (max == 0 || text.size() <= max) return text;
  // Starts at the first byte that would be dropped and steps back over continuation bytes
  // (10xxxxxx), so the cut lands before a lead byte. For "aé" (61 C3 A9) with max 2, byte 2 is A9,
  // n drops to 1, and the result is "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// Prints the value through the field's own width, so the text matches what ParseField accepts
// back. A stored -1 in a kEditU64 field shows as 18446744073709551615, and 70000 in a kEdit16
// field shows as 4464.
std::string NumberText(Ctl kind, int64_t v) {
  if (kind == Ctl::kEditU64) return std::to_string(static_cast<uint64_t>(v));
  if (kind == Ctl::kEditU) return std::to_string(static_cast<uint32_t>(v));
  if (kind == Ctl::kEdit16) return std::to_string(static_cast<int16_t>(v));
  if (kind == Ctl::kEdit32) return std::to_string(static_cast<int32_t>(v));
  return std::to_string(v);
}

}  // namespace

// A view of the static page table, valid for the life of the program.
std::span<const PageLayout> SettingsPages() { return kPages; }

// Localised item texts in index order, so a list's list_index is the position in this vector.
std::vector<std::string> ListItems(ListKind list, const LangStrings& lang) {
  std::vector<std::string> out;
  for (const ListItemText& item : Items(list)) {
    out.push_back(lang.Get("Combo_Select", item.key, item.fallback));
  }
  return out;
}

// kNone gives an empty string, which callers can use to show nothing.
std::string HintText(Hint hint, const LangStrings& lang) {
  switch (hint) {
    case Hint::kSuggestOn:
      return lang.Get("Combo_Select", "String_SuggestEnable", "Suggest to check it");
    case Hint::kSuggestOff:
      return lang.Get("Combo_Select", "String_SuggestDisable", "Suggest to uncheck it");
    case Hint::kHttpWarning:
      return lang.Get("Page_Http", "String_Warning1", "Warning! Http stream service is disabled");
    case Hint::kNone:
      break;
  }
  return std::string();
}

// Rows without a language key always show their built-in caption. Otherwise the caption is the
// fallback for the lookup in the page's section.
std::string ControlCaption(const PageLayout& page, const ControlRow& c, const LangStrings& lang) {
  if (c.lang_key.empty()) return std::string(c.caption);
  return lang.Get(page.lang_section, c.lang_key, c.caption);
}

// Appends '/' and then removes one slash from each "//" until none are left. "/mnt/a/" becomes
// "/mnt/a//" and then "/mnt/a/", and an empty folder gives "/".
std::string ChosenFolderText(std::string_view folder) {
  std::string text(folder);
  text += "/";
  size_t at;
  while ((at = text.find("//")) != std::string::npos) text.erase(at, 1);
  return text;
}

// English text for a Validate refusal. A range takes precedence over the kind, so a ranged kU port
// reads "between 0 and 65535" rather than the unsigned message.
std::string RangeMessage(Ctl kind, bool ranged, int64_t lo, int64_t hi) {
  if (ranged) {
    return "Please enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) +
           ".";
  }
  if (kind == Ctl::kEditU || kind == Ctl::kEditU64) return "Please enter a positive integer.";
  return "Please enter an integer.";
}

// Rebuilds a Validate refusal in the owner's language from the refused row, using the same
// precedence as RangeMessage. An id that is not on the page falls back to the refusal's stored
// English message.
std::string RefusalText(const SettingsPageModel& page, const Refusal& refusal,
                        const LangStrings& lang) {
  const ControlRow* c = page.Find(refusal.id);
  if (c == nullptr) return refusal.message;
  std::string field = FieldName(ControlCaption(page.layout(), *c, lang));
  if (c->flags & kRanged) return NumberRefusal(lang, field, NumberRule::kRange, c->lo, c->hi);
  if (c->kind == Ctl::kEditU || c->kind == Ctl::kEditU64) {
    return NumberRefusal(lang, field, NumberRule::kPositive);
  }
  return NumberRefusal(lang, field, NumberRule::kInteger);
}

// Linear search in table order; the first row with that id wins. Label and button ids are not
// matched here.
const ControlRow* SettingsPageModel::Find(int id) const {
  for (const ControlRow& c : layout_->controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Null for ids Prepare has not filled, which check, list_index and text turn into unchecked, -1
// and empty.
const SettingsPageModel::Value* SettingsPageModel::get(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

// Rebuilds every value from `config` and clears initialised_, so the next Initialise runs again.
// Each row starts from its fixed value and is overridden by its binding. Checks are reduced to
// 0/1, inverted, and then forced by kShownSet or kShownClear. For example, 1019 "Disable upload"
// (kHidden|kNot|kShownSet) with Upload_Enable 1 goes to 0 after inversion and is then shown as 1.
void SettingsPageModel::Prepare(const WL_OrvlConfig& config) {
  values_.clear();
  initialised_ = false;
  for (const ControlRow& c : layout_->controls) {
    int64_t v = c.fixed;
    std::string text;
    switch (c.bind) {
      case Bind::kKey: {
        const SettingKey* row = FindSettingKey(c.section, c.key);
        // An unknown section/key pair leaves the row at its fixed value.
        if (row == nullptr) break;
        // String members fill the text. Every other member kind is read as a number through
        // RowNumber.
        if (const auto* m = std::get_if<std::string Settings::*>(&row->member)) {
          text = config.values.**m;
        } else {
          v = RowNumber(*row, config.values);
        }
        break;
      }
      case Bind::kHttpEnabled:
        v = config.http_enabled ? 1 : 0;
        break;
      case Bind::kGuestSimplest:
        v = config.guest_simplest ? 1 : 0;
        break;
      case Bind::kTimerHours:
        text = TimerHoursText(config.timer_hours);
        break;
      case Bind::kMailPassword:
        text = config.values.mail_password_text;
        break;
      case Bind::kNone:
        break;
    }
    if (c.kind == Ctl::kCheck) {
      v = v != 0;
      if (c.flags & kInverted) v = !v;
      // The forced states come after the inversion so that they win over the stored value.
      if (c.flags & kShownSet) v = 1;
      if (c.flags & kShownClear) v = 0;
    }
    Value& val = at(c.id);
    val.number = v;
    // A number field's text is always derived from the number, so any string binding is ignored
    // for it. prepared_text records what was shown, so GiveBack can tell an edited field from an
    // untouched one.
    if (IsNumberEdit(c.kind)) text = NumberText(c.kind, v);
    val.text = text;
    val.prepared_text = text;
  }
}

void SettingsPageModel::Initialise() {
  if (initialised_) return;
  initialised_ = true;
  if (layout_->class_name == "CExtPage") {
    Value& backup = at(1010);
    if (backup.number < 0 || backup.number > 2) backup.number = 0;
    Value& normal = at(1011);
    if (static_cast<uint64_t>(normal.number) > 2) normal.number = 0;
    at(1007).number = 1;
  }
  for (const ControlRow& c : layout_->controls) {
    if (c.kind != Ctl::kList) continue;
    Value& v = at(c.id);
    // Any list whose number is not a valid item index is shown with no selection (-1).
    if (v.number < 0 || v.number >= static_cast<int64_t>(Items(c.list).size())) v.number = -1;
  }
}

// An unknown id reads as unchecked, so a rule whose switch id has no value keeps its targets
// disabled.
bool SettingsPageModel::check(int id) const {
  const Value* v = get(id);
  return v != nullptr && v->number != 0;
}

// Unknown ids change nothing and return kNone. Otherwise the value is stored as 0/1 and the hint
// for the new state is returned for the caller to show, e.g. kSuggestOff when "Enable UPNP for
// ipv4" is checked.
Hint SettingsPageModel::SetCheck(int id, bool on) {
  const ControlRow* c = Find(id);
  if (c == nullptr) return Hint::kNone;
  at(id).number = on ? 1 : 0;
  return on ? c->on_set : c->on_clear;
}

// -1 for an unknown id, as for a list with no selection.
int SettingsPageModel::list_index(int id) const {
  const Value* v = get(id);
  return v == nullptr ? -1 : static_cast<int>(v->number);
}

void SettingsPageModel::SetListIndex(int id, int index) { at(id).number = index; }

// The static empty string lets an unknown id return a reference like a known one.
const std::string& SettingsPageModel::text(int id) const {
  static const std::string kEmpty;
  const Value* v = get(id);
  return v == nullptr ? kEmpty : v->text;
}

void SettingsPageModel::SetText(int id, std::string text) { at(id).text = std::move(text); }

// The first row whose id, label id or button id matches decides. button_id 0 is skipped so that
// rows without a button never match id 0. Ids that no row names are visible.
bool SettingsPageModel::Visible(int id) const {
  for (const ControlRow& c : layout_->controls) {
    if (c.id == id || c.label_id == id || (c.button_id != 0 && c.button_id == id)) {
      return (c.flags & kHidden) == 0;
    }
  }
  return true;
}

// A row's own kHidden or kDisabled is tested first, then every rule naming the id. Visible comes
// last, so labels and buttons of hidden rows are disabled too.
bool SettingsPageModel::Enabled(int id) const {
  for (const ControlRow& c : layout_->controls) {
    if (c.id == id && (c.flags & (kHidden | kDisabled))) return false;
  }
  for (const EnableRule& rule : layout_->rules) {
    for (int target : rule.targets) {
      if (target == id && !check(rule.switch_id)) return false;
    }
  }
  return Visible(id);
}

// Checks the visible number fields in table order and returns the first failure. Hidden fields are
// skipped and keep their stored values. For example, "70000" in a kU port ranged 0..65535 parses
// but exceeds hi, giving a refusal with "between 0 and 65535".
std::optional<Refusal> SettingsPageModel::Validate() const {
  for (const ControlRow& c : layout_->controls) {
    if (!IsNumberEdit(c.kind) || (c.flags & kHidden)) continue;
    int64_t v;
    uint64_t u;
    bool ranged = (c.flags & kRanged) != 0;
    bool ok = ParseField(c.kind, text(c.id), &v, &u);
    if (ok && ranged) ok = v >= c.lo && v <= c.hi;
    if (!ok) return Refusal{c.id, RangeMessage(c.kind, ranged, c.lo, c.hi)};
  }
  return std::nullopt;
}

// Writes the page back into `config` in table order. Number fields are parsed again from their
// text; numeric keys are always written, while string keys are written only when their text was
// edited. The mail password is handled last so that it cannot be overwritten by its encoded
// field's own row.
void SettingsPageModel::GiveBack(WL_OrvlConfig* config, const CipherTexts& keys) const {
  for (const ControlRow& c : layout_->controls) {
    const Value* val = get(c.id);
    if (val == nullptr) continue;
    int64_t v = val->number;
    if (IsNumberEdit(c.kind)) {
      uint64_t u;
      // An unparsable text keeps the config value as it is.
      if (!ParseField(c.kind, val->text, &v, &u)) continue;  // a hidden field left as it was
      // Takes the unsigned magnitude so that values above INT64_MAX keep their bit pattern.
      if (c.kind == Ctl::kEditU64) v = static_cast<int64_t>(u);
    }
    if (c.kind == Ctl::kCheck && (c.flags & kInverted)) v = !v;
    // Untouched strings keep the config's exact bytes, even when they are longer than max_bytes.
    bool text_changed = val->text != val->prepared_text;
    switch (c.bind) {
      case Bind::kKey: {
        const SettingKey* row = FindSettingKey(c.section, c.key);
        if (row == nullptr) break;
        if (const auto* m = std::get_if<std::string Settings::*>(&row->member)) {
          if (text_changed) config->values.**m = CutUtf8(val->text, c.max_bytes);
        } else {
          SetSettingNumber(*row, v, &config->values);
        }
        break;
      }
      case Bind::kHttpEnabled:
        config->http_enabled = v != 0;
        break;
      case Bind::kGuestSimplest:
        config->guest_simplest = v != 0;
        break;
      case Bind::kTimerHours:
        // Written on every call, edited or not, cut to this row's byte limit.
        config->values.str_timerhour = CutUtf8(val->text, c.max_bytes);
        break;
      case Bind::kMailPassword:
        break;  // below, after the encoded field
      case Bind::kNone:
        break;
    }
  }
  // A typed mail password wins over the encoded field: it is stored
  // encoded, and the plain key is emptied.
  for (const ControlRow& c : layout_->controls) {
    const Value* val = get(c.id);
    // Only a password the owner actually edited is stored.
    if (c.bind != Bind::kMailPassword || val == nullptr || val->text == val->prepared_text) continue;
    std::string plain = CutUtf8(val->text, c.max_bytes);
    std::string encoded;
    // An empty entry or a failed EncodePassword keeps the previous encoded value. The plain key is
    // still emptied below.
    if (!plain.empty() && EncodePassword(plain, &encoded, keys.key1, keys.key2)) {
      config->values.mail_spassword = encoded;
    }
    config->values.mail_password_text.clear();
    // Zeroes the local copy of the plain password before it goes out of scope.
    std::fill(plain.begin(), plain.end(), '\0');
  }
}

}  // namespace orvel::admin
