/*
 * Tests the board's ordering and overwriting, its text limits, its replies when disabled or given
 * small buffers, and concurrent writers on both rings.
 */
#include "services/message_board.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvel::services {
namespace {

// The vector is one byte larger than the size passed, and a return of -1 becomes "(failed)" so it
// can be compared as text.
std::string ListOf(WL_BBSBoard& board, size_t size = 4815) {
  std::vector<char> buffer(size + 1);
  const int n = board.List(buffer.data(), size);
  return n < 0 ? "(failed)" : std::string(buffer.data(), static_cast<size_t>(n));
}

TEST(MessageBoard, RingsListOldestFirstAdministratorsFirst) {
  WL_BBSBoard board;
  board.Start(true);
  EXPECT_EQ(ListOf(board), "200-========\r\n200 .\r\n");
  // Nine writes into an eight-slot ring overwrite "user 1", so the users' lines start at "user 2".
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(board.Add(false, "user " + std::to_string(i)));
  EXPECT_TRUE(board.Add(true, "admin 1"));
  std::string want = "200-admin 1\r\n200-========\r\n";
  for (int i = 2; i <= 9; ++i) want += "200-user " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ListOf(board), want + "200 .\r\n");
  board.Clear();
  EXPECT_EQ(ListOf(board), "200-========\r\n200 .\r\n");
  // After a clear the rings start again at their first entry.
  EXPECT_TRUE(board.Add(true, "again"));
  EXPECT_EQ(ListOf(board), "200-again\r\n200-========\r\n200 .\r\n");
}

TEST(MessageBoard, TextLimits) {
  WL_BBSBoard board;
  board.Start(true);
  struct Case {
    std::string text;
    bool added;
  } cases[] = {
      {std::string(220, 'a'), true},
      {std::string(221, 'b'), false},
      {"", false},
      {"line\r\n200 forged", false},
      {std::string("nul\0byte", 8), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"caf\xc3\xa9 ok", true},
  };
  // Only the 220-byte text and the UTF-8 one are added, so the users' ring lists just those two
  // lines.
  for (const Case& c : cases) EXPECT_EQ(board.Add(false, c.text), c.added) << c.text;
  EXPECT_EQ(ListOf(board),
            "200-========\r\n200-" + std::string(220, 'a') + "\r\n200-caf\xc3\xa9 ok\r\n200 .\r\n");
}

TEST(MessageBoard, DisabledAndSmallBuffers) {
  WL_BBSBoard off;
  off.Start(false);
  EXPECT_FALSE(off.enabled());
  EXPECT_FALSE(off.Add(true, "x"));
  EXPECT_EQ(ListOf(off), "550 BBS is disabled\r\n");
  WL_BBSBoard board;
  board.Start(true);
  // 99 is below the 100-byte minimum, so List returns -1.
  EXPECT_EQ(ListOf(board, 99), "(failed)");
  // A list stops while the room runs short; it never overflows.
  for (int i = 0; i < 8; ++i) board.Add(true, std::string(60, 'x'));
  // Traced at 100 bytes: the first 66-byte line fits (length 66), the second would reach 132 and
  // ends the ring, the separator brings the length to 80 and "200 ." to 87.
  const std::string small = ListOf(board, 100);
  EXPECT_LT(small.size(), 100u);
  EXPECT_EQ(small.rfind("200-", 0), 0u);
}

TEST(MessageBoard, WritersOfBothRingsAtOnce) {
  WL_BBSBoard board;
  board.Start(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even-numbered threads write the administrators' ring and odd ones the users' ring, and each
    // also lists the board every 50 writes.
    threads.emplace_back([&board, t] {
      for (int i = 0; i < 500; ++i) {
        board.Add(t % 2 == 0, "message " + std::to_string(i));
        if (i % 50 == 0) ListOf(board);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const std::string list = ListOf(board);
  size_t lines = 0;
  for (size_t at = 0; (at = list.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // After 1000 writes per ring both rings are full, so the list holds eight lines for each ring
  // plus the separator and the final line.
  EXPECT_EQ(lines, 8u + 1u + 8u + 1u);
}

}  // namespace
}  // namespace orvel::services
