// The tool's settings record: its reading rules as a table beside the
// server's key table, the start values, and reading and writing set.ini.
#include "admin/orvl_config.h"

#include <limits>
#include <type_traits>
#include <variant>

#include "config/c_scan.h"
#include "config/ini_rw.h"
#include "config/text_util.h"

namespace orvel::admin {
namespace {

// Merges the lambdas into one visitor for std::visit over a row's member in ReadOrvlConfig.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Used as a lower bound it means no lower limit, so only the upper bound of the range applies.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An active range: a value under lo becomes `below`, one over hi becomes `above`; for User_Max
// R(2, 64, 32, 32), 1 and 100 both read as 32, while 16 stays 16.
constexpr SettingRange R(int64_t lo, int64_t hi, int64_t below, int64_t above) {
  SettingRange r;
  r.on = true;
  r.lo = lo;
  r.hi = hi;
  r.below = below;
  r.above = above;
  return r;
}

// With zero_stays, a read of 0 is kept before the range is checked; Timeout_Noop 0 stays 0, but 30
// becomes 201.
constexpr ToolRule Range(std::string_view section, std::string_view key, SettingRange r,
                         bool zero_stays = false) {
  ToolRule t;
  t.section = section;
  t.key = key;
  t.kind = ToolRuleKind::kRange;
  t.range = r;
  t.zero_stays = zero_stays;
  return t;
}

// Keeps the number as read, only cut to the width of its member.
constexpr ToolRule AsRead(std::string_view section, std::string_view key) {
  ToolRule t;
  t.section = section;
  t.key = key;
  t.kind = ToolRuleKind::kAsRead;
  return t;
}

// The value in the file is ignored; the record always gets `value`.
constexpr ToolRule Forced(std::string_view section, std::string_view key, int64_t value) {
  ToolRule t;
  t.section = section;
  t.key = key;
  t.kind = ToolRuleKind::kForced;
  t.forced = value;
  return t;
}

// At most size-1 bytes; a value shorter than min_len reads empty.
constexpr ToolRule Text(std::string_view section, std::string_view key, size_t size,
                        size_t min_len = 0) {
  ToolRule t;
  t.section = section;
  t.key = key;
  t.kind = ToolRuleKind::kText;
  t.text_size = size;
  t.min_len = min_len;
  return t;
}

// Short names that keep the rule table readable.
constexpr std::string_view kSet = kSecSet;
constexpr std::string_view kMail = kSecMail;
constexpr std::string_view kStr = kSecStr;
constexpr std::string_view kBackup = kSecBackup;

// The tool's reading rules. A range of a following key (Port_Serviceipv6,
// Http_serviceportipv6) takes the followed key's value as its replacement,
// as the key table says.
constexpr ToolRule kToolRules[] = {
    Range(kSet, "Disk_SleepSeconds", R(300, 36000, 3600, 36000)),
    Range(kSet, "Disk_HaparmSParameter", R(30, kNoUpperBound, 0, 0)),
    AsRead(kSet, "Timeout_Ftpdatasndtimeout"),
    Range(kSet, "FtpHash_Mode", R(0, 2, 0, 2)),
    Range(kSet, "BackupHash_Mode", R(0, 2, 0, 2)),
    Range(kSet, "Cmd_Protect", R(0, 3, 0, 3)),
    Range(kSet, "Http_Mimetype", R(0, 10, 0, 10)),
    AsRead(kSet, "GlobalMemPool_Small"),
    AsRead(kSet, "GlobalMemPool_Middle"),
    AsRead(kSet, "GlobalMemPool_Big"),
    AsRead(kSet, "GlobalMemPool_Large"),
    Range(kSet, "PreRead_BlockMB", R(4, 100, 5, 100)),
    Range(kSet, "PreRead_SeekMB", R(7, 120, 18, 120)),
    Range(kSet, "PreRead_MaxSession", R(4, 16, 8, 16)),
    Range(kSet, "PreRead_LimitMode", R(0, 2, 0, 0)),
    Range(kSet, "PreRead_Sessiontimeout", R(4, 180, 30, 180)),
    Range(kSet, "Port_FixDataConnect", R(1025, kNoUpperBound, 2020, 0)),
    Range(kSet, "Port_FixDataConnectIPV6", R(1025, kNoUpperBound, 2020, 0)),
    Range(kSet, "Timeout_Fixdataconnect", R(15, 200, 100, 200)),
    Range(kSet, "Timeout_Fixdatawait", R(30, 360, 210, 360)),
    Range(kSet, "Timeout_LogFlush", R(60, 1000, 0, 1000)),
    Range(kSet, "User_Max", R(2, 64, 32, 32)),
    // Then halved against User_Max (ReadOrvlConfig).
    Range(kSet, "ThreadPool_FtpIpv4", R(kMin, 16, 0, 16)),
    Range(kSet, "ThreadPool_FtpIpv6", R(kMin, 16, 0, 16)),
    Range(kSet, "ThreadPool_Http", R(kMin, 22, 0, 22)),
    Range(kSet, "Port_Service", R(1, 65534, 21, 21)),
    Range(kSet, "Port_Serviceipv6", R(1, 65534, 0, 0)),
    Range(kSet, "Port_DataBasic", R(1025, 64699, 0, 0)),
    Range(kSet, "Log_Level", R(1, kNoUpperBound, 0, 0)),
    Range(kSet, "Ftpssl_Ipv4", R(1, 2, 0, 2)),
    Range(kSet, "Ftpssl_Ipv6", R(1, 2, 0, 2)),
    Range(kSet, "Nettype_Ipv4", R(1, 2, 0, 2)),
    Range(kSet, "Nettype_Ipv6", R(1, 2, 0, 2)),
    Range(kSet, "Timeout_Login", R(20, 199, 65, 65), true),
    Range(kSet, "Timeout_Noop", R(65, 2160, 201, 201), true),
    Range(kSet, "Timeout_Command", R(35, 300, 65, 65), true),
    Range(kSet, "Timeout_PoolRefresh", R(3600, 604800, 86400, 604800), true),
    Range(kSet, "Longtimemap_Seconds", R(1000, 5270400, 0, 0), true),
    AsRead(kSet, "Seconds_HttpSndTimeout"),
    Range(kSet, "Search_Level", R(0, 1, 0, 2)),
    Range(kSet, "Ftpmempool_blocks", R(2, 256, 0, 256)),
    Range(kSet, "Httpmempool_blocks", R(2, 256, 0, 256)),
    Range(kSet, "Search_MaxReturnItems", R(200, kNoUpperBound, 0, 0)),
    Range(kSet, "DDNS_Hournum", R(1, 48, 2, 12), true),
    Range(kSet, "DDNS_Waitseconds", R(1, 120, 15, 120), true),
    Range(kSet, "Password_Norawtext", R(0, 3, 0, 3)),
    Range(kSet, "Timer_Shutdown", R(0, kNoUpperBound, 0, 0)),
    Text(kSet, "Str_TimerHour", 1000),
    Text(kSet, "Subtitle_key1", 32),
    Text(kSet, "Subtitle_key2", 32),
    Text(kSet, "Subtitle_key3", 32),
    Text(kSet, "Subtitle_key4", 32),
    Forced(kSet, "Upload_Enable", 0),
    Forced(kSet, "Edit_Enable", 0),
    Forced(kSet, "FixDataConnect_Enable", 1),
    Range(kBackup, "Backup_gaphours", R(24, 2880, 24, 2880)),
    Range(kBackup, "Backup_exectime", R(0, 23, 1, 1)),
    Range(kMail, "Timer_Seconds", R(43201, 1295999, 259200, 1296000), true),
    Text(kMail, "Encode_string", 130),
    Text(kMail, "Mail_username", 130),
    Text(kMail, "Mail_password", 130),
    Text(kMail, "Server_addr", 500),
    Text(kMail, "Mail_spassword", 400),
    Text(kMail, "Mail_from", 255),
    Text(kMail, "Mail_sendto", 255),
    Text(kMail, "Mail_cc", 255),
    Text(kMail, "Mail_cc1", 255),
    Text(kMail, "Mail_cc2", 255),
    Text(kMail, "Mail_subject", 255),
    Text(kStr, "DDNS_cmdline", 1458, 3),
    Text(kStr, "Linux_disks", 1000),
    Text(kStr, "TLS_privatekeypass", 130),
    Text(kStr, "TLS_privatekeyfile", 458),
    Text(kStr, "TLS_certificatefile", 458),
    Text(kStr, "Log_Path", 458),
    Text(kStr, "HttpTLS_privatekeypass", 130),
    Text(kStr, "HttpTLS_privatekeyfile", 458),
    Text(kStr, "HttpTLS_certificatefile", 458),
    Range(kSet, "Http_mapitems", R(0, kNoUpperBound, 0, 0)),
    // Equal to Port_Service also gives 80 (ReadOrvlConfig).
    Range(kSet, "Http_serviceport", R(1, 65533, 80, 80)),
    Range(kSet, "Http_serviceportipv6", R(1, 65533, 0, 0)),
    Range(kSet, "Http_speedlimit", R(81920, 99999999, 0, 0)),
};

// Start values of a missing settings file, beyond the server's own values
// of a missing key.
constexpr struct {
  // ResetToStartValues looks each entry up by section and key; an entry with no matching key row
  // is skipped.
  std::string_view section;
  std::string_view key;
  int64_t value;
} kStartValues[] = {
    {kSet, "Ipv4_Enable", 1},
    {kSet, "File_HideSysRdly", 1},
    {kSet, "AuthTlsPrompt_Disable", 1},
    {kSet, "Ddnsread_Enable", 1},
    {kSet, "Disk_SleepSeconds", 3600},
    {kSet, "FixDataConnect_Enable", 1},
    {kSet, "Http_Mimetype", 5},
    {kSet, "PreRead_BlockMB", 5},
    {kSet, "PreRead_SeekMB", 18},
    {kSet, "PreRead_MaxSession", 8},
    {kSet, "PreRead_Sessiontimeout", 30},
    {kSet, "Ipv6_AntiDhcpv6", 1},
    {kSet, "Iprecord_Enable", 1},
    {kSet, "Port_FixDataConnect", 2020},
    {kSet, "Port_FixDataConnectIPV6", 2020},
    {kSet, "Timeout_Fixdataconnect", 100},
    {kSet, "Timeout_Fixdatawait", 210},
    {kSet, "Internethttp_Disable", 1},
    {kSet, "USign_Enable", 1},
    {kSet, "User_Max", 64},
    {kSet, "ThreadPool_FtpIpv4", 3},
    {kSet, "ThreadPool_FtpIpv6", 3},
    {kSet, "ThreadPool_Http", 4},
    {kSet, "Delay_beforehttpclose", 55},
    {kSet, "Hibernate_forcemode", 1},
    {kSet, "Joint_Transfer", 1},
    {kSet, "Joint_Eccmode", 1},
    {kSet, "Net_SmartClose", 1},
    {kSet, "Port_Service", 21},
    {kSet, "Port_Serviceipv6", 21},
    {kSet, "Nettype_Ipv4", 1},
    {kSet, "Nettype_Ipv6", 1},
    {kSet, "Timeout_Login", 70},
    {kSet, "Timeout_Noop", 200},
    {kSet, "Timeout_Command", 85},
    {kSet, "Timeout_PoolRefresh", 86400},
    {kSet, "Seconds_HttpSndTimeout", 310},
    {kSet, "Ftpmempool_blocks", 10},
    {kSet, "Httpmempool_blocks", 10},
    // The record holds these two as read: 1 in the file, the firewall off.
    // The start value is the firewall on, so the file gets 0.
    {kSet, "Ipwall_Disableipv4", 0},
    {kSet, "Ipwall_Disableipv6", 0},
    {kSet, "DDNS_Hournum", 2},
    {kSet, "DDNS_Waitseconds", 15},
    {kBackup, "Backup_checktime", 1},
    {kBackup, "Backup_nosyshidden", 1},
    {kBackup, "Backup_gaphours", 168},
    {kBackup, "Backup_exectime", 1},
    {kSet, "Http_serviceport", 80},
    {kSet, "Http_serviceportipv6", 80},
    {kSet, "Media_Subtitle", 1},
    // Held inverted by the record, whose other start values are 0: the file
    // gets 1.
    {kSet, "NoAuth_Shutdown", 1},
    {kSet, "ParallelIO_Disable", 1},
    {kSet, "EPALL_Disable", 1},
    {kSet, "AntiPassAttack_Enable", 1},
    {kSet, "Search_Disable", 1},
    {kSet, "Http_Disablemapdelay", 1},
};

// What the tool makes of the number `v` read for `row`.
int64_t ApplyToolRule(const SettingKey& row, const ToolRule* rule, int64_t v,
                      const Settings& s) {
  // Cut to the member's type first, so the range compares the value that will actually be stored.
  v = CutToSettingMember(row, v);
  if (rule == nullptr) return v;
  if (rule->kind == ToolRuleKind::kForced) return rule->forced;
  // Text and as-read rules, and ranges that are not on, keep the cut value.
  if (rule->kind != ToolRuleKind::kRange || !rule->range.on) return v;
  if (rule->zero_stays && v == 0) return v;
  const SettingRange& r = rule->range;
  int64_t below = r.below;
  int64_t above = r.above;
  // For a following key, both replacements become the followed key's number as it stands in `s` at
  // this point, so it depends on the order of SettingKeys(); with Port_Service 2121, a
  // Port_Serviceipv6 of 0 reads as 2121.
  if (!row.follows.empty()) {
    if (const SettingKey* followed = FindSettingKey(row.section, row.follows)) {
      below = above = SettingNumber(*followed, s);
    }
  }
  if (v < r.lo) return below;
  if (v > r.hi) return above;
  return v;
}

// Flag and int rows are read as 32-bit and uint rows as unsigned 32-bit, with the default cast to
// match; other readers return the default without reading.
int64_t ReadRaw(const WL_IniRW& ini, const SettingKey& row, int64_t def) {
  switch (row.reader) {
    case SettingReader::kFlag:
    case SettingReader::kInt:
      return ini.GetInt(row.section, row.key, static_cast<int32_t>(def));
    case SettingReader::kUint:
      return ini.GetUint(row.section, row.key, static_cast<uint32_t>(def));
    case SettingReader::kInt64:
      return ini.GetInt64(row.section, row.key, def);
    default:
      return def;
  }
}

// The server's value of a missing key (a following key takes the value of
// the key it follows).
int64_t MissingNumber(const SettingKey& row, const Settings& s) {
  // The default of a missing key is the followed key's current number, so a missing
  // Port_Serviceipv6 takes Port_Service's value.
  if (!row.follows.empty()) {
    if (const SettingKey* followed = FindSettingKey(row.section, row.follows)) {
      return SettingNumber(*followed, s);
    }
  }
  return row.def;
}

std::string ReadToolText(const WL_IniRW& ini, const SettingKey& row, const ToolRule* rule) {
  std::string whole;
  // A missing key gives the row's default text, not an empty one.
  if (!ini.GetValue(row.section, row.key, &whole)) return std::string(row.def_text);
  std::string v;
  if (rule != nullptr && rule->kind == ToolRuleKind::kText) {
    // A value too long for the tool's buffer is kept as it stands: the
    // server may well use it, and emptying it would lose it on the next save.
    if (!ini.GetString(row.section, row.key, rule->text_size, &v)) return whole;
    // A value shorter than min_len reads as empty; DDNS_cmdline needs 3 characters, so "ab"
    // becomes "".
    if (v.size() < rule->min_len) v.clear();
    return v;
  }
  // Without a text rule the limit is one more than the value's length, so GetString's size-1 cap
  // never cuts it.
  ini.GetString(row.section, row.key, whole.size() + 1, &v);
  return v;
}

bool IsPrintableText(std::string_view text) {
  for (char c : text) {
    // Control bytes and DEL fail; bytes of 0x80 and above pass, as the char is compared as
    // unsigned.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The rules that look beyond one key.
void ApplyCrossKeyRules(WL_OrvlConfig* c) {
  // Runs after every key has been read, because these rules compare keys with one another.
  Settings& s = c->values;
  for (int32_t* pool : {&s.threadpool_ftpipv4, &s.threadpool_ftpipv6}) {
    // Only when User_Max is above 3: a pool of at least User_Max is halved against it, so with
    // User_Max 16 a pool of 16 becomes 8.
    if (s.user_max > 3 && *pool >= s.user_max) *pool = s.user_max / 2;
  }
  // An HTTP port of 0, of 65534 or more, or equal to the FTP port becomes 80; with both at 2121,
  // HTTP gets 80.
  if (s.http_serviceport == 0 || s.http_serviceport >= 65534 ||
      s.http_serviceport == s.port_service) {
    s.http_serviceport = 80;
  }
  if (s.mail_subject.empty() || !IsPrintableText(s.mail_subject)) {
    s.mail_subject = std::string(kDefaultMailSubject);
  }
  // The TLS key file and certificate file are kept only as a pair; if either is empty both are
  // cleared.
  if (s.tls_privatekeyfile_text.empty() || s.tls_certificatefile_text.empty()) {
    s.tls_privatekeyfile_text.clear();
    s.tls_certificatefile_text.clear();
  }
  c->timer_hours = ParseTimerHours(s.str_timerhour);
  // These two are set regardless of what the file says.
  c->http_enabled = true;
  c->guest_simplest = false;
}

}  // namespace

std::span<const ToolRule> ToolRules() { return kToolRules; }

// A linear search that ignores case in both section and key; the first matching rule wins, and
// null means no rule.
const ToolRule* FindToolRule(std::string_view section, std::string_view key) {
  for (const ToolRule& r : kToolRules) {
    if (EqualsIgnoreCase(r.key, key) && EqualsIgnoreCase(r.section, section)) return &r;
  }
  return nullptr;
}

// A row with no member reports its default.
int64_t RowNumber(const SettingKey& row, const Settings& s) {
  return std::holds_alternative<std::monostate>(row.member) ? row.def : SettingNumber(row, s);
}

std::array<int32_t, 12> ParseTimerHours(std::string_view text) {
  std::array<int32_t, 12> hours;
  hours.fill(-1);
  // Text longer than 999 characters leaves every slot unset (-1).
  if (text.size() > 999) return hours;
  CScanner sc(text);
  for (size_t i = 0; i < hours.size(); ++i) {
    int32_t v;
    // Parsing stops at the first missing comma or number, keeping the slots already filled.
    if ((i > 0 && !sc.Literal(',')) || !sc.Int32(&v)) break;
    // An hour over 23 leaves its slot empty; "1,30,5" gives 1, -1, 5 and then -1 for the rest.
    hours[i] = v > 23 ? -1 : v;
  }
  return hours;
}

// Empty slots are skipped, so {1, -1, 5, ...} gives "1,5".
std::string TimerHoursText(const std::array<int32_t, 12>& hours) {
  std::string text;
  for (int32_t h : hours) {
    if (h < 0) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(h);
  }
  return text;
}

// Starts from a default-constructed record and then lays the start values over it.
void ResetToStartValues(WL_OrvlConfig* c) {
  *c = WL_OrvlConfig();
  for (const auto& v : kStartValues) {
    if (const SettingKey* row = FindSettingKey(v.section, v.key)) {
      SetSettingNumber(*row, v.value, &c->values);
    }
  }
  // Upload and edit end up off whatever the start values hold.
  c->values.upload_enable = false;
  c->values.edit_enable = false;
}

void ReadOrvlConfig(const std::string& path, WL_OrvlConfig* c) {
  WL_IniRW ini;
  // An unreadable or missing file gives the tool's start values, not the server's values for
  // missing keys.
  if (!ini.Open(path, WL_IniRW::kToolPieceChars)) {
    ResetToStartValues(c);
    return;
  }
  *c = WL_OrvlConfig();
  Settings& s = c->values;
  for (const SettingKey& row : SettingKeys()) {
    // Only rows that are written to the file are read, and constant rows are skipped.
    if ((row.flags & kSettingWritten) == 0 || row.reader == SettingReader::kConstant) continue;
    const ToolRule* rule = FindToolRule(row.section, row.key);
    std::visit(Overloaded{[](std::monostate) {},
                          [&](std::string Settings::*m) { s.*m = ReadToolText(ini, row, rule); },
                          [&](uint64_t Settings::*m) {
                            // 64-bit unsigned members are read straight from the file; no tool
                            // rule applies to them.
                            s.*m = ini.GetUint64(row.section, row.key,
                                                 static_cast<uint64_t>(row.def));
                          },
                          [&](auto) {
                            // A missing key's default also goes through the tool rule, so it is
                            // cut and ranged like a value read from the file.
                            int64_t raw = ReadRaw(ini, row, MissingNumber(row, s));
                            SetSettingNumber(row, ApplyToolRule(row, rule, raw, s), &s);
                          }},
               row.member);
  }
  // Last, once every single key has its value.
  ApplyCrossKeyRules(c);
}

bool WriteOrvlConfig(const std::string& path, const WL_OrvlConfig& c) {
  Settings s = c.values;
  // The record holds HTTP as enabled; the file holds it inverted as http_disable, which overrides
  // whatever the copied values had.
  s.http_disable = c.http_enabled ? 0 : 1;
  return SaveSettings(path, s);
}

}  // namespace orvel::admin
