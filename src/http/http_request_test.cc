// Tests of the request side: head buffering, line splitting, request lines,
// every Range form with its 400 and 416 rules, the Connection header, and
// the one-time memory link.
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/memory_link.h"

namespace orvel::http {
namespace {

// Heads are cut at the first CRLF CRLF, and whatever follows stays buffered for the next head.
TEST(HeadBuffer, CompletesAtTheBlankLineAndKeepsWhatFollows) {
  HeadBuffer buffer;
  EXPECT_EQ(buffer.state(), HeadBuffer::State::kIncomplete);
  buffer.Append("GET /a HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(buffer.state(), HeadBuffer::State::kIncomplete);
  // An incomplete buffer gives an empty head and keeps its bytes for the later take.
  EXPECT_EQ(buffer.TakeHead(), "");
  buffer.Append("\r\nGET /b HTTP/1.1\r\n\r\nGET /c");
  ASSERT_EQ(buffer.state(), HeadBuffer::State::kComplete);
  // The head stops before the blank line, whose CRLF CRLF is dropped with it; the second head,
  // already whole in the buffer, keeps the state at kComplete.
  EXPECT_EQ(buffer.TakeHead(), "GET /a HTTP/1.1\r\nHost: x");
  ASSERT_EQ(buffer.state(), HeadBuffer::State::kComplete);
  EXPECT_EQ(buffer.TakeHead(), "GET /b HTTP/1.1");
  EXPECT_EQ(buffer.state(), HeadBuffer::State::kIncomplete);
  // The 6 bytes of "GET /c" remain: a partial third head waits for more input.
  EXPECT_EQ(buffer.size(), 6u);
}

TEST(HeadBuffer, StopsAtTheLimit) {
  HeadBuffer buffer;
  const std::string big(kMaxHeadBytes + 10, 'a');
  // Append returns the bytes it kept: of kMaxHeadBytes + 10, only kMaxHeadBytes fit.
  EXPECT_EQ(buffer.Append(big), kMaxHeadBytes);
  EXPECT_EQ(buffer.room(), 0u);
  // Without room even the terminator is refused, so this head can never complete and the buffer
  // reports kTooLarge.
  EXPECT_EQ(buffer.Append("\r\n\r\n"), 0u);
  EXPECT_EQ(buffer.state(), HeadBuffer::State::kTooLarge);

  // A head that ends exactly at the limit is still a head.
  HeadBuffer exact;
  // kMaxHeadBytes - 4 bytes of text plus the 4-byte CRLF CRLF fill the buffer exactly.
  exact.Append(std::string(kMaxHeadBytes - 4, 'a') + "\r\n\r\n");
  EXPECT_EQ(exact.state(), HeadBuffer::State::kComplete);
}

TEST(HeadLines, SplitAndContinuations) {
  HeadLines lines;
  // Lines split at CRLF; a line opening with a space or tab is joined to the one before with that
  // blank kept, so "bytes=0-", " 9" and "\tx" make "bytes=0- 9\tx".
  ASSERT_TRUE(SplitHeadLines("GET / HTTP/1.1\r\nRange: bytes=0-\r\n 9\r\n\tx\r\nHost: h", &lines));
  EXPECT_EQ(lines.lines(),
            (std::vector<std::string_view>{"GET / HTTP/1.1", "Range: bytes=0- 9\tx", "Host: h"}));
  // Two continued lines in one head, the second joined after the first
  // grew: both stay whole (the storage of joined lines never moves).
  const std::string folded = "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n 3\r\nB: 4\r\nC: " +
                             std::string(300, 'c') + "\r\n d\r\n e\r\nD: 5";
  // The same HeadLines object is reused: the second call replaces the earlier lines rather than
  // adding to them.
  ASSERT_TRUE(SplitHeadLines(folded, &lines));
  EXPECT_EQ(lines.lines(), (std::vector<std::string_view>{"GET / HTTP/1.1", "A: 1 2 3", "B: 4",
                                                          "C: " + std::string(300, 'c') + " d e",
                                                          "D: 5"}));
  // An empty head and one whose first line opens with a blank are both refused.
  EXPECT_FALSE(SplitHeadLines("", &lines));
  EXPECT_FALSE(SplitHeadLines(" GET / HTTP/1.1", &lines));
}

// The head dump: one log line per head line, and whatever CR, LF or escape
// look-alike a client puts inside a line stays inside it.
TEST(HeadLines, LogLinesKeepClientBytesInsideTheirLine) {
  struct Case {
    const char* head;
    std::vector<std::string> lines;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", {"GET /a HTTP/1.1", "Host: h"}},
      {"GET /a HTTP/1.1\r\nX: 1\n12:00:00 Forged\r\n\r\n",
       {"GET /a HTTP/1.1", "X: 1\\n12:00:00 Forged"}},
      {"GET /a\rForged\r\nY: \\n\x01\x7f\r\n\r\n",
       {"GET /a\\rForged", "Y: \\\\n\\x01\\x7f"}},
      {"\r\n\r\n", {""}},
  };
  // Within a line a bare LF is written as \n and a lone CR as \r, a backslash is doubled so client
  // text cannot pass for an escape, and bytes such as 0x01 and 0x7f become \xNN; a head of only
  // the blank line gives one empty line.
  for (const Case& c : cases) EXPECT_EQ(HeadLogLines(c.head, 100), c.lines) << c.head;
  // Fifty LFs with no CRLF between them are one line; each escapes to 2 characters, so the cap of
  // 20 holds ten escapes and "..." marks the cut.
  const std::vector<std::string> cut = HeadLogLines(std::string(50, '\n') + "\r\n\r\n", 20);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n...");
}

TEST(RequestLineTest, Forms) {
  // 995 bytes: the longest path a line of 1000 bytes can carry.
  const std::string long_path = "/" + std::string(994, 'a');
  struct Case {
    std::string line;
    RequestKind kind;
    std::string path;
  };
  // The method ignores case and extra spaces before the path are skipped; a lone / is kRoot with
  // no path, and a line with no space after the path is kNoPath at any length. A 6-byte path is
  // kBad while a 7-byte one passes. "GET " (4) + 995 + the space (1) make a 1000-byte line; one
  // byte more is kBad. Only GET is accepted, and the path must start with a slash.
  const std::vector<Case> cases = {
      {"GET /1a/fx_2_3.mp4 HTTP/1.1", RequestKind::kTarget, "/1a/fx_2_3.mp4"},
      {"get   /1a/fx_2_3 HTTP/1.0", RequestKind::kTarget, "/1a/fx_2_3"},
      {"GET / HTTP/1.1", RequestKind::kRoot, ""},
      {"GET /", RequestKind::kNoPath, ""},
      {"GET /1a/fx_2_3.mp4", RequestKind::kNoPath, ""},
      {"GET /abcde HTTP/1.1", RequestKind::kBad, ""},  // 6 bytes
      {"GET /abcdef HTTP/1.1", RequestKind::kTarget, "/abcdef"},
      {"GET " + long_path + " ", RequestKind::kTarget, long_path},
      {"GET " + long_path + "b ", RequestKind::kBad, ""},  // 1001 bytes
      {"GET " + long_path + "b", RequestKind::kNoPath, ""},
      {"POST /1a/fx_2_3 HTTP/1.1", RequestKind::kBad, ""},
      {"HEAD /1a/fx_2_3 HTTP/1.1", RequestKind::kBad, ""},
      {"GET 1a/fx_2_3 HTTP/1.1", RequestKind::kBad, ""},
      {"GET", RequestKind::kBad, ""},
      {"GET ", RequestKind::kBad, ""},
  };
  for (const Case& c : cases) {
    RequestLine parsed = ParseRequestLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line.substr(0, 40);
    EXPECT_EQ(parsed.path, c.path) << c.line.substr(0, 40);
  }
}

TEST(RangeTest, Forms) {
  struct Case {
    std::string header;  // the line after the request line; empty: none
    int64_t size;
    RangeKind kind;
    int64_t start;
    int64_t length;
  };
  // Names and the unit ignore case, and blanks after the colon or "=" are skipped. -N gives the
  // last N bytes clamped to the file (-20 of 300 starts at 280, -500 is all 300), and an end past
  // the file is cut (50-120 of 100 is 50 bytes). An unreadable number counts as absent: -x, x-9
  // and 5-x become the whole file, 0-9 and 5 to the end. A start equal to the size is 416; a start
  // past it, a reversed pair, several ranges, no dash or another unit is 400.
  const std::vector<Case> cases = {
      {"", 100, RangeKind::kNone, 0, 0},
      {"Range: bytes=0-0", 100, RangeKind::kRange, 0, 1},
      {"range:bytes=0-0", 100, RangeKind::kRange, 0, 1},
      {"RANGE: BYTES=10-19", 100, RangeKind::kRange, 10, 10},
      {"Range: bytes= 10-", 100, RangeKind::kRange, 10, 90},
      {"Range: bytes=-500", 300, RangeKind::kRange, 0, 300},
      {"Range: bytes=-20", 300, RangeKind::kRange, 280, 20},
      {"Range: bytes=--5", 300, RangeKind::kUnsatisfiable, 300, 0},  // -N below 0 counts as 0
      {"Range: bytes=-0", 300, RangeKind::kUnsatisfiable, 300, 0},
      {"Range: bytes=-x", 300, RangeKind::kRange, 0, 300},
      {"Range: bytes=50-120", 100, RangeKind::kRange, 50, 50},
      {"Range: bytes=x-9", 100, RangeKind::kRange, 0, 10},
      {"Range: bytes=5-x", 100, RangeKind::kRange, 5, 95},
      {"Range: bytes=50-", 50, RangeKind::kUnsatisfiable, 50, 0},
      {"Range: bytes=0-", 0, RangeKind::kUnsatisfiable, 0, 0},
      {"Range: bytes=-5", 0, RangeKind::kUnsatisfiable, 0, 0},
      {"Range: bytes=100-", 50, RangeKind::kBad, 0, 0},
      {"Range: bytes=10-9", 100, RangeKind::kBad, 0, 0},
      {"Range: bytes=60-50", 100, RangeKind::kBad, 0, 0},
      {"Range: bytes=0-1,5-6", 100, RangeKind::kBad, 0, 0},
      {"Range: bytes=15", 100, RangeKind::kBad, 0, 0},
      {"Range: items=1-2", 100, RangeKind::kBad, 0, 0},
      // Numbers beyond 64 bits are unreadable: the whole file.
      {"Range: bytes=99999999999999999999-", 100, RangeKind::kRange, 0, 100},
      {"Range: bytes=0-99999999999999999999", 100, RangeKind::kRange, 0, 100},
      {"Range: bytes=-99999999999999999999", 100, RangeKind::kRange, 0, 100},
      {"Range: bytes=0--99999999999999999999", 100, RangeKind::kRange, 0, 100},
      {"Range: bytes=9223372036854775807-", 100, RangeKind::kBad, 0, 0},
      {"Range: bytes=0--5", 100, RangeKind::kBad, 0, 0},
      {"Range: 0-1", 100, RangeKind::kNone, 0, 0},  // value below 6 characters
      {"Range: bytes=1-" + std::string(192, '0'), 100, RangeKind::kNone, 0, 0},  // 200
      {"Range:b=0-", 100, RangeKind::kNone, 0, 0},  // line below 12 bytes
      {"X-Range: bytes=0-0", 100, RangeKind::kNone, 0, 0},
  };
  // Each header comes after a request line and a Host line, so the search looks past both. A value
  // under 6 characters or of 200, a line under 12 bytes and a name with a prefix all count as no
  // Range; the largest signed 64-bit start still reads, lies past 100 and gives 400.
  for (const Case& c : cases) {
    std::vector<std::string_view> lines = {"GET /1a/fx_2_3 HTTP/1.1", "Host: h"};
    if (!c.header.empty()) lines.push_back(c.header);
    ByteRange range = ParseRange(lines, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header << " of " << c.size;
    if (range.kind == RangeKind::kBad || range.kind == RangeKind::kNone) continue;
    EXPECT_EQ(range.start, c.start) << c.header << " of " << c.size;
    EXPECT_EQ(range.length, c.length) << c.header << " of " << c.size;
  }
  // Only the first Range line counts; memory mode's size works like a file's.
  EXPECT_EQ(ParseRange({"GET", "Range: bytes=0-0", "Range: bytes=1-1,2-2"}, 9).kind,
            RangeKind::kRange);
  // kMemoryModeBytes is passed as the size: bytes=100- gives a length of kMemoryModeBytes - 100.
  ByteRange memory = ParseRange({"GET", "Range: bytes=100-"}, kMemoryModeBytes);
  EXPECT_EQ(memory.length, kMemoryModeBytes - 100);
}

TEST(ConnectionTest, CloseRequests) {
  struct Case {
    std::string header;
    bool close;
  };
  // The name and the value ignore case, blanks after the colon are optional, and a list whose
  // first item is close counts; a value that only starts like it, such as clos, does not.
  const std::vector<Case> cases = {
      {"Connection: close", true},      {"connection:CLOSE", true},
      {"Connection:   Close, x", true}, {"Connection: keep-alive", false},
      {"Connection: clos", false},      {"Connection:close", true},
      {"X-Connection: close", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsClose({"GET / HTTP/1.1", c.header}), c.close) << c.header;
  }
  // Only the first Connection line is read: keep-alive there wins over a close on a later line.
  EXPECT_FALSE(WantsClose({"GET / HTTP/1.1", "Connection: keep-alive", "Connection: close"}));
  EXPECT_FALSE(WantsClose({"GET /connection: close"})) << "the request line is no header";
}

TEST(Timing, DerivedLimits) {
  EXPECT_EQ(HeadTimeoutSeconds(false), 65);
  EXPECT_EQ(HeadTimeoutSeconds(true), 70);
  EXPECT_EQ(SendTimeoutSeconds(1230, 2), 1350);
  EXPECT_FALSE(OverSpeedLimit(10'000'000, 0, 99999)) << "below 100000 is no limit";
  // With 2 and a limit of 100000, 300000 stays within the limit and 300003 crosses it.
  EXPECT_TRUE(OverSpeedLimit(300003, 2, 100000));
  EXPECT_FALSE(OverSpeedLimit(300000, 2, 100000));
}

// A take needs an armed link, the armed address in the same family, the whole text, at most 60
// seconds since arming, and no earlier take.
TEST(MemoryLinkTest, OneUseFromTheArmedAddressWithinAMinute) {
  const platform::IpAddress client = platform::IpAddress::FromIpv4(0xC0A80002);
  const platform::IpAddress other = platform::IpAddress::FromIpv4(0xC0A80003);
  platform::Ipv6Bytes v6{};
  v6[15] = 2;
  const platform::IpAddress client6 = platform::IpAddress::FromIpv6(v6);
  const int64_t now = 1700000000;

  MemoryLink link;
  const std::string text = link.text();
  ASSERT_TRUE(text.ends_with("ffffffff/fx_0_0.m_e_m__P")) << text;
  EXPECT_FALSE(link.TryTake(text, client, now)) << "not armed";

  EXPECT_EQ(link.Arm(client, now), text);
  std::string upper = text;
  // An ASCII upper-case copy of the text; the take at now + 60 succeeds with it, so case is
  // ignored.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_FALSE(link.TryTake(text, other, now));
  EXPECT_FALSE(link.TryTake(text, client6, now));
  // A trailing extra character fails: a prefix match is not enough.
  EXPECT_FALSE(link.TryTake(text + "x", client, now));
  EXPECT_TRUE(link.TryTake(upper, client, now + 60));
  EXPECT_FALSE(link.TryTake(text, client, now + 60)) << "used once";

  link.Arm(client, now);
  EXPECT_FALSE(link.TryTake(text, client, now + 61));
  EXPECT_TRUE(link.DisarmIfStale(now + 60));
  EXPECT_FALSE(link.DisarmIfStale(now + 61));
  EXPECT_FALSE(link.armed());

  link.Reset();
  EXPECT_NE(link.text(), text) << "a new text at each start";
}

}  // namespace
}  // namespace orvel::http
