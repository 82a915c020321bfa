/*
 * Checks the report's line layout, its share cap and its check value, using a fixture that fills
 * settings, an admin account and a fixed time and points the inputs at its own tables.
 */
#include "server/server_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/digest.h"

namespace orvel {
namespace {

// Splits text at each CR LF and fails the test when anything follows the last CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    out.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
  return out;
}

class ReportTest : public ::testing::Test {
 protected:
  // Every test starts from this state: log level 3, shake code 77, an admin account named boss
  // with a backup folder, empty share and proxy tables, and now fixed at 1700000000.
  ReportTest() {
    settings_.log_level = 3;
    settings_.code_shake = 77;
    LoadAccounts("/nonexistent/myaccount.ini", settings_, &accounts_);
    Account* admin = accounts_.ByKind(kAccountAdmin);
    admin->in_use = true;
    admin->user_name = "boss";
    admin->level = 9;
    admin->upload = 9;
    admin->backup_dir = "/srv/backup/";
    in_.settings = &settings_;
    in_.accounts = &accounts_;
    in_.shares = &shares_;
    in_.proxies = &proxies_;
    in_.base_dir = "/opt/orvel/";
    in_.now = 1700000000;
  }
  Settings settings_;
  AccountTable accounts_;
  ShareTable shares_;
  ProxyTable proxies_{};
  ReportInputs in_;
};

TEST_F(ReportTest, LinesInTheirOrder) {
  settings_.longtimemap_disable = true;
  settings_.account_sha256 = true;
  settings_.ddnscmd_enable = true;
  settings_.ddns_cmdline = "update ?ipv6?";
  shares_.shares.push_back({1, 2, 3, "pub", "/srv/pub/"});
  in_.simple_mode = true;
  const std::vector<std::string> lines = Lines(BuildReportText(in_));
  // "6553f100" is the fixture's now, 1700000000, in hex; backmode:Yes comes from the admin's
  // non-empty backup_dir.
  const std::vector<std::string> want_in_order = {
      "Orvel server report [version: 3.80 release:1 build:1025]",
      "------------------",
      "        Config",
      "Shake code:77 sign code:0  Ftp raw text login:0",
      "Log level:3:0 net close:No ftp upload:No memory account:No Disk stand-by for linux:No",
      "Global memory pool small:0 middle:0 big:0 large:0",
      "Warning: Simple share mode is enabled",
      "Info: Long time http map is diabled",
      "Info: Service account in sha256 protect mode!",
      "Warning: Long time file map is disabled",
      "DDNS command active:update ?ipv6?",
      "Ftp upnp:No http upnp:No",
      "        Account",
      "Account admin : download:9 upload:9 speedlimit:0 backmode:Yes name:boss",
      "        Ftp folders",
      "Map dir [1:2]: pub | /srv/pub/",
      "Config path:/opt/orvel/",
      "------------------",
      "6553f100",
      "End of report",
      "********",
  };
  // Each wanted line is searched from where the previous one matched, so the list must appear as a
  // subsequence: other lines may sit between, but order counts.
  size_t at = 0;
  for (const std::string& want : want_in_order) {
    while (at < lines.size() && lines[at] != want) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
  }
  // 22 fixed lines, 5 conditional ones here, 9 of accounts, folders and the end.
  EXPECT_EQ(lines.size(), 36u);
}

TEST_F(ReportTest, SharesAndTheirLimit) {
  in_.shares = nullptr;
  EXPECT_NE(BuildReportText(in_).find("        Ftp folders\r\nWarning: no ftp folders found\r\n"),
            std::string::npos);
  in_.shares = &shares_;
  // 130 shares exceed the 120-line cap by ten.
  for (int i = 0; i < 130; ++i) {
    shares_.shares.push_back({0, 0, 0, "s" + std::to_string(i), "/srv/" + std::to_string(i) + "/"});
  }
  const std::string text = BuildReportText(in_);
  // s119 directly followed by "Config path:" shows the 120th share is the last one listed.
  EXPECT_NE(text.find("Map dir [0:0]: s119 | /srv/119/\r\nConfig path:"), std::string::npos);
  EXPECT_EQ(text.find("s120"), std::string::npos);
}

TEST_F(ReportTest, CheckValueCoversTheText) {
  const std::string report = BuildServerReport(in_, 0x1234abcd);
  const size_t crc = report.rfind("CRC=");
  ASSERT_NE(crc, std::string::npos);
  const std::string text = report.substr(0, crc);
  // Rebuilds the digested text with find and replace, a second method to check ReportCheckValue's
  // character loop against.
  std::string digested = text + std::string(kReportCheckText);
  for (size_t p; (p = digested.find("\r\n")) != std::string::npos;) digested.replace(p, 2, "--");
  EXPECT_EQ(report.substr(crc), "CRC=1234abcd" + Md5Hex(digested) + "\r\n");
  // Any setting the report shows moves the digest; the tick only the head.
  const std::string digest = report.substr(crc + 12, 32);
  // Offset 12 skips "CRC=" and the 8 tick digits, leaving the 32-character digest, which must not
  // change under tick 7.
  EXPECT_EQ(BuildServerReport(in_, 7).substr(crc + 12, 32), digest);
  // timeout_noop appears on the Noop timeout line, so changing it must change the digest.
  settings_.timeout_noop = 489;
  const std::string changed = BuildServerReport(in_, 0x1234abcd);
  EXPECT_NE(changed.substr(changed.rfind("CRC=") + 12, 32), digest);
}

}  // namespace
}  // namespace orvel
