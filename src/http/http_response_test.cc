// Tests of the response heads, byte for byte, and of the choice between
// them: 200 or 206, keep-alive up to the 50th request, close on request,
// 416 and 400.
#include "http/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::http {
namespace {

// The heads are compared whole, byte for byte, with keep-alive on and off for both 200 and 206.
TEST(ResponseHeads, ExactTexts) {
  EXPECT_EQ(FullResponseHead("video/mp4", 1234, false, 0xabc),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1234\r\n"
            "Connection: close\r\nOrvel-Shakecode: abc\r\n\r\n");
  // A size above 32 bits is written in full, and an empty type falls back to
  // application/octet-stream.
  EXPECT_EQ(FullResponseHead("", 1099511627776, true, 0),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 1099511627776\r\nConnection: keep-alive\r\n"
            "Keep-Alive: timeout=65,max=50\r\nOrvel-Shakecode: 0\r\n\r\n");
  // An all-ones shake code prints as sixteen f's, and 50 bytes from 50 end at byte 99.
  EXPECT_EQ(RangeResponseHead("text/plain", 50, 50, 100, false, 0xffffffffffffffff),
            "HTTP/1.1 206 OK\r\nContent-Type: text/plain\r\nContent-Length: 50\r\n"
            "Content-Range: bytes 50-99/100\r\nConnection: close\r\n"
            "Orvel-Shakecode: ffffffffffffffff\r\n\r\n");
  // A one-byte range at 0 reads 0-0.
  EXPECT_EQ(RangeResponseHead("", 0, 1, 7, true, 0x10),
            "HTTP/1.1 206 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1\r\n"
            "Content-Range: bytes 0-0/7\r\nConnection: keep-alive\r\n"
            "Keep-Alive: timeout=65,max=50\r\nOrvel-Shakecode: 10\r\n\r\n");
  // The 416 carries no shake code and always closes.
  EXPECT_EQ(NotSatisfiableHead(50),
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 0\r\nContent-Range: bytes */50\r\nConnection: close\r\n\r\n");
}

// Every case runs with type t/x, a 300-byte file and shake code 9, so each expected head is built
// with those values.
TEST(ResponsePlanTest, ChoosesTheHead) {
  struct Case {
    const char* name;
    ByteRange range;
    bool setting;
    int request_number;
    bool wanted;
    std::string head;
    int64_t first;
    int64_t length;
    bool keep_alive;
    bool close_after_head;
  };
  // Request numbers count from 0: 49 is the 50th request, still kept alive, and 50 the 51st, which
  // closes. A client asking to close still gets its whole body (close_after_head stays false);
  // only 400 and 416 end after the head, and a 416 leaves first at 0 though the range starts at
  // 300.
  const std::vector<Case> cases = {
      {"whole file, keep-alive off",
       {},
       false,
       0,
       true,
       FullResponseHead("t/x", 300, false, 9),
       0,
       300,
       false,
       false},
      {"whole file, first request",
       {},
       true,
       0,
       true,
       FullResponseHead("t/x", 300, true, 9),
       0,
       300,
       true,
       false},
      {"50th request",
       {},
       true,
       49,
       true,
       FullResponseHead("t/x", 300, true, 9),
       0,
       300,
       true,
       false},
      {"51st request",
       {},
       true,
       50,
       true,
       FullResponseHead("t/x", 300, false, 9),
       0,
       300,
       false,
       false},
      {"client asks to close",
       {},
       true,
       3,
       false,
       FullResponseHead("t/x", 300, false, 9),
       0,
       300,
       false,
       false},
      {"range",
       {RangeKind::kRange, 10, 5},
       true,
       1,
       true,
       RangeResponseHead("t/x", 10, 5, 300, true, 9),
       10,
       5,
       true,
       false},
      {"unsatisfiable",
       {RangeKind::kUnsatisfiable, 300, 0},
       true,
       0,
       true,
       NotSatisfiableHead(300),
       0,
       0,
       false,
       true},
      {"bad range",
       {RangeKind::kBad, 0, 0},
       true,
       0,
       true,
       std::string(kBadRequestHead),
       0,
       0,
       false,
       true},
  };
  for (const Case& c : cases) {
    // The one-result form is used; it fills a fresh plan through the pointer form.
    ResponsePlan plan = PlanResponse(c.range, "t/x", 300, c.setting, c.request_number, c.wanted, 9);
    EXPECT_EQ(plan.head, c.head) << c.name;
    EXPECT_EQ(plan.first, c.first) << c.name;
    EXPECT_EQ(plan.length, c.length) << c.name;
    EXPECT_EQ(plan.keep_alive, c.keep_alive) << c.name;
    EXPECT_EQ(plan.close_after_head, c.close_after_head) << c.name;
  }
}

}  // namespace
}  // namespace orvel::http

namespace orvel::http {
namespace {

TEST(ResponseHeads, StatusCodeOfHead) {
  EXPECT_EQ(StatusCodeOfHead("HTTP/1.1 206 Partial Content\r\n"), 206);
  EXPECT_EQ(StatusCodeOfHead("HTTP/1.1 200 OK\r\n"), 200);
  // A head cut before the third digit, a non-digit in the code and an empty head all give 0.
  EXPECT_EQ(StatusCodeOfHead("HTTP/1.1 20"), 0);
  EXPECT_EQ(StatusCodeOfHead("HTTP/1.1 2x0 OK"), 0);
  EXPECT_EQ(StatusCodeOfHead(""), 0);
}

}  // namespace
}  // namespace orvel::http
