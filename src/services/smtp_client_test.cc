// The reply reader's framing: only the last line of a reply ("ddd text")
// ends it, continuation and malformed lines are skipped, a partial line
// waits for its end, and a line too long for the buffer is dropped.
#include "services/smtp_client.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::services {
namespace {

TEST(SmtpReply, TakesTheLastLineOfEachReply) {
  std::string input = "250-mail.example\r\n250-AUTH LOGIN\r\n250 OK\r\n334 VXNlcg==\r\n354 go";
  std::string line;
  int code = 0;
  ASSERT_TRUE(TakeSmtpReply(&input, &line, &code));
  EXPECT_EQ(code, 250);
  EXPECT_EQ(line, "250 OK");
  ASSERT_TRUE(TakeSmtpReply(&input, &line, &code));
  EXPECT_EQ(code, 334);
  EXPECT_FALSE(TakeSmtpReply(&input, &line, &code));  // "354 go" has no end yet
  EXPECT_EQ(input, "354 go");
  input += " ahead\r\n";
  ASSERT_TRUE(TakeSmtpReply(&input, &line, &code));
  EXPECT_EQ(line, "354 go ahead");
  EXPECT_EQ(input, "");
}

TEST(SmtpReply, SkipsLinesThatAreNoReplyEnd) {
  const std::string too_long = "250 " + std::string(994, 'x');  // 998 bytes
  for (const std::string& bad : {std::string("25 x"), std::string("2x0 no"), std::string("250"),
                                 std::string("250-more"), std::string("abcd"), too_long}) {
    std::string input = bad + "\r\n221 bye\r\n";
    std::string line;
    int code = 0;
    ASSERT_TRUE(TakeSmtpReply(&input, &line, &code)) << bad;
    EXPECT_EQ(code, 221) << bad;
  }
  std::string input = "220 " + std::string(993, 'y') + "\r\n";  // 997 bytes: still taken
  std::string line;
  int code = 0;
  ASSERT_TRUE(TakeSmtpReply(&input, &line, &code));
  EXPECT_EQ(line.size(), 997u);
}

TEST(SmtpReply, AFullBufferWithoutALineEndIsDropped) {
  std::string input(kSmtpReplyBuffer - 1, 'z');
  std::string line;
  int code = 0;
  EXPECT_FALSE(TakeSmtpReply(&input, &line, &code));
  EXPECT_EQ(input.size(), kSmtpReplyBuffer - 1);  // may still end
  input += 'z';
  EXPECT_FALSE(TakeSmtpReply(&input, &line, &code));
  EXPECT_TRUE(input.empty());
}

}  // namespace
}  // namespace orvel::services
