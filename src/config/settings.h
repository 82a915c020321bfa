// Settings: every key of config/set.ini as the server reads it, the built-in
// values used when the file is missing, loading and saving (both driven by the
// key table of config/settings_keys.h), and the corrections the server start
// applies.
#ifndef ORVEL_CONFIG_SETTINGS_H_
#define ORVEL_CONFIG_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/password_cipher.h"

namespace orvel {

// Relative names of the configuration files under the base folder.
inline constexpr std::string_view kSettingsFile = "config/set.ini";
inline constexpr std::string_view kAccountFile = "config/myaccount.ini";
inline constexpr std::string_view kShareFile = "config/myshare.txt";
inline constexpr std::string_view kShareBackupFile = "config/mysharebk.txt";
inline constexpr std::string_view kProxyFile = "config/myproxy.ini";

// INI sections of the settings file.
inline constexpr std::string_view kSecSet = "OrvSvrSet";
inline constexpr std::string_view kSecMail = "OrvSvrMailSet";
inline constexpr std::string_view kSecStr = "OrvSvrSetStr";
inline constexpr std::string_view kSecBackup = "OrvTimerBackup";
// Written by the administrator tool only; the server never reads it.
inline constexpr std::string_view kSecSimple = "OrvSetSimple";

inline constexpr std::string_view kDefaultMailSubject = "_Orvel_dnsmail_";
// Default of Encode_string (18 characters).
inline constexpr std::string_view kDefaultEncodeString = "Orvel#MailSign~v01";
static_assert(kDefaultEncodeString.size() == 18);

// The server's settings. Each member is named after its key in lower case
// (Port_Serviceipv6 -> port_serviceipv6); the initialisers are the defaults
// that apply when the settings file exists but lacks the key. Strings hold at
// most N-1 characters for a key of type str(N). Written only during the start
// (LoadSettings, ApplyStartCorrections) and read without locks afterwards.
//
// Keys beyond the documented set, all in section OrvSvrSetStr:
//   Cipher_Key1   first key text of the password cipher (default
//                 kDefaultCipherKey1); used when 1..255 characters long.
//   Cipher_Key2   second key text (default kDefaultCipherKey2); same rule.
//   Account_Salt  salt text appended to a password before its SHA-256 in
//                 Pass_Word256 (default: the effective Cipher_Key2); same rule.
// and in section OrvSvrSet:
//   Timeout_LogFlush  int64, default 0, no range rule here: the start uses it
//                     as log flush interval only when within 60..3000.
//
// Members that exist so that SaveSettings writes back what was read:
//   - the keys the administrator tool writes but the server never uses
//     (Linux_DiskSleepCmd, Disk_HaparmSParameter, AsioRead_Enable,
//     PreRead_Log, Play_Enable), read with the tool's rules;
//   - the "_text" members: a key's text as it stands in the file, for the
//     keys whose server value is derived from it (checked paths, the decoded
//     mail password). A save writes the text, so a folder that is missing
//     today, an "?InstallDir?" mark or a plain-text password never gets
//     replaced by what the server made of it.
// The keys the tool writes as fixed values (Mode_GuestSimplest,
// OldMd5_Disable, LocalPasv_Disable, PreRead_Enable, Tempid_Disable,
// Http_dirlist) have no member; their rows carry the value.
struct Settings {
  std::string base_dir;  // folder of the executable, ending in "/"

  // --- OrvSvrSet, network and sessions ---
  bool ipv4_enable = true;
  bool ipv6_enable = false;
  uint16_t port_service = 21;
  uint16_t port_serviceipv6 = 21;
  uint16_t port_databasic = 0;
  int32_t user_max = 63;
  int32_t threadpool_ftpipv4 = 4;
  int32_t threadpool_ftpipv6 = 4;
  int32_t threadpool_http = 6;
  int32_t nettype_ipv4 = 0;  // 0 anyone, 1 local network only, 2 Internet only
  int32_t nettype_ipv6 = 0;
  int32_t ftpssl_ipv4 = 0;  // 0 off, 1 offered, 2 required
  int32_t ftpssl_ipv6 = 0;
  int64_t timeout_login = 65;
  int64_t timeout_noop = 488;
  int64_t timeout_command = 65;
  int32_t timeout_ftpdatasndtimeout = 188;
  bool disable_ftpdatasndtimeout = false;
  uint32_t socket_sendtimeoutsecs = 0;
  bool port20_mode = false;
  bool portmode_disable = false;
  bool epall_disable = false;
  bool transnoop_disable = false;
  bool send421_ontimeout = false;
  bool thread_high = false;
  bool ipwall_connect = false;
  bool enable_winsleepmode = false;
  bool net_smartclose = true;
  bool joint_transfer = true;
  bool joint_eccmode = true;
  bool fixdataconnect_enable = true;
  bool fixdatalog_enable = false;
  uint16_t port_fixdataconnect = 2020;
  uint16_t port_fixdataconnectipv6 = 2020;
  int64_t timeout_fixdataconnect = 100;
  int64_t timeout_fixdatawait = 210;
  uint32_t ftpmempool_blocks = 10;
  uint32_t httpmempool_blocks = 10;
  int32_t globalmempool_small = 0;  // ranges applied by the pool start
  int32_t globalmempool_middle = 0;
  int32_t globalmempool_big = 0;
  int32_t globalmempool_large = 0;
  bool parallelio_disable = false;
  bool enable_qosflow = false;
  bool disable_cmdqos = true;
  bool test_function = false;
  int64_t timeout_logflush = 0;

  // --- OrvSvrSet, login, accounts and commands ---
  bool account_sha256 = false;
  int32_t ftphash_mode = 0;
  int32_t backuphash_mode = 0;
  bool adminonly_hash = false;
  int32_t password_norawtext = 0;
  bool ftpmd5_disable = false;
  bool antipassattack_enable = false;
  bool usign_enable = false;
  bool gtpd_disable = false;
  int32_t cmd_protect = 0;
  uint64_t code_server = 0;
  uint64_t code_shake = 0;
  uint64_t code_sign = 0;
  bool noauth_shutdown = false;
  bool netclose_enable = false;
  bool disable_logclean = false;
  bool disable_asciitypecmd = false;
  bool mlsd_enable = false;
  bool ftp_listextendpara = false;
  bool file_hidesysrdly = true;
  bool disable_looprmdmode = false;
  bool edit_enable = false;
  bool upload_enable = false;
  bool push_checkexist = false;
  bool connectfail_kill = false;
  bool bbs_enable = false;
  bool proxy_enable = false;
  bool debugmode_enable = false;
  int32_t log_level = 0;
  bool tls_norenegotiation = false;
  bool tls_use130 = false;
  // Refuse a protected data connection whose TLS session does not resume
  // the control connection's session (TLS_RequireReuse).
  bool tls_requirereuse = false;
  // Links inside a share may lead out of it for reading (Share_WideLinks).
  bool share_widelinks = false;
  // Sessions one client address may hold in a family; 0 is no limit
  // (User_MaxPerIp).
  int32_t user_maxperip = 0;
  // Standard sessions get the RFC 959/3659 forms of the commands where the
  // dialect differs (Ftp_StdClients): listings with options, paths and
  // globs, real dates, MLSD/MLST facts, MDTM, MFMT, the X-words, 221 on
  // QUIT. The extended client sessions keep their formats.
  bool ftp_stdclients = false;
  bool authtlsprompt_disable = false;
  bool iprecord_enable = true;
  bool record_loginip = false;
  bool record_connectonly = false;
  bool ipwall_disableipv4 = false;
  bool ipwall_disableipv6 = false;
  int32_t ipwall_maxtrytimes = 0;
  int64_t ipwall_maxrecordsec = 0;
  int64_t ipwall_loopgapsec = 0;
  uint32_t ipwall_listnum = 0;
  bool ipwall_prefix6block = false;
  bool httpprotect_enable = false;

  // --- OrvSvrSet, HTTP share service ---
  uint16_t http_serviceport = 80;
  uint16_t http_serviceportipv6 = 80;
  bool http_ipv4ssl = false;
  bool http_ipv6ssl = false;
  int32_t http_disable = 0;
  int32_t http_mapitems = 0;
  int32_t http_speedlimit = 0;
  // The key as written: 1 switches the share link delay off, so the delay is
  // on while this is false.
  bool http_disablemapdelay = false;
  bool http_keepalive = false;
  bool http_prefix64 = false;
  int32_t http_mimetype = 5;
  bool http_notextcharset = false;
  bool internethttp_disable = false;
  int32_t delay_beforehttpclose = 1;
  bool enable_httpsndtimeout = false;
  int32_t seconds_httpsndtimeout = 1230;
  int64_t longtimemap_seconds = 0;
  bool longtimemap_disable = false;
  bool longtimemap_alluser = false;
  bool disable_autodelmapfile = false;
  bool delmapfile_ipcheck = false;
  bool removemap_onquit = false;
  bool autoumap_ondisconnect = false;
  bool removemap_onlist = false;
  bool removelongmap_onipchange = false;
  bool media_subtitle = false;
  bool subtitle_multisearch = false;
  std::string subtitle_key1;  // str(32); "chine" when the key is missing
  std::string subtitle_key2;  // "Chine"
  std::string subtitle_key3;  // "zh"
  std::string subtitle_key4;  // "Zh"

  // --- OrvSvrSet, background services ---
  bool search_disable = false;
  uint32_t search_level = 0;
  uint32_t search_maxreturnitems = 0;
  int64_t timeout_poolrefresh = 86400;
  bool report_disable = false;
  bool upnp_enable = false;
  bool localupnp_enable = false;
  bool ddnscmd_enable = false;
  bool ddnsread_enable = false;
  int32_t ddns_hournum = 2;
  int32_t ddns_waitseconds = 15;
  bool disable_getipv6addr = false;
  bool ipv6_antidhcpv6 = true;
  bool timeruprandom_enable = false;
  int32_t timer_shutdown = 0;  // 0 off, 1 every day, 2+ working days only
  std::string str_timerhour;   // str(1000)
  // Hours of the timed shutdown scanned from str_timerhour; -1 = empty.
  std::array<int32_t, 12> timer_hours = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool timer_forceshutdown = false;
  bool hibernate_forcemode = true;
  int32_t disk_sleepseconds = 3600;
  int64_t maxsize_openbkfile = 188743680;
  bool linux_enablelinkcopy = false;
  bool preread_defaultopen = false;
  bool preread_busymode = false;
  int32_t preread_blockmb = 6;
  int32_t preread_seekmb = 50;
  int32_t preread_maxsession = 8;
  int32_t preread_limitmode = 0;
  int64_t preread_sessiontimeout = 40;
  int64_t preread_minfilesize = 0;
  // Written back by a save, never used by the server.
  bool linux_disksleepcmd = false;
  int32_t disk_haparmsparameter = 0;  // below 30 becomes 0
  bool asioread_enable = false;
  bool preread_log = false;
  bool play_enable = false;

  // --- OrvTimerBackup ---
  bool enable_backup = false;
  bool backup_checktime = true;
  bool backup_nosyshidden = true;
  bool backup_syncmode = false;
  int32_t backup_gaphours = 168;
  int32_t backup_exectime = 1;
  std::string backup_source_1;  // folders that passed the backup folder rule
  std::string backup_dest_1;
  std::string backup_source_2;
  std::string backup_dest_2;
  std::string backup_source_1_text;  // the four keys as read (trimmed)
  std::string backup_dest_1_text;
  std::string backup_source_2_text;
  std::string backup_dest_2_text;

  // --- OrvSvrMailSet ---
  bool enable_sendmail = false;
  int32_t cert_verify = 0;
  bool ipv6_sendmail = false;
  bool tls_sendmail = false;
  int32_t server_port = 0;
  int64_t timer_seconds = 270000;
  std::string encode_string;       // str(130)
  std::string server_addr;         // str(500)
  std::string mail_username;       // str(130)
  std::string mail_spassword;      // str(500), the encoded form as read
  std::string mail_password;       // the usable password: decoded, else plain
  std::string mail_password_text;  // str(130), Mail_password as read
  std::string mail_from;           // str(255)
  std::string mail_sendto;
  std::string mail_cc;
  std::string mail_cc1;
  std::string mail_cc2;
  std::string mail_subject;

  // --- OrvSvrSetStr ---
  std::string ddns_cmdline;  // str(760)
  std::string linux_disks;   // str(1000) as read
  std::vector<std::string> linux_disk_list;
  std::string log_path;       // valid folder ending in "/", or empty
  std::string log_path_text;  // path, as read
  // The four TLS files after the install-folder substitution and the TLS
  // file rule; the "_text" members hold the keys as read.
  std::string tls_certificatefile;
  std::string tls_privatekeyfile;
  std::string tls_certificatefile_text;
  std::string tls_privatekeyfile_text;
  std::string tls_privatekeypass;  // str(130)
  std::string httptls_certificatefile;
  std::string httptls_privatekeyfile;
  std::string httptls_certificatefile_text;
  std::string httptls_privatekeyfile_text;
  std::string httptls_privatekeypass;  // str(130)
  std::string cipher_key1 = std::string(kDefaultCipherKey1);
  std::string cipher_key2 = std::string(kDefaultCipherKey2);
  std::string account_salt = std::string(kDefaultCipherKey2);

  // --- Derived ---
  // HTTP session count handed to the HTTP server (replaced by the start).
  int32_t http_session_count = 0;

  bool operator==(const Settings&) const = default;
};

// UPnP port mappings are wanted: Upnp_Enable, and either IPv4 is not limited
// to the local network or LocalUpnp_Enable.
bool UpnpWanted(const Settings& s);

// The built-in values: the table defaults with the exceptions that hold when
// the settings file is missing (strings empty, stricter login and network
// choices, smaller pools). `base_dir` ends in "/".
void ResetToBuiltIn(Settings* s, const std::string& base_dir);

// Resets to the built-in values, then, when `path` names a readable regular
// file, reads every key of the key table in table order with its default,
// range rule and fix-up (the path rules among them), and computes the
// derived values. Never fails.
void LoadSettings(const std::string& path, const std::string& base_dir, Settings* s);

// Writes `s` into the settings file the way the administrator tool does: the
// existing file is loaded as an INI document (so unknown keys, the keys set
// by hand and comments stay), every key of the tool's write list is set in
// its order and section (the written rows of the key table, in table order),
// and the document replaces the file atomically with mode 0600 (the file
// holds mail and key pass phrases). Values are written as held: numbers in
// decimal, flags as 0 or 1, texts as stored, the "_text" members in place of
// the derived paths and password. The keys the tool keeps inverted
// (NoAuth_Shutdown, EPALL_Disable, AntiPassAttack_Enable, ...) are held here
// as the file has them, so they are written as they were read.
//
// A missing file is created. False, with the file left as it was, when an
// existing file cannot be read, a text holds a line break or NUL, or the
// write fails.
bool SaveSettings(const std::string& path, const Settings& s);

// The corrections the server start applies after loading: a thread pool not
// below User_Max/2 becomes User_Max/3 + 1; the HTTP session count becomes
// 2 x User_Max + 5 with both families on, else User_Max + 12; Port20_Mode
// off, Joint_Transfer on, Net_SmartClose off.
void ApplyStartCorrections(Settings* s);

}  // namespace orvel

#endif  // ORVEL_CONFIG_SETTINGS_H_
