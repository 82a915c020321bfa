// The server report (config/report.txt): a plain-text summary of the
// configuration the server actually loaded, written at every start unless
// Report_Disable is on, closed by a check value over its text.
#ifndef ORVEL_SERVER_SERVER_REPORT_H_
#define ORVEL_SERVER_SERVER_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "config/accounts.h"
#include "config/proxies.h"
#include "config/settings.h"
#include "config/shares.h"

namespace orvel {

// The fixed text appended to the report before its digest is taken.
inline constexpr std::string_view kReportCheckText = "Orvel server report/check text, format version 1";
static_assert(kReportCheckText.size() == 48);

// Everything the report shows beyond the settings and tables.
struct ReportInputs {
  const Settings* settings = nullptr;
  const AccountTable* accounts = nullptr;
  const ShareTable* shares = nullptr;  // null: no share table
  const ProxyTable* proxies = nullptr;
  bool http_ipv4 = false;  // the HTTP service's own switches
  bool http_ipv6 = false;
  int http_nettype4 = 0;
  int http_nettype6 = 0;
  int http_log_level = 0;
  int http_sessions = 0;
  bool ftp_firewall_started = false;
  bool ftp_firewall_ipv4 = false;
  bool ftp_firewall_ipv6 = false;
  bool http_firewall_started = false;
  bool http_firewall_ipv4 = false;
  bool http_firewall_ipv6 = false;
  bool simple_mode = false;  // Mode_GuestSimplest of the tool's section
  std::string base_dir;
  int64_t now = 0;  // seconds since 1970
};

// Lines 1 to 41 of the report (everything before "CRC=").
std::string BuildReportText(const ReportInputs& in);

// The check value of `text`: 8 lowercase hexadecimal digits of `tick_ms`
// and the MD5 digest of the text with kReportCheckText appended and every
// CR LF replaced by "--" (40 characters).
std::string ReportCheckValue(std::string_view text, uint64_t tick_ms);

// The whole report: the text and its "CRC=" line.
std::string BuildServerReport(const ReportInputs& in, uint64_t tick_ms);

}  // namespace orvel

#endif  // ORVEL_SERVER_SERVER_REPORT_H_
