// Tests of the connection records: counting, replacement of the oldest entry,
// the 10-day release, the line formats and the write limits.
#include "protect/net_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace orvel {
namespace {

// Splits text into lines that each keep their "\r\n". An unterminated tail fails the test and is
// dropped, so only complete lines are counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "unterminated line in: " << text;
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start + 2));
    start = end + 2;
  }
  return lines;
}

// Each test runs with the fake clock installed at 1700000000 s and a started list. TearDown
// removes the clock, so later tests do not read a stale fake.
class NetRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock_);
    ASSERT_TRUE(list_.Start());
  }
  void TearDown() override { platform::SetClock(nullptr); }

  // The buffer is one byte larger than the capacity and filled with 'x', so that last byte catches
  // any write past the capacity. Output shorter than the capacity must end in a NUL.
  std::string FtpStyle(size_t capacity = 4000, int max_lines = 16) {
    std::vector<char> buf(capacity + 1, 'x');
    size_t n = list_.WriteFtpStyle(buf.data(), capacity, max_lines);
    EXPECT_LE(n, capacity);
    if (n < capacity) {
      EXPECT_EQ(buf[n], '\0');
    }
    EXPECT_EQ(buf[capacity], 'x') << "wrote past the capacity";
    return std::string(buf.data(), n);
  }
  // Same capacity guard as FtpStyle, but the terminating NUL is not checked here.
  std::string Short(bool ftp, size_t capacity = 4000, int max_lines = 16) {
    std::vector<char> buf(capacity + 1, 'x');
    size_t n = list_.WriteShort(buf.data(), capacity, ftp, max_lines);
    EXPECT_LE(n, capacity);
    EXPECT_EQ(buf[capacity], 'x') << "wrote past the capacity";
    return std::string(buf.data(), n);
  }

  platform::FakeClock clock_{1700000000};
  WL_NetRecord list_;
};

// Kinds 0 to 4 each have their own label. Anything else, whether too large (5, 99) or negative
// (-1), falls back to "=".
TEST(RecordTextTest, KindLabels) {
  const struct {
    int32_t kind;
    const char* label;
  } cases[] = {{0, "-"},    {1, "E_Pass"}, {2, "Unknown"}, {3, "OVF"},
               {4, "BadF"}, {5, "="},      {-1, "="},      {99, "="}};
  for (const auto& c : cases) EXPECT_STREQ(RecordKindLabel(c.kind), c.label) << c.kind;
}

// Each field is compared with platform::ToLocalTime for the same instant, so the test holds in any
// time zone. The year is \d+, not a fixed width.
TEST(RecordTextTest, TimeTextIsLocalTimeWithABlank) {
  const int64_t when = 1700000000;
  platform::LocalTime t;
  ASSERT_TRUE(platform::ToLocalTime(when, &t));
  const std::string text = RecordTimeText(when);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d\d):(\d\d):(\d\d) (\d+)-(\d\d)-(\d\d))")))
      << text;
  EXPECT_EQ(std::stoi(m[1]), t.hour);
  EXPECT_EQ(std::stoi(m[2]), t.minute);
  EXPECT_EQ(std::stoi(m[3]), t.second);
  EXPECT_EQ(std::stoi(m[4]), t.year);
  EXPECT_EQ(std::stoi(m[5]), t.month);
  EXPECT_EQ(std::stoi(m[6]), t.day);

  EXPECT_EQ(RecordTimeText(INT64_MAX), "Out of time");
}

// Three events from one address give one line with count 3. The kind shown is the last one added
// (Unknown), and the time is that of the last event, after the 7 s advance. Short drops the label,
// and its flag picks the "Ftp" or "Http" prefix.
TEST_F(NetRecordTest, RepeatedAddressCountsAndKeepsTheLastKind) {
  list_.AddIPv4(0xC0A80105, kRecordKindBadPassword);  // 192.168.1.5
  clock_.AdvanceSeconds(7);
  list_.AddIPv4(0xC0A80105, kRecordKindOverflow);
  list_.AddIPv4(0xC0A80105, kRecordKindUnknown);
  const std::string when = RecordTimeText(clock_.Now());
  EXPECT_EQ(FtpStyle(), "200-Ftp: 192.168.1.5 time:" + when + " [Unknown:3]\r\n");
  EXPECT_EQ(Short(true), "200-Ftp: 192.168.1.5 time:" + when + " [3]\r\n");
  EXPECT_EQ(Short(false), "200-Http: 192.168.1.5 time:" + when + " [3]\r\n");
}

TEST_F(NetRecordTest, FamiliesAreKeptApartAndIpv6IsWrittenInStandardForm) {
  platform::Ipv6Bytes v6{};
  v6[15] = 1;  // ::1
  list_.AddIPv6(v6, kRecordKindNone);
  list_.AddIPv4(0, kRecordKindNone);  // all-zero key, like ::
  list_.AddIPv6(platform::Ipv6Bytes{}, kRecordKindBadFile);
  list_.AddIPv4(0, kRecordKindNone);
  const std::string when = RecordTimeText(clock_.Now());
  EXPECT_EQ(FtpStyle(),
            "200-Ftp: ::1 time:" + when + " [-:1]\r\n" +          //
                "200-Ftp: 0.0.0.0 time:" + when + " [-:2]\r\n" +  //
                "200-Ftp: :: time:" + when + " [BadF:1]\r\n");
}

TEST_F(NetRecordTest, SeventeenthAddressReplacesTheOldestEntry) {
  for (uint32_t i = 0; i < 16; ++i) {
    list_.AddIPv4(0x0a000000 + i, kRecordKindNone);
    clock_.AdvanceSeconds(1);
  }
  // 10.0.0.0 is seen again, so 10.0.0.1 (second entry) is now the oldest.
  list_.AddIPv4(0x0a000000, kRecordKindNone);
  clock_.AdvanceSeconds(1);
  list_.AddIPv4(0x0b000001, kRecordKindNone);  // 11.0.0.1

  const std::vector<std::string> lines = Lines(Short(true));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0].rfind("200-Ftp: 10.0.0.0 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("[2]"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("200-Ftp: 11.0.0.1 ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("[1]"), std::string::npos);
  for (const std::string& line : lines) EXPECT_EQ(line.find(" 10.0.0.1 "), std::string::npos);
}

// 864000 s is ten days. At 863999 s after the last event the entry is still written; at exactly
// 864000 s it is gone.
TEST_F(NetRecordTest, EntriesTenDaysOldAreReleased) {
  list_.AddIPv4(0x01020304, kRecordKindNone);
  list_.AddIPv4(0x01020304, kRecordKindNone);
  clock_.AdvanceSeconds(864000 - 1);
  EXPECT_EQ(Lines(Short(true)).size(), 1u);

  clock_.AdvanceSeconds(1);  // exactly ten days: gone from the list
  EXPECT_EQ(Short(true), "");

  // Seen again 11 days after its last event: counted from 1 again.
  list_.AddIPv4(0x05060708, kRecordKindNone);
  clock_.AdvanceSeconds(86400);
  list_.AddIPv4(0x01020304, kRecordKindNone);
  const std::string text = Short(true);
  EXPECT_NE(text.find("200-Ftp: 1.2.3.4 time:" + RecordTimeText(clock_.Now()) + " [1]\r\n"),
            std::string::npos)
      << text;
}

TEST_F(NetRecordTest, AddReleasesAgedEntriesBeforeReusingSlots) {
  for (uint32_t i = 0; i < 16; ++i) list_.AddIPv4(0x0a000000 + i, kRecordKindNone);
  list_.AddIPv4(0x0a000003, kRecordKindNone);
  clock_.AdvanceSeconds(864000);
  // All exactly ten days old: an address seen again counts from 1, and the
  // aged ones vanish.
  list_.AddIPv4(0x0a000003, kRecordKindNone);
  list_.AddIPv4(0x0a0000ff, kRecordKindNone);
  const std::string when = RecordTimeText(clock_.Now());
  EXPECT_EQ(Short(true), "200-Ftp: 10.0.0.3 time:" + when + " [1]\r\n" +
                             "200-Ftp: 10.0.0.255 time:" + when + " [1]\r\n");
}

// One row of the write-limit table: the capacity and max_lines passed in, and the number of
// complete lines expected out.
struct WriteLimitCase {
  const char* name;
  size_t capacity;
  int max_lines;
  size_t lines;
};

// The 230 and 231 rows show that a line is written only while at least 231 bytes remain. A
// max_lines of 0 writes nothing even with room.
TEST_F(NetRecordTest, WriteStopsAtMaxLinesOrWhenTheReserveRunsOut) {
  for (uint32_t i = 0; i < 16; ++i) list_.AddIPv4(0x0a000000 + i, kRecordKindNone);
  const WriteLimitCase cases[] = {
      {"all", 4000, 16, 16},
      {"max lines", 4000, 5, 5},
      {"zero lines", 4000, 0, 0},
      {"below the reserve", 230, 16, 0},
      {"exactly the reserve", 231, 16, 1},
  };
  for (const WriteLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Short(true, c.capacity, c.max_lines);
    EXPECT_EQ(Lines(text).size(), c.lines);
  }

  // The reserve is checked before every line: with room for the reserve
  // plus one line and a byte less than another, exactly two lines fit.
  const size_t line = Lines(Short(true))[0].size();
  // Trace with line length L. Starting from 231+2L-1 bytes, 230+L remain after one line, so a
  // second line is written, then 230 remain and writing stops at 2. Starting from 231+2L, exactly
  // 231 remain after two lines, so a third is written.
  EXPECT_EQ(Lines(Short(true, 231 + 2 * line - 1, 16)).size(), 2u);
  EXPECT_EQ(Lines(Short(true, 231 + 2 * line, 16)).size(), 3u);
}

// A list that was never started ignores Add and writes 0 bytes, yet still overwrites buf[0] with a
// NUL.
TEST(NetRecordLifeTest, NothingIsRecordedOrWrittenWhileStopped) {
  WL_NetRecord list;
  EXPECT_FALSE(list.started());
  list.AddIPv4(0x01020304, kRecordKindNone);
  char buf[512] = "junk";
  EXPECT_EQ(list.WriteShort(buf, sizeof(buf), true, 16), 0u);
  EXPECT_EQ(buf[0], '\0');

  ASSERT_TRUE(list.Start());
  EXPECT_TRUE(list.started());
  EXPECT_EQ(list.WriteShort(buf, sizeof(buf), true, 16), 0u);  // began empty
  list.AddIPv4(0x01020304, kRecordKindNone);
  EXPECT_GT(list.WriteShort(buf, sizeof(buf), true, 16), 0u);

  list.Stop();
  EXPECT_FALSE(list.started());
  EXPECT_EQ(list.WriteShort(buf, sizeof(buf), true, 16), 0u);
  ASSERT_TRUE(list.Start());  // a restart forgets the old entries
  EXPECT_EQ(list.WriteShort(buf, sizeof(buf), true, 16), 0u);
}

// StartAll must start all eleven lists of both sets. After StopAll, five of them are sampled.
TEST(NetRecordLifeTest, RecordSetsStartAndStopEveryList) {
  FtpNetRecords ftp;
  HttpNetRecords http;
  ASSERT_TRUE(ftp.StartAll());
  ASSERT_TRUE(http.StartAll());
  for (WL_NetRecord* list : {&ftp.connect_ipv4, &ftp.connect_ipv6, &ftp.login_ipv4, &ftp.login_ipv6,
                             &ftp.bad_visitor, &ftp.upload, &ftp.download, &http.visitor_ipv4,
                             &http.visitor_ipv6, &http.long_map, &http.short_map}) {
    EXPECT_TRUE(list->started());
  }
  ftp.StopAll();
  http.StopAll();
  for (WL_NetRecord* list :
       {&ftp.connect_ipv4, &ftp.bad_visitor, &ftp.download, &http.visitor_ipv6, &http.short_map}) {
    EXPECT_FALSE(list->started());
  }
}

}  // namespace
}  // namespace orvel
