/*
 * Renders the loaded configuration as CR LF separated report text and seals it with a check value.
 * BuildReportText walks the settings and the optional account, share and proxy tables in a fixed
 * order, appending each formatted line through AddF. ReportCheckValue digests that text with
 * kReportCheckText appended, and BuildServerReport joins the two with a closing "CRC=" line. Only
 * in.settings must be non-null; a null account, share or proxy table drops or replaces its lines.
 */
#include "server/server_report.h"

#include <cinttypes>
#include <cstdarg>
#include <algorithm>
#include <cstdio>

#include "core/digest.h"
#include "platform/clock.h"

namespace orvel {
namespace {

// Caps the "Map dir" lines: shares past the first 120 of the table are not listed.
constexpr int kMaxShareLines = 120;

void AddF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats one printf-style line and appends it. vsnprintf writes at most 799 characters plus the
// terminator, so a longer line is cut there, and a negative result or empty output appends
// nothing.
void AddF(std::string* out, const char* format, ...) {
  char line[800];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // n is the length the whole line would have had, so it is clamped to what the buffer holds; a
  // would-be 1000-character line appends 799.
  if (n > 0) out->append(line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1));
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }
const char* EnableText(bool v) { return v ? "Enable" : "Disable"; }

// Appends one line per named account in the kinds table's order, then the memory account's line.
void AccountLines(const ReportInputs& in, std::string* out) {
  if (in.accounts == nullptr) return;
  struct Kind {
    int32_t kind;
    const char* label;
  } const kinds[] = {
      {kAccountGuest, "guest"},   {kAccountTemp, "temp"},   {kAccountChild, "child"},
      {kAccountParent, "parent"}, {kAccountFriend, "friend"}, {kAccountAdmin, "admin"},
      {kAccountProxy, "proxy"},   {kAccountMonitor, "monitor"},
  };
  for (const Kind& k : kinds) {
    const Account* a = in.accounts->ByKind(k.kind);
    // A kind with no account or an empty user name gives no line at all.
    if (a == nullptr || a->user_name.empty()) continue;
    AddF(out, "Account %s : download:%d upload:%d speedlimit:%d backmode:%s name:%s\r\n", k.label,
         a->level, a->upload, a->speed_limit, YesNo(!a->backup_dir.empty()),
         a->user_name.c_str());
  }
  // The memory account is listed on the table's memory_enabled switch alone, without the user name
  // test the other kinds get.
  const Account* m = in.accounts->ByKind(kAccountMemory);
  if (m != nullptr && in.accounts->memory_enabled) {
    AddF(out, "Account memory : download:%d upload:%d speedlimit:%d alive time=%d\r\n", m->level,
         m->upload, m->speed_limit, static_cast<int>(m->alive_seconds));
  }
}

}  // namespace

// The order is fixed: header, Config block, conditional warnings and notes, Account block, Ftp
// folders block, config path, local time, raw time in hex, end marker.
std::string BuildReportText(const ReportInputs& in) {
  // Precondition: in.settings is non-null, since it is dereferenced with no check.
  const Settings& s = *in.settings;
  const bool memory_configured = in.accounts != nullptr && in.accounts->memory_enabled;
  int proxies_in_use = 0;
  if (in.proxies != nullptr) {
    // Counts only links flagged active; a null proxy table leaves the count at 0.
    for (const ProxyLink& p : *in.proxies) proxies_in_use += p.active ? 1 : 0;
  }
  std::string out;
  out.reserve(4096);
  AddF(&out, "Orvel server report [version: %d.%02d release:%d build:%u]\r\n------------------\r\n",
       3, 80, 1, 1025u);
  out += "        Config\r\n";
  AddF(&out, "Ftp service : ipv4:%s ipv6:%s Http service : ipv4:%s ipv6:%s [%d-%d]\r\n",
       YesNo(s.ipv4_enable), YesNo(s.ipv6_enable), YesNo(in.http_ipv4), YesNo(in.http_ipv6), 380,
       1);
  AddF(&out, "Ftp: Ipv4 ftp port=%u [TLS:%d Net type:%d] ,Ipv6 ftp port=%u [TLS:%d Net type:%d]\r\n",
       s.port_service, s.ftpssl_ipv4, s.nettype_ipv4, s.port_serviceipv6, s.ftpssl_ipv6,
       s.nettype_ipv6);
  AddF(&out,
       "Http: Ipv4 port=%u [TLS:%d Net type:%d] ,Ipv6 port=%u [TLS:%d Net type:%d] protect:%s\r\n",
       s.http_serviceport, s.http_ipv4ssl ? 1 : 0, in.http_nettype4, s.http_serviceportipv6,
       s.http_ipv6ssl ? 1 : 0, in.http_nettype6, YesNo(s.httpprotect_enable));
  AddF(&out, "Search option:%s search level:%d max return:%d Fix port data connect mode:%s\r\n",
       YesNo(!s.search_disable), static_cast<int>(s.search_level),
       static_cast<int>(s.search_maxreturnitems), "Yes");
  AddF(&out, "Shake code:%" PRIu64 " sign code:%" PRIu64 "  Ftp raw text login:%d\r\n",
       s.code_shake, s.code_sign, s.password_norawtext);
  AddF(&out, "Max user:%u:%u ,Basic data port:%u Timer shutdown:%d\r\n",
       static_cast<unsigned>(s.user_max), static_cast<unsigned>(in.http_sessions),
       s.port_databasic, s.timer_shutdown);
  AddF(&out, "Thread pool: ftp ipv4:%d ipv6:%d http:%d Sub-title:[%d:%d]\r\n", s.threadpool_ftpipv4,
       s.threadpool_ftpipv6, s.threadpool_http, s.media_subtitle ? 1 : 0,
       s.subtitle_multisearch ? 1 : 0);
  AddF(&out, "Noop timeout seconds:%" PRId64 " , Socket snd timeout=%d\r\n", s.timeout_noop,
       static_cast<int>(s.socket_sendtimeoutsecs));
  AddF(&out,
       "Log level:%d:%d net close:%s ftp upload:%s memory account:%s Disk stand-by for linux:%s\r\n",
       s.log_level, in.http_log_level, YesNo(s.netclose_enable), "No", YesNo(memory_configured),
       "No");
  AddF(&out, "Disable auth prompt:%s disable noop bypass:%s\r\n", YesNo(s.authtlsprompt_disable),
       YesNo(s.transnoop_disable));
  AddF(&out, "Ip firewall mode(ftp):%s ipv4:%s ipv6:%s listnum:%u keep seconds:%d\r\n",
       in.ftp_firewall_started ? "Active" : "Stopped", EnableText(in.ftp_firewall_ipv4),
       EnableText(in.ftp_firewall_ipv6), s.ipwall_listnum, static_cast<int>(s.ipwall_maxrecordsec));
  AddF(&out, "Ip firewall mode(http):%s ipv4:%s ipv6:%s listnum:%u keep seconds:%d\r\n",
       in.http_firewall_started ? "Active" : "Stopped", EnableText(in.http_firewall_ipv4),
       EnableText(in.http_firewall_ipv6), s.ipwall_listnum, static_cast<int>(s.ipwall_maxrecordsec));
  AddF(&out, "Extend disk read mode: asio:%s proxy:%s (%d)\r\n", "No", EnableText(s.proxy_enable),
       proxies_in_use);
  AddF(&out,
       "Auto remove old map url:%s ,remove url on quit:%s,auto remove on disconnect:%s smart "
       "close:%s list para compatible:%s\r\n",
       YesNo(!s.disable_autodelmapfile), YesNo(s.removemap_onquit), YesNo(s.autoumap_ondisconnect),
       YesNo(s.net_smartclose), YesNo(s.ftp_listextendpara));
  AddF(&out,
       "Joint crc:%s Sus:%d:%d Win sleep:%d Internet_notextpass:%d Joint_transfer:%d Mime "
       "type:%d\r\n",
       EnableText(s.joint_eccmode), s.media_subtitle ? 1 : 0, s.subtitle_multisearch ? 1 : 0,
       s.enable_winsleepmode ? 1 : 0, s.password_norawtext, s.joint_transfer ? 1 : 0,
       s.http_mimetype);
  AddF(&out, "Ip record:%s mode=%s tls_noregno=%s backup:%s command protect:%d\r\n",
       YesNo(s.iprecord_enable), s.record_loginip ? "Connect" : "Access",
       YesNo(s.tls_norenegotiation), YesNo(s.enable_backup), s.cmd_protect);
  AddF(&out, "Global memory pool small:%d middle:%d big:%d large:%d\r\n", s.globalmempool_small,
       s.globalmempool_middle, s.globalmempool_big, s.globalmempool_large);
  // Each line from here appears only when its condition holds, and their relative order is fixed.
  if (in.simple_mode) out += "Warning: Simple share mode is enabled\r\n";
  if (s.portmode_disable) out += "Warning: Port connect mode is disabled\r\n";
  if (s.debugmode_enable && s.log_level > 0) out += "Warning: Debugmode is enabled for log\r\n";
  if (s.longtimemap_disable) out += "Info: Long time http map is diabled\r\n";
  if (s.account_sha256) out += "Info: Service account in sha256 protect mode!\r\n";
  if (s.ftpmd5_disable) out += "Info: Enhanced md5 pass is disabled\r\n";
  if (s.longtimemap_disable) out += "Warning: Long time file map is disabled\r\n";
  if (s.longtimemap_alluser) out += "Info: File map by everyone is enabled\r\n";
  // The DDNS line needs both the switch and a non-empty command; it is joined directly rather than
  // through AddF, so its length is not cut.
  if (s.ddnscmd_enable && !s.ddns_cmdline.empty()) {
    out += "DDNS command active:" + s.ddns_cmdline + "\r\n";
  }
  if (s.internethttp_disable) out += "Warning: internet http is disabled\r\n";
  if (in.shares != nullptr && !in.shares->push_root.empty()) {
    AddF(&out, "Open push dir(share dir): %s\r\n", in.shares->push_root.c_str());
  }
  AddF(&out, "Ftp upnp:%s http upnp:%s\r\n", YesNo(s.upnp_enable), YesNo(s.upnp_enable));
  // A configured certificate file path is written as a bare line of its own.
  if (!s.tls_certificatefile.empty()) out += s.tls_certificatefile + "\r\n";
  out += "        Account\r\n";
  AccountLines(in, &out);
  out += "        Ftp folders\r\n";
  // A null share table gives a warning in place of any Map dir line; an existing but empty table
  // gives neither.
  if (in.shares == nullptr) {
    out += "Warning: no ftp folders found\r\n";
  } else {
    int n = 0;
    for (const Share& share : in.shares->shares) {
      // n is counted before the test, so shares 0 to 119 are listed and the 121st ends the loop.
      if (n++ >= kMaxShareLines) break;
      AddF(&out, "Map dir [%d:%d]: %s | %s\r\n", share.download_level, share.upload_level,
           share.name.c_str(), share.path.c_str());
    }
  }
  out += "Config path:" + in.base_dir + "\r\n";
  out += "------------------\r\n";
  platform::LocalTime t;
  // When the conversion fails, "Out of time" replaces the date line; the raw hex line below is
  // written either way.
  if (platform::ToLocalTime(in.now, &t)) {
    AddF(&out, "%02d:%02d:%02d%c%02d-%02d-%d\r\n", t.hour, t.minute, t.second, ' ', t.month, t.day,
         t.year);
  } else {
    out += "Out of time\r\n";
  }
  // now as unpadded lowercase hex: 1700000000 gives 6553f100.
  AddF(&out, "%" PRIx64 "\r\n", static_cast<uint64_t>(in.now));
  out += "End of report\r\n********\r\n";
  return out;
}

std::string ReportCheckValue(std::string_view text, uint64_t tick_ms) {
  std::string digested;
  // Each CR LF pair becomes "--", two characters for two, so digested ends exactly as long as
  // whole.
  digested.reserve(text.size() + kReportCheckText.size());
  const std::string whole = std::string(text) + std::string(kReportCheckText);
  for (size_t i = 0; i < whole.size(); ++i) {
    // Only a CR directly followed by LF is replaced; a lone CR or LF is digested as it stands, so
    // CR CR LF becomes CR then "--".
    if (whole[i] == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n') {
      digested += "--";
      ++i;
    } else {
      digested += whole[i];
    }
  }
  char tick[9];
  // Only the low 32 bits of tick_ms are kept, zero-padded to 8 lowercase digits: 0x1234abcd gives
  // 1234abcd and 7 gives 00000007. The 9-byte buffer holds the digits and the terminator.
  std::snprintf(tick, sizeof(tick), "%08x", static_cast<unsigned>(tick_ms & 0xffffffffu));
  return std::string(tick) + Md5Hex(digested);
}

// The CRC line lies outside the digested text, so a reader recomputes the value over everything
// before "CRC=".
std::string BuildServerReport(const ReportInputs& in, uint64_t tick_ms) {
  std::string text = BuildReportText(in);
  const std::string check = ReportCheckValue(text, tick_ms);
  return text + "CRC=" + check + "\r\n";
}

}  // namespace orvel
