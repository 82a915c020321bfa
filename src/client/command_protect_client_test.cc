// The client's protection lines: nothing before CINT or for commands that
// need no proof, ADIR's proof without its argument, and a refused CINT
// reply leaving the client not ready.
#include "client/command_protect_client.h"

#include <gtest/gtest.h>

#include "auth/command_proof.h"

namespace orvel {
namespace {

TEST(CommandProtectClientTest, LinesOnlyWhenReadyAndProtected) {
  CommandProtectClient client("key");
  EXPECT_EQ(client.CintLine(0x99), "CINT 99\r\n");
  EXPECT_TRUE(client.NexpLineFor("RETR a", 1).empty());  // not ready
  EXPECT_FALSE(client.TakeCintReply("550 Failed to init command protect system (1)\r\n"));
  EXPECT_FALSE(client.ready());
  ASSERT_TRUE(client.TakeCintReply("200 10 20\r\n"));
  EXPECT_TRUE(client.ready());
  EXPECT_FALSE(client.TakeCintReply("200 10 20\r\n"));  // once per session
  for (const char* line : {"LIST", "CWD /pub", "SIZE a", "NOOP"}) {
    EXPECT_TRUE(client.NexpLineFor(line, 1).empty()) << line;
  }
  const std::string secret = ComputeSessionSecret(0x99, "key", 0x10, 0x20);
  // ADIR's proof covers no argument text, whatever the line carries.
  EXPECT_EQ(client.NexpLineFor("ADIR something", 3),
            FormatNexpLine(3, 3, ComputeCommandProof("", secret, 3, 3, 0x10)));
  EXPECT_FALSE(client.TakeNexpReply("503 0\r\n"));
  ASSERT_TRUE(client.TakeNexpReply("200 9\r\n"));
  EXPECT_EQ(client.NexpLineFor("DELE x", 4),
            FormatNexpLine(3, 4, ComputeCommandProof("x", secret, 3, 4, 0x10 + 9)));
}

}  // namespace
}  // namespace orvel
