#include "core/log_escape.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(LogEscapeTest, ControlBytesBackslashAndLineEnds) {
  struct Case {
    std::string in;
    bool keep_crlf;
    std::string out;
  } cases[] = {
      {"GET /a HTTP/1.1", false, "GET /a HTTP/1.1"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"a\r\nb", false, "a\\x0D\\x0Ab"},
      {"a\r\nb", true, "a\r\nb"},
      {"a\nb\rc", true, "a\\x0Ab\\x0Dc"},
      {"\x1b[31m\x7f", false, "\\x1B[31m\\x7F"},
      // A client cannot forge an escape that reads back as a control byte.
      {"\\x0A", false, "\\x5Cx0A"},
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},
      {"\r\n\r", true, "\r\n\\x0D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForLog(c.in, c.keep_crlf), c.out) << c.out;
  }
}

}  // namespace
}  // namespace orvel
