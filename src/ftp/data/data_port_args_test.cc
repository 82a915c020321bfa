// The argument rules of PORT, EPRT and EPSV, and the data port start values.
#include "ftp/data/data_port_args.h"

#include <gtest/gtest.h>

namespace orvel::ftp {
namespace {

// Each row is a PORT argument and its expected result. The port is compared only on kOk, so what
// the parser leaves in `port` on a failure is never checked. For example, " 19, 137" must give 19
// x 256 + 137 = 5001.
TEST(PortArgumentTest, Table) {
  struct Case {
    const char* argument;
    PortArgument result;
    uint16_t port;
  };
  // The bounds rows: 4,0 is 1024, the lowest port accepted, and 255,254 is 65534, the highest.
  // 3,255 (1023), 0,21 (21) and 255,255 (65535) are out of range, while a byte above 255 or a
  // negative one is a bad parameter instead.
  const Case cases[] = {
      {"10,0,0,5,4,0", PortArgument::kOk, 1024},
      {"127,0,0,1,255,254", PortArgument::kOk, 65534},
      {"10,0,0,5,3,255", PortArgument::kOutOfRange, 0},
      {"10,0,0,5,0,21", PortArgument::kOutOfRange, 0},
      {"10,0,0,5,255,255", PortArgument::kOutOfRange, 0},
      {"10,0,0,5,256,0", PortArgument::kBadParameter, 0},
      {"10,0,0,5,4,256", PortArgument::kBadParameter, 0},
      {"10,0,0,5,-1,0", PortArgument::kBadParameter, 0},
      // The address numbers are never looked at: the connection goes to the
      // control connection's peer.
      {"256,999,0,1,4,0", PortArgument::kOk, 1024},
      {" 10, 0, 0, 5, 19, 137", PortArgument::kOk, 19 * 256 + 137},
      {"10,0,0,5,4,0 trailing", PortArgument::kOk, 1024},
      {"10,0,0,5,4", PortArgument::kBadParameter, 0},
      {"10,0,0,5,4,", PortArgument::kBadParameter, 0},
      {"10,0,0,5 ,4,0", PortArgument::kBadParameter, 0},
      {"a,b,c,d,e,f", PortArgument::kBadParameter, 0},
      {"99999999999999999999,0,0,0,4,0", PortArgument::kOk, 1024},
      {"", PortArgument::kBadParameter, 0},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(ParsePortArgument(c.argument, &port), c.result) << c.argument;
    if (c.result == PortArgument::kOk) {
      EXPECT_EQ(port, c.port) << c.argument;
    }
  }
}

TEST(EprtArgumentTest, Table) {
  struct Case {
    const char* argument;
    bool ok;
    uint16_t port;
  };
  // Only the family digits 1, 2 and 3 pass; 0, 4, 12 and x fail. An argument that does not open
  // with a bar, or lacks the closing field, fails too.
  const Case cases[] = {
      {"|1|127.0.0.1|1024|", true, 1024},
      {"|2|::1|40000|", true, 40000},  // the address field is ignored
      {"|3|x|65534|", true, 65534},
      {"|2|::1|1023|", false, 0},
      {"|1|127.0.0.1|65535|", false, 0},
      {"|4|127.0.0.1|5000|", false, 0},
      {"|0|127.0.0.1|5000|", false, 0},
      {"|12|127.0.0.1|5000|", false, 0},
      {"|x|127.0.0.1|5000|", false, 0},
      {"|1|127.0.0.1|", false, 0},
      {"|1|127.0.0.1|x|", false, 0},
      {"1|127.0.0.1|5000|", false, 0},
      {"|1|", false, 0},
      {"|1", false, 0},
      {"no bars", false, 0},
      {"|1|127.0.0.1|99999999999999999999|", false, 0},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(ParseEprtArgument(c.argument, &port), c.ok) << c.argument;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.argument;
    }
  }
}

// Each argument is tried under both session families, 4 and 6. " 1" and "1 foo" show that leading
// blanks and text after the number are allowed, while "12" shows the family number must stand
// alone.
TEST(EpsvArgumentTest, FamilyNumberOrAll) {
  struct Case {
    const char* argument;
    bool ipv4;
    bool ipv6;
  };
  const Case cases[] = {
      {"", true, true},     {"ALL", true, true},  {"all", true, true},    {"1", true, false},
      {"2", false, true},   {" 1", true, false},  {"3", false, false},    {"x", false, false},
      {"-1", false, false}, {"12", false, false}, {"1 foo", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpsvArgumentAccepted(c.argument, 4), c.ipv4) << c.argument;
    EXPECT_EQ(EpsvArgumentAccepted(c.argument, 6), c.ipv6) << c.argument;
  }
}

TEST(DataPortStartTest, PassiveAndActiveRanges) {
  EXPECT_EQ(PassiveStartPort(0, 3, 12345), 0);
  EXPECT_EQ(PassiveStartPort(1024, 3, 12345), 0);
  // 30000 + 5 x 2 + (1234 mod 200 = 34) = 30044.
  EXPECT_EQ(PassiveStartPort(30000, 2, 1234), 30000 + 10 + 34);
  // 65000 + 315 + 199 = 65514 is above the cap, so 65400 comes back.
  EXPECT_EQ(PassiveStartPort(65000, 63, 199), 65400);  // capped
  // The 16-bit sum wraps below 1025: the system chooses.
  EXPECT_EQ(PassiveStartPort(65535, 63, 199), 0);
  EXPECT_EQ(ActiveStartPort(1024, 0, 0), 0);
  // 20000 + 5 x 1 + (405 mod 200 = 5) = 20010.
  EXPECT_EQ(ActiveStartPort(20000, 1, 405), 20000 + 5 + 5);
  // The passive start gives 0 for these inputs: 65535 + 315 + 199 = 66049 wraps to 513 in 16 bits.
  // The active start is expected to give 65400 here instead.
  EXPECT_EQ(ActiveStartPort(65535, 63, 199), 65400);
}

}  // namespace
}  // namespace orvel::ftp
