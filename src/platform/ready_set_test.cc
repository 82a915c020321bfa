// Tests for the ready set: every arrival of input reported once, to one of
// several waiters, input already there when a socket is added, the peer's
// close reported like input, a descriptor number reused by a new socket
// after the old one closed, several reports taken at once, and the nudge.
#include "platform/ready_set.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvel::platform {
namespace {

constexpr int kWaitMs = 5000;  // only reached when something is broken

// Both ends of a connected stream pair, closed at the end.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Write() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
};

TEST(ReadySetTest, EveryArrivalIsReportedOnceWithItsKey) {
  ReadySet set;
  ASSERT_TRUE(set.valid());
  Pair a, b;
  ASSERT_TRUE(set.Add(a.fds[0], 7));
  ASSERT_TRUE(set.Add(b.fds[0], 9));
  uint64_t key = 0;
  EXPECT_FALSE(set.Wait(0, &key));  // nothing ready yet

  b.Write();
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 9u);
  // Reported once: still unread, it stays quiet until more comes.
  EXPECT_FALSE(set.Wait(50, &key));
  b.Write();
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 9u);

  // Added again, a socket takes its new key.
  ASSERT_TRUE(set.Add(a.fds[0], 8));
  a.Write();
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 8u);

  // The peer's close is reported like input (the read then tells).
  ::close(b.fds[1]);
  b.fds[1] = -1;
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 9u);
}

TEST(ReadySetTest, InputThatCameBeforeTheAddIsReported) {
  ReadySet set;
  Pair p;
  p.Write();
  ASSERT_TRUE(set.Add(p.fds[0], 3));
  uint64_t key = 0;
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 3u);
}

TEST(ReadySetTest, AReusedDescriptorNumberIsAddedAfresh) {
  ReadySet set;
  int number = -1;
  {
    Pair old;
    ASSERT_TRUE(set.Add(old.fds[0], 1));
    number = old.fds[0];
  }  // closed: it leaves the set by itself
  // The system hands out the lowest free numbers: the old one again.
  Pair next;
  ASSERT_EQ(next.fds[0], number);
  ASSERT_TRUE(set.Add(next.fds[0], 2));
  next.Write();
  uint64_t key = 0;
  ASSERT_TRUE(set.Wait(kWaitMs, &key));
  EXPECT_EQ(key, 2u);
}

TEST(ReadySetTest, OneReadySocketWakesOneOfManyWaiters) {
  ReadySet set;
  Pair pairs[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(set.Add(pairs[i].fds[0], static_cast<uint64_t>(i)));
  std::atomic<int> got[4] = {0, 0, 0, 0};
  std::atomic<int> reports{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 6; ++t) {
    waiters.emplace_back([&] {
      uint64_t key = 0;
      if (set.Wait(1000, &key) && key < 4) {
        got[key]++;
        reports++;
      }
    });
  }
  for (Pair& p : pairs) p.Write();
  for (std::thread& t : waiters) t.join();
  // Every socket reported to exactly one waiter; the other two time out.
  EXPECT_EQ(reports.load(), 4);
  for (auto& g : got) EXPECT_EQ(g.load(), 1);
}

TEST(ReadySetTest, SeveralReportsAreTakenAtOnceAndNotGivenAgain) {
  ReadySet set;
  Pair pairs[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(set.Add(pairs[i].fds[0], static_cast<uint64_t>(i)));
  for (Pair& p : pairs) p.Write();
  uint64_t keys[8] = {};
  // Up to the number asked for; the rest stay for the next wait.
  ASSERT_EQ(set.Wait(kWaitMs, keys, 2), 2);
  ASSERT_EQ(set.Wait(kWaitMs, keys + 2, 8), 1);
  std::sort(keys, keys + 3);
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ(keys[1], 1u);
  EXPECT_EQ(keys[2], 2u);
  EXPECT_EQ(set.Wait(50, keys, 8), -1);  // nothing left: the time-out
}

// A nudge gets a waiter up with no report, once per nudge, and is kept for
// the next waiter when nobody waits; it never shows as a socket's key.
TEST(ReadySetTest, ANudgeWakesOneWaiterWithoutAReport) {
  ReadySet set;
  Pair p;
  ASSERT_TRUE(set.Add(p.fds[0], 5));
  uint64_t keys[4] = {};
  set.Nudge();
  EXPECT_EQ(set.Wait(kWaitMs, keys, 4), 0);
  EXPECT_EQ(set.Wait(50, keys, 4), -1);  // one nudge, one wake

  std::atomic<int> woken{0};
  std::thread waiter([&] {
    uint64_t got[4];
    if (set.Wait(kWaitMs, got, 4) == 0) woken++;  // -1: it slept it out
  });
  set.Nudge();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);

  // With a report pending too, the report still comes, with its key.
  set.Nudge();
  p.Write();
  int reported = 0;
  for (int i = 0; i < 2 && reported == 0; ++i) {
    const int n = set.Wait(kWaitMs, keys, 4);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(keys[k], 5u);
      ++reported;
    }
  }
  EXPECT_EQ(reported, 1);
}

}  // namespace
}  // namespace orvel::platform
