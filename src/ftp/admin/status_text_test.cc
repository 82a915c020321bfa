// The status replies read the services only through ServerHooks: the
// figures a fake reports appear in their places, and a server without
// services shows zeros.
#include "ftp/admin/status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "ftp/ftp_shared.h"
#include "ftp/server_hooks_fake.h"

namespace orvel::ftp {
namespace {

// Each test gets fresh built-in settings rooted at /tmp/ and a recording fake whose figures the
// test fills in before pointing shared_.hooks at it.
class StatusTextTest : public ::testing::Test {
 protected:
  StatusTextTest() {
    // The status texts read settings through shared_.settings, so the pointer is set here before
    // any test builds a text.
    ResetToBuiltIn(&settings_, "/tmp/");
    shared_.settings = &settings_;
  }
  Settings settings_;
  FtpShared shared_;
  RecordingServerHooks hooks_;
};

// The fake's figures are picked so each can be told apart in the output; for example, the INFO
// check expects "connect times=11", which is accepted_v4 plus accepted_v6 (5 + 6).
TEST_F(StatusTextTest, FiguresComeFromTheHooks) {
  hooks_.services.address_hours = 3;
  hooks_.services.backup_running = true;
  hooks_.services.backup_bytes = 4096;
  hooks_.services.backup_count = 2;
  hooks_.services.disk_io_running = true;
  hooks_.services.search_running = true;
  hooks_.services.search_scan_seconds = 7;
  hooks_.services.mail_running = true;
  hooks_.http.present = hooks_.http.running = true;
  hooks_.http.sessions_v4 = 2;
  hooks_.http.sessions_v6 = 1;
  hooks_.http.session_count = 16;
  hooks_.http.bytes_sent = 999;
  hooks_.http.accepted_v4 = 5;
  hooks_.http.accepted_v6 = 6;
  shared_.hooks = &hooks_;

  const std::string line = StatusLine(shared_);
  for (const char* part : {"http session 2:1 (16)", "Http 0:999 ", "[ip time:3 hours]",
                           "Backup:1 0 4096 2 Io:1 "}) {
    // On a miss, the message prints the missing part and then the whole line, so the failure shows
    // where the layout drifted.
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
  }
  const std::string info = ServerInformation(shared_);
  for (const char* part : {"200-Search thread:Yes , time:7 Sendmail thread:Yes",
                           "200-Http service:Active connect times=11 ", "(Http:999)--End"}) {
    EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
  }
  // The fake records every request made through it; building status texts must only read figures,
  // so the record stays empty.
  EXPECT_TRUE(hooks_.calls().empty());  // reading figures asks for nothing
}

// This test never sets shared_.hooks, so every service figure must come out as zero or "No", and
// the HTTP session list must be empty.
TEST_F(StatusTextTest, NoServicesShowZeros) {
  const std::string line = StatusLine(shared_);
  for (const char* part : {"http session 0:0 (0)", "[ip time:0 hours]", "Backup:0 0 0 0 Io:0 "}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
  }
  EXPECT_NE(ServerInformation(shared_).find("200-Search thread:No , time:0 Sendmail thread:No"),
            std::string::npos);
  EXPECT_EQ(HttpSessionLines(shared_, 0, false), "");
}

}  // namespace
}  // namespace orvel::ftp
