// Tests of the per-session reply queue against a fake connection: replies
// go out at once when there is room, a rest waits and later replies never
// pass it, what waits is offered again from its first unsent byte (as a TLS
// layer demands), the bound, failures, the stall time, and replies from
// several threads at once.
#include "ftp/session/reply_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvel::ftp {
namespace {

// A connection that takes at most `room` bytes per call (the test sets
// it, or `room_of_call` decides it per call). It checks the rule of a TLS
// layer with partial writes: once a call took less than it was offered,
// the next call must begin with everything that was not taken.
class FakeSink : public ReplySink {
 public:
  int64_t Take(std::string_view bytes, bool* wants_read) override {
    ++calls;
    if (fail) return -1;
    EXPECT_EQ(bytes.substr(0, owed_.size()), owed_) << "a rest was not offered again first";
    size_t room_now = room_of_call ? room_of_call(calls) : room;
    size_t n = std::min(room_now, bytes.size());
    received.append(bytes.substr(0, n));
    if (!room_of_call) room -= n;
    owed_.assign(bytes.substr(n));
    *wants_read = n == 0 && wants_read_when_full;
    return static_cast<int64_t>(n);
  }

  size_t room = SIZE_MAX;
  size_t (*room_of_call)(int call) = nullptr;
  bool fail = false;
  bool wants_read_when_full = false;
  std::string received;
  int calls = 0;

 private:
  std::string owed_;
};

using R = ReplyQueue::Result;

TEST(ReplyQueueTest, ReplyGoesOutAtOnceWhenTheConnectionTakesIt) {
  ReplyQueue q;
  FakeSink sink;
  EXPECT_EQ(q.Send("200 Command OK(1)\r\n", 10, sink), R::kSent);
  EXPECT_EQ(sink.received, "200 Command OK(1)\r\n");
  EXPECT_FALSE(q.Pending());
  EXPECT_EQ(q.Flush(10, sink), R::kSent);
  EXPECT_EQ(sink.calls, 1);
}

TEST(ReplyQueueTest, RestWaitsAndLaterRepliesNeverPassIt) {
  ReplyQueue q;
  FakeSink sink;
  sink.room = 3;
  EXPECT_EQ(q.Send("150 start\r\n", 10, sink), R::kQueued);
  EXPECT_TRUE(q.Pending());
  EXPECT_EQ(sink.received, "150");
  // The connection has room again, but the next reply must not go first.
  sink.room = SIZE_MAX;
  EXPECT_EQ(q.Send("226 Transfer done\r\n", 10, sink), R::kAppended);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(q.waiting_bytes(), 8u + 19u);
  sink.room = 5;
  EXPECT_EQ(q.Flush(11, sink), R::kQueued);
  sink.room = SIZE_MAX;
  EXPECT_EQ(q.Flush(12, sink), R::kSent);
  EXPECT_FALSE(q.Pending());
  EXPECT_EQ(sink.received, "150 start\r\n226 Transfer done\r\n");
  // Nothing waits: the next reply goes straight out again.
  EXPECT_EQ(q.Send("200 x\r\n", 12, sink), R::kSent);
}

TEST(ReplyQueueTest, ThousandsOfRepliesThroughAConnectionOfVaryingRoom) {
  ReplyQueue q;
  FakeSink sink;
  // Mostly a full socket, now and then a little room, sometimes a lot.
  sink.room_of_call = [](int call) -> size_t {
    uint32_t h = static_cast<uint32_t>(call) * 2654435761u;
    switch (h >> 29) {
      case 0:
      case 1:
      case 2:
        return 0;
      case 3:
        return 4096;
      default:
        return (h >> 8) % 40;
    }
  };
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    std::string reply = "200 Command OK(" + std::to_string(i) + ")\r\n";
    want += reply;
    R r = q.Send(reply, 1, sink);
    ASSERT_NE(r, R::kOverflow) << i;
    ASSERT_NE(r, R::kFailed) << i;
    if (i % 3 == 0) q.Flush(1, sink);
  }
  for (int i = 0; i < 100000 && q.Pending(); ++i) q.Flush(2, sink);
  EXPECT_FALSE(q.Pending());
  EXPECT_EQ(sink.received, want);
}

TEST(ReplyQueueTest, BoundEndsTheSessionAndDropsWhatWaits) {
  struct Case {
    size_t first_rest;  // bytes of the first reply left waiting
    size_t second;      // size of the reply that follows
    R want;
  } cases[] = {
      {ReplyQueue::kMaxBytes - 10, 10, R::kAppended},
      {ReplyQueue::kMaxBytes - 10, 11, R::kOverflow},
      {10, ReplyQueue::kMaxBytes - 10, R::kAppended},
      {10, ReplyQueue::kMaxBytes, R::kOverflow},
  };
  for (const Case& c : cases) {
    ReplyQueue q;
    FakeSink sink;
    sink.room = 2;
    ASSERT_EQ(q.Send(std::string(c.first_rest + 2, 'a'), 1, sink), R::kQueued);
    EXPECT_EQ(q.Send(std::string(c.second, 'b'), 1, sink), c.want)
        << c.first_rest << " " << c.second;
    EXPECT_EQ(q.Pending(), c.want == R::kAppended);
  }
  // One reply whose rest alone is beyond the bound.
  ReplyQueue q;
  FakeSink sink;
  sink.room = 0;
  EXPECT_EQ(q.Send(std::string(ReplyQueue::kMaxBytes + 1, 'c'), 1, sink), R::kOverflow);
  EXPECT_FALSE(q.Pending());
}

TEST(ReplyQueueTest, BrokenConnectionFails) {
  ReplyQueue q;
  FakeSink sink;
  sink.fail = true;
  EXPECT_EQ(q.Send("200 x\r\n", 1, sink), R::kFailed);
  EXPECT_FALSE(q.Pending());
  FakeSink later;
  later.room = 1;
  ASSERT_EQ(q.Send("200 y\r\n", 1, later), R::kQueued);
  later.fail = true;
  EXPECT_EQ(q.Flush(2, later), R::kFailed);
}

TEST(ReplyQueueTest, StallCountsFromTheLastByteThatWentOut) {
  ReplyQueue q;
  FakeSink sink;
  sink.room = 0;
  EXPECT_FALSE(q.Stalled(1000, 65));
  ASSERT_EQ(q.Send("200 Command OK(1)\r\n", 100, sink), R::kQueued);
  EXPECT_FALSE(q.Stalled(165, 65));
  EXPECT_TRUE(q.Stalled(166, 65));
  // Attempts that move nothing do not count; a byte that goes out does.
  q.Flush(150, sink);
  EXPECT_TRUE(q.Stalled(166, 65));
  sink.room = 1;
  EXPECT_EQ(q.Flush(160, sink), R::kQueued);
  EXPECT_FALSE(q.Stalled(225, 65));
  EXPECT_TRUE(q.Stalled(226, 65));
  sink.room = SIZE_MAX;
  EXPECT_EQ(q.Flush(300, sink), R::kSent);
  EXPECT_FALSE(q.Stalled(10000, 65));
}

TEST(ReplyQueueTest, WaitForReadIsReportedUntilBytesMoveAgain) {
  ReplyQueue q;
  FakeSink sink;
  sink.room = 0;
  sink.wants_read_when_full = true;
  ASSERT_EQ(q.Send("200 x\r\n", 1, sink), R::kQueued);
  EXPECT_TRUE(q.WaitsForRead());
  sink.room = 2;
  EXPECT_EQ(q.Flush(2, sink), R::kQueued);
  EXPECT_FALSE(q.WaitsForRead());
}

TEST(ReplyQueueTest, ClearDropsWhatWaits) {
  ReplyQueue q;
  FakeSink sink;
  sink.room = 1;
  ASSERT_EQ(q.Send("200 old session\r\n", 1, sink), R::kQueued);
  q.Clear();
  EXPECT_FALSE(q.Pending());
  EXPECT_EQ(q.waiting_bytes(), 0u);
  // The slot's next session starts on a connection of its own.
  FakeSink next;
  EXPECT_EQ(q.Send("200 new\r\n", 1, next), R::kSent);
  EXPECT_EQ(next.received, "200 new\r\n");
}

TEST(ReplyQueueTest, RepliesOfTwoThreadsNeverInterleave) {
  ReplyQueue q;
  FakeSink sink;
  sink.room_of_call = [](int call) -> size_t { return call % 4 == 0 ? 7 : 0; };
  constexpr int kReplies = 1500;
  auto send_all = [&q, &sink](char tag) {
    for (int i = 0; i < kReplies; ++i) {
      std::string reply = std::string(1, tag) + std::to_string(i) + "\r\n";
      R r = q.Send(reply, 1, sink);
      ASSERT_TRUE(r == R::kSent || r == R::kQueued || r == R::kAppended);
      q.Flush(1, sink);
    }
  };
  std::thread daemon([&] { send_all('d'); });
  std::thread worker([&] { send_all('w'); });
  daemon.join();
  worker.join();
  for (int i = 0; i < 100000 && q.Pending(); ++i) q.Flush(2, sink);
  ASSERT_FALSE(q.Pending());
  // Every reply whole, each thread's in its own order.
  int next_d = 0, next_w = 0;
  size_t pos = 0;
  while (pos < sink.received.size()) {
    size_t end = sink.received.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = sink.received.substr(pos, end - pos);
    ASSERT_GE(line.size(), 2u);
    int n = std::stoi(line.substr(1));
    if (line[0] == 'd') {
      ASSERT_EQ(n, next_d++);
    } else {
      ASSERT_EQ(line[0], 'w');
      ASSERT_EQ(n, next_w++);
    }
    pos = end + 2;
  }
  EXPECT_EQ(next_d, kReplies);
  EXPECT_EQ(next_w, kReplies);
}

}  // namespace
}  // namespace orvel::ftp
