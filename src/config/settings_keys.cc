// The settings key table and what one row does: read a key with its default,
// range rule and fix-up, and give its value as a save writes it. The fix-ups
// (path rules, the mail password, the timed shutdown hours, the rules that
// compare two keys) live here beside the rows that name them.
#include "config/settings_keys.h"

#include <type_traits>

#include "config/c_scan.h"
#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "config/path_rules.h"
#include "config/text_util.h"
#include "core/utf_str.h"
#include "platform/file.h"

namespace orvel {
namespace {

// Builds one visitor out of several lambdas so that each std::visit below can handle every
// alternative of the member variant in one call. A lambda taking an exact member-pointer type wins
// over the generic `auto` lambda, so the `auto` lambda handles only the alternatives no other
// lambda names.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Buffer size of the path keys (at most 459 characters).
constexpr size_t kPathSize = 460;
// Longest accepted HTTPS certificate path after the install-folder
// substitution.
constexpr size_t kMaxHttpsCertPath = 458;
// Buffer size of the cipher and salt texts (at most 255 characters).
constexpr size_t kKeyTextSize = 256;
// Buffer size of the backup folder keys.
constexpr size_t kBackupPathSize = 1000;
// Longest mail password the encoded form may give.
constexpr size_t kMaxMailPassword = 128;
// The mark in the TLS path keys that SubstitutedTlsPath replaces, at every place, with the base
// folder.
constexpr std::string_view kInstallDirMark = "?InstallDir?";

// --- Fix-ups: the rules that look beyond the row's own value ---

// A pool not below User_Max gets a quarter of it.
void FixFtpPool(const SettingKey& row, Settings* s) {
  // std::get throws when the row holds another member type, so this fix-up belongs only on int32_t
  // rows. User_Max is a row above the pool rows, so its value is already read and range-checked.
  // Example: User_Max 10 and a pool of 12 (inside 3..16) gives 10 / 4 = 2.
  int32_t& pool = s->*std::get<int32_t Settings::*>(row.member);
  if (pool >= s->user_max) pool = s->user_max / 4;
}

// Held unsigned; a value written negative reads back as a huge number, and
// the rule looks at it signed. 300..599 is a hole in the accepted range.
void FixSendTimeout(const SettingKey&, Settings* s) {
  // The cast back to int32_t recovers the sign: a stored 4294967295 becomes -1 and then 0.
  // Examples: 250 stays 250, 450 falls in the hole and becomes 1680, and 2500 is above 2000 and
  // also becomes 1680.
  int64_t v = static_cast<int32_t>(s->socket_sendtimeoutsecs);
  if (v < 0) v = 0;
  if ((v >= 300 && v <= 599) || v > 2000) v = 1680;
  s->socket_sendtimeoutsecs = static_cast<uint32_t>(v);
}

// The HTTP port must not take the FTP control port.
void FixHttpPort(const SettingKey&, Settings* s) {
  // Http_serviceport has already passed its own range rule, and Port_Service is a row above it, so
  // both values are final here.
  if (s->http_serviceport == s->port_service) s->http_serviceport = 80;
}

// Hours of the timed shutdown; without one valid hour it is switched off.
void FixTimerHours(const SettingKey&, Settings* s) {
  // Every slot is cleared first, so an earlier load never leaves stale hours, and a switched-off
  // timer has no hours at all.
  s->timer_hours.fill(-1);
  if (s->timer_shutdown <= 0) return;
  bool any_valid = false;
  CScanner sc(s->str_timerhour);
  for (size_t i = 0; i < s->timer_hours.size(); ++i) {
    int32_t v;
    // Scanning stops at the first missing comma or non-number, and at most 12 hours are taken. A
    // value outside 0..23 leaves its slot at -1 but does not stop the scan. Example: "7,25,22"
    // gives {7, -1, 22, -1, ...}.
    if ((i > 0 && !sc.Literal(',')) || !sc.Int32(&v)) break;
    if (v >= 0 && v <= 23) {
      s->timer_hours[i] = v;
      any_valid = true;
    }
  }
  // Only when no slot got a valid hour is the shutdown mode turned off; one good hour keeps the
  // timer on.
  if (!any_valid) s->timer_shutdown = 0;
}

// Parses Linux_disks into at most 12 device names.
void FixDiskList(const SettingKey&, Settings* s) {
  s->linux_disk_list.clear();
  CScanner sc(s->linux_disks);
  std::string name;
  // The word limit is the whole text's length, so no name is cut short. The checks below then
  // decide whether it is kept.
  while (s->linux_disk_list.size() < 12 && sc.Word(s->linux_disks.size(), &name)) {
    // The first name longer than 32 characters, not beginning with "/dev/" in any case, or holding
    // "../" ends the list. The names before it stay in the list.
    if (name.size() > 32 || !StartsWithIgnoreCase(name, "/dev/") ||
        name.find("../") != std::string::npos) {
      break;
    }
    s->linux_disk_list.push_back(name);
  }
}

// The encoded form wins; the plain key is the fall-back. The cipher texts
// are rows above, so the file's own keys are in place.
void FixMailPassword(const SettingKey&, Settings* s) {
  // Decoding uses the cipher texts in their final state, because those rows come first in the
  // table. When decoding fails, the Mail_password text is used exactly as read.
  if (!DecodeStoredPassword(s->mail_spassword, kMaxMailPassword, s->cipher_key1, s->cipher_key2,
                            &s->mail_password)) {
    s->mail_password = s->mail_password_text;
  }
}

// Works for either signedness of char. With signed char, bytes of 0x80 and up are negative and
// fail the first test; with unsigned char, they fail the second.
bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Missing and empty subjects already took the default through the row.
void FixMailSubject(const SettingKey&, Settings* s) {
  // A subject of "." or one holding control or non-ASCII bytes is treated like a missing one.
  if (s->mail_subject == "." || !IsPrintableAscii(s->mail_subject)) {
    s->mail_subject = std::string(kDefaultMailSubject);
  }
}

void FixLogPath(const SettingKey&, Settings* s) {
  // The text as read stays in log_path_text for a save. Only an absolute path with no backslash,
  // in valid UTF-8, naming an accessible directory becomes log_path, with a "/" appended when it
  // lacks one.
  std::string path = s->log_path_text;
  if (!path.empty() && path[0] == '/' && path.find('\\') == std::string::npos &&
      IsValidUtf8(path) && platform::IsAccessibleDirectory(path)) {
    EnsureTrailingSlash(&path);
    s->log_path = std::move(path);
  } else {
    s->log_path.clear();
  }
}

// The install-folder substitution; a result longer than `max_substituted`
// keeps the text as read.
std::string SubstitutedTlsPath(const std::string& text, const std::string& base_dir,
                               size_t max_substituted) {
  // Every mark is replaced by the base folder before the length test.
  std::string path = CollapseSlashes(ReplaceAll(text, kInstallDirMark, base_dir));
  // A result that is too long falls back to the unsubstituted text, which then meets the file rule
  // as it stands.
  return path.size() <= max_substituted ? path : text;
}

// TLS file rule for one path; `regular` asks for a regular file.
void ApplyTlsFileRule(std::string* path, bool regular) {
  // An empty path means the file is not set and is left alone.
  if (path->empty()) return;
  // A trailing "/" names a folder, so it fails the rule before the file system is asked. Any
  // failed test empties the path.
  if (path->back() == '/' || !IsValidUtf8(*path) || !platform::IsReadableFile(*path) ||
      (regular && !platform::IsRegularFile(*path))) {
    path->clear();
  }
}

// A certificate is only useful with its key. When either is missing or was rejected, both are
// cleared, so the pair is always both set or both empty.
void ApplyTlsPairRule(std::string* cert, std::string* key) {
  if (cert->empty() || key->empty()) {
    cert->clear();
    key->clear();
  }
}

// On the certificate row, the later one of the pair.
void FixFtpTlsFiles(const SettingKey&, Settings* s) {
  // The FTP pair has no length limit on substitution and both files must be regular files. The key
  // row comes just above this certificate row, so both texts have been read by now.
  s->tls_certificatefile =
      SubstitutedTlsPath(s->tls_certificatefile_text, s->base_dir, std::string::npos);
  s->tls_privatekeyfile =
      SubstitutedTlsPath(s->tls_privatekeyfile_text, s->base_dir, std::string::npos);
  ApplyTlsFileRule(&s->tls_certificatefile, true);
  ApplyTlsFileRule(&s->tls_privatekeyfile, true);
  ApplyTlsPairRule(&s->tls_certificatefile, &s->tls_privatekeyfile);
}

void FixHttpsTlsFiles(const SettingKey&, Settings* s) {
  // Only the HTTPS certificate is limited to kMaxHttpsCertPath after substitution. Its files need
  // only be readable, not regular.
  s->httptls_certificatefile =
      SubstitutedTlsPath(s->httptls_certificatefile_text, s->base_dir, kMaxHttpsCertPath);
  s->httptls_privatekeyfile =
      SubstitutedTlsPath(s->httptls_privatekeyfile_text, s->base_dir, std::string::npos);
  ApplyTlsFileRule(&s->httptls_certificatefile, false);
  ApplyTlsFileRule(&s->httptls_privatekeyfile, false);
  ApplyTlsPairRule(&s->httptls_certificatefile, &s->httptls_privatekeyfile);
}

// Backup folder rule for one folder.
std::string CheckedBackupFolder(const std::string& folder) {
  // A size above 1 rules out an empty text and the root "/" alone.
  if (folder.size() > 1 && PassesFolderRule(folder) && IsValidUtf8(folder) &&
      platform::IsDirectory(folder)) {
    return folder;
  }
  return std::string();
}

// The destination lies inside (or is) the source folder. Compared by whole
// path components, so /data2 is not inside /data.
bool InsideFolder(std::string_view dest, std::string_view source) {
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  // An empty destination never matches a non-empty source. A rejected destination therefore keeps
  // its source, and the pair stays with only a source.
  if (dest.substr(0, source.size()) != source) return false;
  // Example: with source "/data", "/data" and "/data/x" are inside, while "/data2" is not because
  // the next character is '2'. A source of "/" contains every absolute path.
  return dest.size() == source.size() || dest[source.size()] == '/' || source == "/";
}

void CheckBackupPair(const std::string& source_text, const std::string& dest_text,
                     std::string* source, std::string* dest) {
  *source = CheckedBackupFolder(source_text);
  *dest = CheckedBackupFolder(dest_text);
  // An empty source leaves the pair incomplete; its destination goes too.
  if (source->empty() || InsideFolder(*dest, *source)) {
    // A destination inside its own source would be copied into itself, so the whole pair is
    // dropped. The texts as read stay in the "_text" members for a save.
    source->clear();
    dest->clear();
  }
}

// On the destination rows, each the later one of its pair.
void FixBackupPair1(const SettingKey&, Settings* s) {
  // Runs on the destination row, below the source row, so both texts of the pair are read.
  CheckBackupPair(s->backup_source_1_text, s->backup_dest_1_text, &s->backup_source_1,
                  &s->backup_dest_1);
}

void FixBackupPair2(const SettingKey&, Settings* s) {
  CheckBackupPair(s->backup_source_2_text, s->backup_dest_2_text, &s->backup_source_2,
                  &s->backup_dest_2);
}

// --- Row builders ---

constexpr SettingRange Range(int64_t lo, int64_t hi, int64_t below, int64_t above) {
  // lo and hi are inclusive. A value below lo becomes `below` and one above hi becomes `above`, as
  // NormalizeSettingNumber applies them.
  SettingRange r;
  r.on = true;
  r.lo = lo;
  r.hi = hi;
  r.below = below;
  r.above = above;
  return r;
}

// Only a lower bound: below `lo` becomes `below`.
constexpr SettingRange AtLeast(int64_t lo, int64_t below) {
  // hi is kNoUpperBound, so nothing is replaced on the upper side, and `above` (0) is never used.
  return Range(lo, kNoUpperBound, below, 0);
}

// `floor` or less becomes `floor_value`; then the plain range.
constexpr SettingRange Stepped(int64_t floor, int64_t floor_value, int64_t lo, int64_t hi,
                               int64_t below, int64_t above) {
  // NormalizeSettingNumber checks the floor before lo. Example: Stepped(0, 6, 4, 80, 5, 80) maps
  // -3 or 0 to 6, 1..3 to 5, 4..80 to itself, and 81 or more to 80.
  SettingRange r = Range(lo, hi, below, above);
  r.has_floor = true;
  r.floor = floor;
  r.floor_value = floor_value;
  return r;
}

// A range whose replacements are the value of the row's followed key.
constexpr SettingRange Within(int64_t lo, int64_t hi) { return Range(lo, hi, 0, 0); }

// T is deduced from the member pointer, so one builder serves every member type, and the variant
// alternative chosen records that type for the visits below.
template <class T>
constexpr SettingKey Row(std::string_view section, std::string_view key, T Settings::*member,
                         SettingReader reader, int64_t def, SettingRange range = {},
                         SettingFixup fixup = nullptr) {
  SettingKey k;
  k.section = section;
  k.key = key;
  // A whole variant assigned, not a converting assignment: clang 14 cannot
  // evaluate the latter in a constant expression with GCC's library.
  k.member = SettingMember(member);
  k.reader = reader;
  k.def = def;
  k.range = range;
  k.fixup = fixup;
  return k;
}

constexpr SettingKey Flag(std::string_view section, std::string_view key, bool Settings::*member,
                          bool def) {
  // A flag's default is held as the number 0 or 1, like every numeric default in the table.
  return Row(section, key, member, SettingReader::kFlag, def ? 1 : 0);
}

constexpr SettingKey Int(std::string_view section, std::string_view key, int32_t Settings::*member,
                         int64_t def, SettingRange range = {}, SettingFixup fixup = nullptr) {
  return Row(section, key, member, SettingReader::kInt, def, range, fixup);
}

// "%d" into a 16-bit member: the range rule sees the low 16 bits.
constexpr SettingKey Port(std::string_view section, std::string_view key,
                          uint16_t Settings::*member, int64_t def, SettingRange range,
                          SettingFixup fixup = nullptr) {
  // The value is read signed 32-bit and then cut to 16 bits before the range test. Example: 65557
  // cuts to 21 and passes Range(1, 65534, ...) as 21, while -1 cuts to 65535 and counts as above
  // hi.
  return Row(section, key, member, SettingReader::kInt, def, range, fixup);
}

constexpr SettingKey Uint(std::string_view section, std::string_view key,
                          uint32_t Settings::*member, int64_t def, SettingRange range = {},
                          SettingFixup fixup = nullptr) {
  // Read with the unsigned reader, so a negative text in the file is left to GetUint's own rules,
  // not to a signed comparison.
  return Row(section, key, member, SettingReader::kUint, def, range, fixup);
}

constexpr SettingKey Int64(std::string_view section, std::string_view key,
                           int64_t Settings::*member, int64_t def, SettingRange range = {}) {
  return Row(section, key, member, SettingReader::kInt64, def, range);
}

constexpr SettingKey Uint64(std::string_view section, std::string_view key,
                            uint64_t Settings::*member) {
  // No range or fix-up can be given, because ReadSettingKey stores uint64_t values straight from
  // GetUint64. ReaderFitsMember enforces this.
  return Row(section, key, member, SettingReader::kUint64, 0);
}

constexpr SettingKey Text(std::string_view section, std::string_view key,
                          std::string Settings::*member, size_t size,
                          std::string_view def_text = {}, size_t min_len = 0,
                          SettingFixup fixup = nullptr,
                          SettingReader reader = SettingReader::kText) {
  // The numeric default is unused for texts. A text shorter than min_len counts as missing; for
  // example, with min_len 3, an Encode_string of "ab" falls back to the default.
  SettingKey k = Row(section, key, member, reader, 0, {}, fixup);
  k.def_text = def_text;
  k.size = size;
  k.min_len = min_len;
  return k;
}

constexpr SettingKey Path(std::string_view section, std::string_view key,
                          std::string Settings::*member, SettingFixup fixup = nullptr) {
  // Path keys use the path reader and the 460-byte buffer, and they have no default text.
  return Text(section, key, member, kPathSize, {}, 0, fixup, SettingReader::kPath);
}

constexpr SettingKey BackupFolder(std::string_view key, std::string Settings::*member,
                                  SettingFixup fixup = nullptr) {
  // The backup folders are read trimmed, with a 1000-byte buffer and no default.
  return Text(kSecBackup, key, member, kBackupPathSize, {}, 0, fixup, SettingReader::kTrimmedText);
}

// A key the tool always writes with one value; never read.
constexpr SettingKey Fixed(std::string_view section, std::string_view key, int64_t value) {
  // The member stays std::monostate, so ReadSettingKey does nothing for this row and
  // SettingValueText writes `def`. The flags mark it written and tool-only.
  SettingKey k;
  k.section = section;
  k.key = key;
  k.reader = SettingReader::kConstant;
  k.def = value;
  k.flags = kSettingWritten | kSettingToolOnly;
  return k;
}

// The followed key is looked up in the row's own section. Its value becomes the default and, for a
// Within range, both replacements.
constexpr SettingKey Follows(SettingKey k, std::string_view other) {
  k.follows = other;
  return k;
}

constexpr SettingKey ToolOnly(SettingKey k) {
  // Adds the tool-only mark and keeps every other flag.
  k.flags |= kSettingToolOnly;
  return k;
}

// Read by the server, never written by the tool: set by hand.
constexpr SettingKey HandSet(SettingKey k) {
  // Only the written bit is cleared, so SaveSettings skips the row while LoadSettings still reads
  // it.
  k.flags &= static_cast<uint8_t>(~kSettingWritten);
  return k;
}

// Short names for the sections, to keep the table rows on one line.
constexpr std::string_view kSet = kSecSet;
constexpr std::string_view kMail = kSecMail;
constexpr std::string_view kStr = kSecStr;
constexpr std::string_view kBackup = kSecBackup;
using S = Settings;

// The table. The written rows are the administrator tool's write list, in its
// order; a fix-up and a followed key only look at rows above their own.
constexpr SettingKey kSettingKeys[] = {
    // The cipher texts come first: the mail password is decoded with them.
    HandSet(Text(kStr, "Cipher_Key1", &S::cipher_key1, kKeyTextSize, kDefaultCipherKey1, 1)),
    HandSet(Text(kStr, "Cipher_Key2", &S::cipher_key2, kKeyTextSize, kDefaultCipherKey2, 1)),
    HandSet(
        Follows(Text(kStr, "Account_Salt", &S::account_salt, kKeyTextSize, {}, 1), "Cipher_Key2")),

    Fixed(kSecSimple, "Mode_GuestSimplest", 0),

    Flag(kSet, "Ipv6_Enable", &S::ipv6_enable, false),
    Flag(kSet, "Ipv4_Enable", &S::ipv4_enable, true),
    Flag(kSet, "File_HideSysRdly", &S::file_hidesysrdly, true),
    Fixed(kSet, "OldMd5_Disable", 1),
    Flag(kSet, "TimerUpRandom_Enable", &S::timeruprandom_enable, false),
    Flag(kSet, "AuthTlsPrompt_Disable", &S::authtlsprompt_disable, false),
    Flag(kSet, "Ddnscmd_Enable", &S::ddnscmd_enable, false),
    Flag(kSet, "Ddnsread_Enable", &S::ddnsread_enable, false),
    Flag(kSet, "Longtimemap_Disable", &S::longtimemap_disable, false),
    Flag(kSet, "Longtimemap_Alluser", &S::longtimemap_alluser, false),
    Flag(kSet, "Disable_Getipv6addr", &S::disable_getipv6addr, false),
    Flag(kSet, "Port20_Mode", &S::port20_mode, false),
    Fixed(kSet, "LocalPasv_Disable", 0),
    Flag(kSet, "PortMode_Disable", &S::portmode_disable, false),
    Flag(kSet, "NoAuth_Shutdown", &S::noauth_shutdown, false),
    ToolOnly(Flag(kSet, "Linux_DiskSleepCmd", &S::linux_disksleepcmd, false)),
    Int(kSet, "Disk_SleepSeconds", &S::disk_sleepseconds, 3600, Range(300, 36000, 3600, 36000)),
    ToolOnly(Int(kSet, "Disk_HaparmSParameter", &S::disk_haparmsparameter, 0, AtLeast(30, 0))),
    Int(kSet, "Timeout_Ftpdatasndtimeout", &S::timeout_ftpdatasndtimeout, 188,
        Range(48, 1800, 188, 1800)),
    Flag(kSet, "FixDataConnect_Enable", &S::fixdataconnect_enable, true),
    Flag(kSet, "FixDataLog_Enable", &S::fixdatalog_enable, false),
    Flag(kSet, "DebugMode_Enable", &S::debugmode_enable, false),
    Flag(kSet, "HttpProtect_Enable", &S::httpprotect_enable, false),
    Flag(kSet, "ConnectFail_Kill", &S::connectfail_kill, false),
    Flag(kSet, "AdminOnly_Hash", &S::adminonly_hash, false),
    Flag(kSet, "BBS_Enable", &S::bbs_enable, false),
    Flag(kSet, "ParallelIO_Disable", &S::parallelio_disable, false),
    Int(kSet, "FtpHash_Mode", &S::ftphash_mode, 0, Range(0, 2, 0, 2)),
    Int(kSet, "BackupHash_Mode", &S::backuphash_mode, 0, Range(0, 2, 0, 2)),
    Int(kSet, "Cmd_Protect", &S::cmd_protect, 0, Range(0, 3, 0, 3)),
    Int(kSet, "Http_Mimetype", &S::http_mimetype, 5, Range(0, 10, 0, 10)),
    // Ranges of the pool classes are applied by the pool start.
    Int(kSet, "GlobalMemPool_Small", &S::globalmempool_small, 0),
    Int(kSet, "GlobalMemPool_Middle", &S::globalmempool_middle, 0),
    Int(kSet, "GlobalMemPool_Big", &S::globalmempool_big, 0),
    Int(kSet, "GlobalMemPool_Large", &S::globalmempool_large, 0),
    ToolOnly(Flag(kSet, "AsioRead_Enable", &S::asioread_enable, false)),
    Fixed(kSet, "PreRead_Enable", 0),
    ToolOnly(Flag(kSet, "PreRead_Log", &S::preread_log, false)),
    Flag(kSet, "PreRead_DefaultOpen", &S::preread_defaultopen, false),
    Flag(kSet, "PreRead_BusyMode", &S::preread_busymode, false),
    Int(kSet, "PreRead_BlockMB", &S::preread_blockmb, 6, Stepped(0, 6, 4, 80, 5, 80)),
    Int(kSet, "PreRead_SeekMB", &S::preread_seekmb, 50, Stepped(0, 50, 7, 150, 10, 150)),
    Int(kSet, "PreRead_MaxSession", &S::preread_maxsession, 8, Range(4, 20, 8, 20)),
    Int(kSet, "PreRead_LimitMode", &S::preread_limitmode, 0, Range(0, 2, 0, 0)),
    Int64(kSet, "PreRead_Sessiontimeout", &S::preread_sessiontimeout, 40,
          Stepped(0, 40, 6, 180, 36, 180)),
    Int64(kSet, "PreRead_Minfilesize", &S::preread_minfilesize, 0, AtLeast(0, 0)),
    Flag(kSet, "Disable_logclean", &S::disable_logclean, false),
    Flag(kSet, "Disable_AsciiTypeCmd", &S::disable_asciitypecmd, false),
    Flag(kSet, "Ipv6_AntiDhcpv6", &S::ipv6_antidhcpv6, true),
    Flag(kSet, "Disable_Autodelmapfile", &S::disable_autodelmapfile, false),
    Flag(kSet, "Delmapfile_IpCheck", &S::delmapfile_ipcheck, false),
    Flag(kSet, "Removemap_OnQuit", &S::removemap_onquit, false),
    Flag(kSet, "Autoumap_OnDisconnect", &S::autoumap_ondisconnect, false),
    Flag(kSet, "Send421_OnTimeout", &S::send421_ontimeout, false),
    Flag(kSet, "Removemap_OnList", &S::removemap_onlist, false),
    Flag(kSet, "Removelongmap_Onipchange", &S::removelongmap_onipchange, false),
    Flag(kSet, "Proxy_Enable", &S::proxy_enable, false),
    Flag(kSet, "Iprecord_Enable", &S::iprecord_enable, true),
    Flag(kSet, "Record_Loginip", &S::record_loginip, false),
    Flag(kSet, "Record_ConnectOnly", &S::record_connectonly, false),
    Flag(kSet, "Enable_WinSleepMode", &S::enable_winsleepmode, false),
    Flag(kSet, "Enable_QosFlow", &S::enable_qosflow, false),
    Flag(kSet, "Push_CheckExist", &S::push_checkexist, false),
    Flag(kSet, "Linux_EnableLinkCopy", &S::linux_enablelinkcopy, false),
    Port(kSet, "Port_FixDataConnect", &S::port_fixdataconnect, 2020, AtLeast(1025, 2020)),
    Port(kSet, "Port_FixDataConnectIPV6", &S::port_fixdataconnectipv6, 2020, AtLeast(1025, 2020)),
    Int64(kSet, "Timeout_Fixdataconnect", &S::timeout_fixdataconnect, 100,
          Range(15, 200, 100, 200)),
    Int64(kSet, "Timeout_Fixdatawait", &S::timeout_fixdatawait, 210, Range(30, 360, 210, 360)),
    // No range here: the start uses it only when within 60..3000.
    Int64(kSet, "Timeout_LogFlush", &S::timeout_logflush, 0),
    Flag(kSet, "Report_Disable", &S::report_disable, false),
    Flag(kSet, "Ipwall_connect", &S::ipwall_connect, false),
    Flag(kSet, "Account_Sha256", &S::account_sha256, false),
    Flag(kSet, "Upnp_Enable", &S::upnp_enable, false),
    Flag(kSet, "LocalUpnp_Enable", &S::localupnp_enable, false),
    ToolOnly(Flag(kSet, "Play_Enable", &S::play_enable, false)),
    Flag(kSet, "Transnoop_Disable", &S::transnoop_disable, false),
    Flag(kSet, "Internethttp_Disable", &S::internethttp_disable, false),
    Flag(kSet, "Mlsd_Enable", &S::mlsd_enable, false),
    Flag(kSet, "EPALL_Disable", &S::epall_disable, false),
    Flag(kSet, "USign_Enable", &S::usign_enable, false),
    Flag(kSet, "AntiPassAttack_Enable", &S::antipassattack_enable, false),
    Flag(kSet, "Gtpd_Disable", &S::gtpd_disable, false),
    Flag(kSet, "Ftpmd5_Disable", &S::ftpmd5_disable, false),
    Flag(kSet, "Timer_forceshutdown", &S::timer_forceshutdown, false),
    Flag(kSet, "NetClose_Enable", &S::netclose_enable, false),
    Flag(kSet, "Search_Disable", &S::search_disable, false),
    Flag(kSet, "Edit_Enable", &S::edit_enable, false),
    Flag(kSet, "Upload_Enable", &S::upload_enable, false),
    Fixed(kSet, "Tempid_Disable", 1),
    Flag(kSet, "Thread_High", &S::thread_high, false),
    Int(kSet, "User_Max", &S::user_max, 63, Range(2, 63, 63, 63)),
    Int(kSet, "ThreadPool_FtpIpv4", &S::threadpool_ftpipv4, 4, Range(3, 16, 4, 16), FixFtpPool),
    Int(kSet, "ThreadPool_FtpIpv6", &S::threadpool_ftpipv6, 4, Range(3, 16, 4, 16), FixFtpPool),
    Int(kSet, "ThreadPool_Http", &S::threadpool_http, 6, Range(4, 32, 5, 32)),
    Int(kSet, "Delay_beforehttpclose", &S::delay_beforehttpclose, 1),
    Flag(kSet, "Hibernate_forcemode", &S::hibernate_forcemode, true),
    Flag(kSet, "TLS_Use130", &S::tls_use130, false),
    Flag(kSet, "Joint_Transfer", &S::joint_transfer, true),
    Flag(kSet, "Joint_Eccmode", &S::joint_eccmode, true),
    Flag(kSet, "Test_function", &S::test_function, false),
    Flag(kSet, "Net_SmartClose", &S::net_smartclose, true),
    Flag(kSet, "TLS_NoRenegotiation", &S::tls_norenegotiation, false),
    Flag(kSet, "Ftp_Listextendpara", &S::ftp_listextendpara, false),
    Port(kSet, "Port_Service", &S::port_service, 21, Range(1, 65534, 21, 21)),
    Follows(Port(kSet, "Port_Serviceipv6", &S::port_serviceipv6, 0, Within(1, 65534)),
            "Port_Service"),
    Port(kSet, "Port_DataBasic", &S::port_databasic, 0, Range(1025, 64699, 0, 0)),
    Int(kSet, "Log_Level", &S::log_level, 0, AtLeast(0, 0)),
    Int(kSet, "Ftpssl_Ipv4", &S::ftpssl_ipv4, 0, Range(0, 2, 0, 2)),
    Int(kSet, "Ftpssl_Ipv6", &S::ftpssl_ipv6, 0, Range(0, 2, 0, 2)),
    Int(kSet, "Nettype_Ipv4", &S::nettype_ipv4, 0, Range(0, 2, 0, 2)),
    Int(kSet, "Nettype_Ipv6", &S::nettype_ipv6, 0, Range(0, 2, 0, 2)),
    Int64(kSet, "Timeout_Login", &S::timeout_login, 65, Range(20, 199, 65, 65)),
    Int64(kSet, "Timeout_Noop", &S::timeout_noop, 488, Range(488, 1440, 488, 976)),
    Int64(kSet, "Timeout_Command", &S::timeout_command, 65, Range(35, 300, 65, 65)),
    Int64(kSet, "Timeout_PoolRefresh", &S::timeout_poolrefresh, 86400,
          Range(3600, 604800, 86400, 604800)),
    Int64(kSet, "Longtimemap_Seconds", &S::longtimemap_seconds, 0, Range(1000, 5270400, 0, 0)),
    Flag(kSet, "Enable_HttpSndTimeout", &S::enable_httpsndtimeout, false),
    Int(kSet, "Seconds_HttpSndTimeout", &S::seconds_httpsndtimeout, 1230,
        Range(320, 2160, 1230, 2160)),
    Uint(kSet, "Search_Level", &S::search_level, 0, Range(0, 2, 0, 2)),
    Flag(kSet, "Http_notextcharset", &S::http_notextcharset, false),
    Uint(kSet, "Ftpmempool_blocks", &S::ftpmempool_blocks, 10, Range(2, 256, 0, 256)),
    Uint(kSet, "Httpmempool_blocks", &S::httpmempool_blocks, 10, Range(2, 256, 0, 256)),
    Uint(kSet, "Search_MaxReturnItems", &S::search_maxreturnitems, 0, AtLeast(200, 0)),
    Uint64(kSet, "Code_Server", &S::code_server),
    Uint64(kSet, "Code_Shake", &S::code_shake),
    Uint64(kSet, "Code_Sign", &S::code_sign),
    Flag(kSet, "Ipwall_Disableipv4", &S::ipwall_disableipv4, false),
    Flag(kSet, "Ipwall_Disableipv6", &S::ipwall_disableipv6, false),
    Int(kSet, "Ipwall_Maxtrytimes", &S::ipwall_maxtrytimes, 0),
    Int64(kSet, "Ipwall_Maxrecordsec", &S::ipwall_maxrecordsec, 0),
    Int64(kSet, "Ipwall_Loopgapsec", &S::ipwall_loopgapsec, 0),
    Uint(kSet, "Ipwall_Listnum", &S::ipwall_listnum, 0),
    Flag(kSet, "Ipwall_Prefix6Block", &S::ipwall_prefix6block, false),
    Int(kSet, "DDNS_Hournum", &S::ddns_hournum, 2, Range(1, 48, 2, 12)),
    Int(kSet, "DDNS_Waitseconds", &S::ddns_waitseconds, 15, Range(1, 120, 15, 120)),
    Int(kSet, "Password_Norawtext", &S::password_norawtext, 0, Range(0, 3, 0, 3)),
    Int(kSet, "Timer_Shutdown", &S::timer_shutdown, 0, AtLeast(0, 0)),
    Text(kSet, "Str_TimerHour", &S::str_timerhour, 1000, {}, 0, FixTimerHours),
    Text(kSet, "Subtitle_key1", &S::subtitle_key1, 32, "chine"),
    Text(kSet, "Subtitle_key2", &S::subtitle_key2, 32, "Chine"),
    Text(kSet, "Subtitle_key3", &S::subtitle_key3, 32, "zh"),
    Text(kSet, "Subtitle_key4", &S::subtitle_key4, 32, "Zh"),
    // Keys of our own, after the tool's part of the section.
    Flag(kSet, "TLS_RequireReuse", &S::tls_requirereuse, false),
    Flag(kSet, "Share_WideLinks", &S::share_widelinks, false),
    Int(kSet, "User_MaxPerIp", &S::user_maxperip, 0, AtLeast(0, 0)),
    Flag(kSet, "Ftp_StdClients", &S::ftp_stdclients, false),

    Flag(kBackup, "Enable_backup", &S::enable_backup, false),
    Flag(kBackup, "Backup_checktime", &S::backup_checktime, true),
    Flag(kBackup, "Backup_nosyshidden", &S::backup_nosyshidden, true),
    Flag(kBackup, "Backup_syncmode", &S::backup_syncmode, false),
    Int(kBackup, "Backup_gaphours", &S::backup_gaphours, 168, Range(24, 2880, 24, 2880)),
    Int(kBackup, "Backup_exectime", &S::backup_exectime, 1, Range(0, 23, 1, 1)),
    BackupFolder("Backup_source_1", &S::backup_source_1_text),
    BackupFolder("Backup_dest_1", &S::backup_dest_1_text, FixBackupPair1),
    BackupFolder("Backup_source_2", &S::backup_source_2_text),
    BackupFolder("Backup_dest_2", &S::backup_dest_2_text, FixBackupPair2),

    Flag(kMail, "Enable_Sendmail", &S::enable_sendmail, false),
    Int(kMail, "Cert_Verify", &S::cert_verify, 0),
    Flag(kMail, "Ipv6_Sendmail", &S::ipv6_sendmail, false),
    Flag(kMail, "Tls_Sendmail", &S::tls_sendmail, false),
    Int(kMail, "Server_port", &S::server_port, 0),
    Int64(kMail, "Timer_Seconds", &S::timer_seconds, 270000,
          Range(86400, 1382399, 270000, 1382400)),
    Text(kMail, "Encode_string", &S::encode_string, 130, kDefaultEncodeString, 3),
    Text(kMail, "Server_addr", &S::server_addr, 500),
    Text(kMail, "Mail_username", &S::mail_username, 130),
    Text(kMail, "Mail_spassword", &S::mail_spassword, 500),
    Text(kMail, "Mail_password", &S::mail_password_text, 130, {}, 0, FixMailPassword),
    Text(kMail, "Mail_from", &S::mail_from, 255),
    Text(kMail, "Mail_sendto", &S::mail_sendto, 255),
    Text(kMail, "Mail_cc", &S::mail_cc, 255),
    Text(kMail, "Mail_cc1", &S::mail_cc1, 255),
    Text(kMail, "Mail_cc2", &S::mail_cc2, 255),
    Text(kMail, "Mail_subject", &S::mail_subject, 255, kDefaultMailSubject, 1, FixMailSubject),

    Text(kStr, "DDNS_cmdline", &S::ddns_cmdline, 760, {}, 3),
    Text(kStr, "Linux_disks", &S::linux_disks, 1000, {}, 0, FixDiskList),
    Text(kStr, "TLS_privatekeypass", &S::tls_privatekeypass, 130),
    Path(kStr, "TLS_privatekeyfile", &S::tls_privatekeyfile_text),
    Path(kStr, "TLS_certificatefile", &S::tls_certificatefile_text, FixFtpTlsFiles),

    Int(kSet, "Http_disable", &S::http_disable, 0),
    Int(kSet, "Http_mapitems", &S::http_mapitems, 0, AtLeast(0, 0)),
    Port(kSet, "Http_serviceport", &S::http_serviceport, 80, Range(1, 65533, 80, 80), FixHttpPort),
    Follows(Port(kSet, "Http_serviceportipv6", &S::http_serviceportipv6, 0, Within(1, 65533)),
            "Http_serviceport"),
    Int(kSet, "Http_speedlimit", &S::http_speedlimit, 0, Range(81920, 100000000, 0, 0)),
    Fixed(kSet, "Http_dirlist", 0),
    Flag(kSet, "Http_Disablemapdelay", &S::http_disablemapdelay, false),
    Flag(kSet, "Http_KeepAlive", &S::http_keepalive, false),
    Flag(kSet, "Media_Subtitle", &S::media_subtitle, false),
    Flag(kSet, "Subtitle_MultiSearch", &S::subtitle_multisearch, false),
    Flag(kSet, "Http_ipv4ssl", &S::http_ipv4ssl, false),
    Flag(kSet, "Http_ipv6ssl", &S::http_ipv6ssl, false),

    Path(kStr, "Log_Path", &S::log_path_text, FixLogPath),
    Text(kStr, "HttpTLS_privatekeypass", &S::httptls_privatekeypass, 130),
    Path(kStr, "HttpTLS_privatekeyfile", &S::httptls_privatekeyfile_text),
    Path(kStr, "HttpTLS_certificatefile", &S::httptls_certificatefile_text, FixHttpsTlsFiles),

    // Read by the server, set by hand; a save leaves their lines alone.
    HandSet(Flag(kSet, "Disable_Ftpdatasndtimeout", &S::disable_ftpdatasndtimeout, false)),
    HandSet(
        Uint(kSet, "Socket_Sendtimeoutsecs", &S::socket_sendtimeoutsecs, 0, {}, FixSendTimeout)),
    HandSet(Flag(kSet, "Disable_CmdQos", &S::disable_cmdqos, true)),
    HandSet(Flag(kSet, "Disable_LoopRmdMode", &S::disable_looprmdmode, false)),
    HandSet(Flag(kSet, "Http_Prefix64", &S::http_prefix64, false)),
    HandSet(Int64(kSet, "MaxSize_Openbkfile", &S::maxsize_openbkfile, 188743680,
                  Range(6291456, 1073741824, 188743680, 1073741824))),
};

// The reader fits the member it fills, so a row can never read "%u" into a
// signed member or a text into a number.
constexpr bool ReaderFitsMember(const SettingKey& k) {
  // Each reader is matched with the only member types its value can be stored in without a silent
  // change of meaning.
  switch (k.reader) {
    case SettingReader::kFlag:
      return std::holds_alternative<bool Settings::*>(k.member);
    case SettingReader::kInt:
      // The int reader also fills 16-bit port members; CutToSettingMember then takes the low 16
      // bits.
      return std::holds_alternative<int32_t Settings::*>(k.member) ||
             std::holds_alternative<uint16_t Settings::*>(k.member);
    case SettingReader::kUint:
      return std::holds_alternative<uint32_t Settings::*>(k.member);
    case SettingReader::kInt64:
      return std::holds_alternative<int64_t Settings::*>(k.member);
    case SettingReader::kUint64:
      // A uint64_t row must not carry a range, because its read path never applies one.
      return std::holds_alternative<uint64_t Settings::*>(k.member) && !k.range.on;
    case SettingReader::kText:
    case SettingReader::kTrimmedText:
    case SettingReader::kPath:
      // size is the read buffer size, so 0 would leave no room for any text.
      return std::holds_alternative<std::string Settings::*>(k.member) && k.size > 0;
    case SettingReader::kConstant:
      // A fixed row has no member to fill.
      return std::holds_alternative<std::monostate>(k.member);
  }
  // Reached only for a value outside the enumerators, which then counts as a misfit.
  return false;
}

// Runs during compilation over every row of the table.
constexpr bool AllReadersFit() {
  for (const SettingKey& k : kSettingKeys) {
    if (!ReaderFitsMember(k)) return false;
  }
  return true;
}
// A row whose reader does not fit its member stops the build instead of misreading a key at run
// time.
static_assert(AllReadersFit());

// Returns null both when the row follows nothing and when the named key is not found in the row's
// section.
const SettingKey* FollowedRow(const SettingKey& row) {
  return row.follows.empty() ? nullptr : FindSettingKey(row.section, row.follows);
}

// Gives a key's number through the reader of its row, with `def` used when the key is absent or
// unreadable.
int64_t ReadNumber(const WL_IniRW& ini, const SettingKey& row, int64_t def) {
  switch (row.reader) {
    case SettingReader::kFlag:
      return ini.GetFlag(row.section, row.key, def != 0) ? 1 : 0;
    case SettingReader::kInt:
      // For a followed row, `def` is the followed member's value, so the cast only narrows what is
      // already an int32_t-range number.
      return ini.GetInt(row.section, row.key, static_cast<int32_t>(def));
    case SettingReader::kUint:
      return ini.GetUint(row.section, row.key, static_cast<uint32_t>(def));
    case SettingReader::kInt64:
      return ini.GetInt64(row.section, row.key, def);
    default:
      // Reached only by readers that ReadSettingKey never sends here (texts, 64-bit unsigned,
      // constants).
      return def;
  }
}

std::string ReadText(const WL_IniRW& ini, const SettingKey& row, const Settings& s) {
  std::string v;
  // The trimmed reader is used only by the backup folder rows.
  bool found = row.reader == SettingReader::kTrimmedText
                   ? ini.GetTrimmedString(row.section, row.key, row.size, &v)
                   : ini.GetString(row.section, row.key, row.size, &v);
  // A key that is present but shorter than min_len is treated like a missing one.
  if (found && v.size() >= row.min_len) return v;
  // A followed row falls back to the other key's current text. Example: a missing Account_Salt
  // takes Cipher_Key2's value, which is read one row above.
  if (const SettingKey* followed = FollowedRow(row)) return SettingValueText(*followed, s);
  // Returns the row's default text, which is empty for most text rows.
  return std::string(row.def_text);
}

}  // namespace

// Exposes the whole table in its order, which LoadSettings reads and SaveSettings writes.
std::span<const SettingKey> SettingKeys() { return kSettingKeys; }

// A linear search, case-insensitive on both names, that returns the first match; it is null when
// no row matches.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key) {
  for (const SettingKey& k : kSettingKeys) {
    // The key is compared first because it differs between rows far more often than the section
    // does.
    if (EqualsIgnoreCase(k.key, key) && EqualsIgnoreCase(k.section, section)) return &k;
  }
  return nullptr;
}

// Texts and fixed rows give 0. Every other member is widened to int64_t, with a flag giving 0 or
// 1.
int64_t SettingNumber(const SettingKey& row, const Settings& s) {
  return std::visit(Overloaded{[](std::monostate) { return int64_t{0}; },
                               [](std::string Settings::*) { return int64_t{0}; },
                               [&](auto m) { return static_cast<int64_t>(s.*m); }},
                    row.member);
}

void SetSettingNumber(const SettingKey& row, int64_t v, Settings* s) {
  // A flag becomes true for any non-zero value. Other numbers are converted to the member type, so
  // values outside its range wrap or narrow.
  std::visit(Overloaded{[](std::monostate) {}, [](std::string Settings::*) {},
                        [&](bool Settings::*m) { s->*m = v != 0; },
                        [&](auto m) {
                          using T = std::remove_reference_t<decltype(s->*m)>;
                          s->*m = static_cast<T>(v);
                        }},
             row.member);
}

// Returns the value that assigning v to the member would leave. Example: 70000 on a uint16_t port
// gives 4464, and 2 on a flag gives 1.
int64_t CutToSettingMember(const SettingKey& row, int64_t v) {
  return std::visit(Overloaded{[&](bool Settings::*) { return int64_t{v != 0}; },
                               [&](uint16_t Settings::*) { return int64_t{static_cast<uint16_t>(v)}; },
                               [&](int32_t Settings::*) { return int64_t{static_cast<int32_t>(v)}; },
                               [&](uint32_t Settings::*) { return int64_t{static_cast<uint32_t>(v)}; },
                               [&](auto) { return v; }},
                    row.member);
}

int64_t NormalizeSettingNumber(const SettingKey& row, int64_t v, const Settings& s) {
  // Cut to what the member holds; the rules compare that value.
  v = CutToSettingMember(row, v);
  const SettingRange& r = row.range;
  // A row without a range keeps whatever the member type allows.
  if (!r.on) return v;
  int64_t below = r.below;
  int64_t above = r.above;
  // Example: Port_Serviceipv6 follows Port_Service with Within(1, 65534). When Port_Service is
  // 2121, a value of 0 or one that cuts to 65535 becomes 2121.
  if (const SettingKey* followed = FollowedRow(row)) below = above = SettingNumber(*followed, s);
  // The floor is tested before lo, so a value at or under the floor gets floor_value even when it
  // is also below lo.
  if (r.has_floor && v <= r.floor) return r.floor_value;
  if (v < r.lo) return below;
  if (v > r.hi) return above;
  return v;
}

void ReadSettingKey(const WL_IniRW& ini, const SettingKey& row, Settings* s) {
  // The visit picks the read path by member type. Fixed rows read nothing, texts go through
  // ReadText, 64-bit unsigned values are stored as read, and every other number is read, cut and
  // range-checked.
  std::visit(Overloaded{[](std::monostate) {},
                        [&](std::string Settings::*m) { s->*m = ReadText(ini, row, *s); },
                        [&](uint64_t Settings::*m) {
                          // A row's default here is at most 64 bits signed, so a uint64_t default
                          // above INT64_MAX cannot be expressed. The table gives only 0.
                          s->*m =
                              ini.GetUint64(row.section, row.key, static_cast<uint64_t>(row.def));
                        },
                        [&](auto m) {
                          using T = std::remove_reference_t<decltype(s->*m)>;
                          const SettingKey* followed = FollowedRow(row);
                          // An absent followed key defaults to the followed member's value, not
                          // the row's own `def`.
                          int64_t def = followed ? SettingNumber(*followed, *s) : row.def;
                          int64_t v = NormalizeSettingNumber(row, ReadNumber(ini, row, def), *s);
                          // The value has already been cut to the member type, so this cast keeps
                          // it unchanged.
                          s->*m = static_cast<T>(v);
                        }},
             row.member);
  // The fix-up runs after the member is stored, so it sees the row's new value and every row above
  // it.
  if (row.fixup != nullptr) row.fixup(row, s);
}

// Gives the text a save writes for one row.
std::string SettingValueText(const SettingKey& row, const Settings& s) {
  // Fixed rows write their `def`, flags write "0" or "1", texts write as stored, and numbers write
  // in decimal, with a uint16_t promoted to int by std::to_string.
  return std::visit(Overloaded{[&](std::monostate) { return std::to_string(row.def); },
                               [&](bool Settings::*m) { return std::string(s.*m ? "1" : "0"); },
                               [&](std::string Settings::*m) { return s.*m; },
                               [&](auto m) { return std::to_string(s.*m); }},
                    row.member);
}

}  // namespace orvel
