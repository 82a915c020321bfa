// Tests of the log escaping of client text: the table of escapes, line ends
// of the server's own lines, and that every byte string comes back whole
// from its escaped form (so no client text can pass for an escape or a line
// end).
#include "core/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

using namespace std::string_literals;

// Reverses AppendLogEscaped; false on a sequence it never writes.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'r':
        out->push_back('\r');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case 'x': {
        if (i + 2 >= s.size()) return false;
        std::string hex(s.substr(i + 1, 2));
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        out->push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

TEST(LogEscapeTest, EscapesControlBytesAndTheBackslash) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"USER eve", "USER eve"},
      // A forged line behind a bare LF stays on the line that quotes it.
      {"USER eve\n06:00:00 2024-01-01  FTP4 user(0:1):eve Logined [10.0.0.1]",
       "USER eve\\n06:00:00 2024-01-01  FTP4 user(0:1):eve Logined [10.0.0.1]"},
      {"CWD a\rb", "CWD a\\rb"},
      {"\r\n", "\\r\\n"},
      {"a\tb", "a\\tb"},
      {"nul\0here"s, "nul\\x00here"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // Text typed to look like an escape is not one.
      {"C:\\x0a", "C:\\\\x0a"},
      {"\\", "\\\\"},
      // Printable ASCII, UTF-8 and other high bytes stay as they are.
      {" ~!\"#", " ~!\"#"},
      {"\xe6\x96\x87\xe4\xbb\xb6", "\xe6\x96\x87\xe4\xbb\xb6"},
      {"\x80\xff", "\x80\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogEscaped(c.in), c.want) << c.want;
  }
}

TEST(LogEscapeTest, AppendKeepsWhatIsThere) {
  std::string line = "Ftp response [3:15001]: ";
  AppendLogEscaped("NOOP\nx", &line);
  EXPECT_EQ(line, "Ftp response [3:15001]: NOOP\\nx");
}

TEST(LogEscapeTest, LinesKeepTheirLineEndsAndNothingElse) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"200 Command OK(3)\r\n", "200 Command OK(3)\r\n"},
      {"211-Extensions supported\r\n UTF8\r\n211 End\r\n",
       "211-Extensions supported\r\n UTF8\r\n211 End\r\n"},
      {"257 \"/a\nb\" is current path\r\n", "257 \"/a\\nb\" is current path\r\n"},
      {"x\r\r\n", "x\\r\r\n"},
      {"x\n\r\n", "x\\n\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"no end\r", "no end\\r"},
      {"tab\there\r\n", "tab\\there\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogEscapedLines(c.in), c.want) << c.want;
  }
}

TEST(LogEscapeTest, EveryByteComesBackAndNoControlByteRemains) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Backslashes next to what could look like escapes.
  std::string tricky = "\\\\x41\\n\\" + all + "\\";
  for (const std::string& text : {all, tricky}) {
    std::string escaped = LogEscaped(text);
    for (unsigned char c : escaped) {
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << static_cast<int>(c);
    }
    std::string back;
    ASSERT_TRUE(Unescape(escaped, &back));
    EXPECT_EQ(back, text);
  }
}

}  // namespace
}  // namespace orvel
