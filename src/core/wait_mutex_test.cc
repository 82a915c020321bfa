// Tests of the counting wake-up object: folded releases, time-outs, the
// state before Init and the closing state that frees every waiter.
#include "core/wait_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvel {
namespace {

TEST(WaitMutexTest, ReleasesBeforeAWaitWakeItOnce) {
  for (int maximum : {1, 72}) {
    SCOPED_TRACE(maximum);
    WL_WaitMutex w;
    ASSERT_TRUE(w.Init(maximum));
    w.Release();
    w.Release();
    w.Release();
    EXPECT_TRUE(w.Wait(0));
    EXPECT_FALSE(w.Wait(20));
  }
}

TEST(WaitMutexTest, StartsWithoutCountAndTimesOut) {
  WL_WaitMutex w;
  ASSERT_TRUE(w.Init(1));
  EXPECT_FALSE(w.Wait(0));
  EXPECT_FALSE(w.Wait(10));
}

TEST(WaitMutexTest, MaximumBelowOneBecomes72) {
  WL_WaitMutex w;
  ASSERT_TRUE(w.Init(0));
  EXPECT_EQ(w.maximum(), 72);
  ASSERT_TRUE(w.Init(-3));
  EXPECT_EQ(w.maximum(), 72);
  ASSERT_TRUE(w.Init(1));
  EXPECT_EQ(w.maximum(), 1);
}

TEST(WaitMutexTest, BeforeInitWaitsFailAndReleasesAreIgnored) {
  WL_WaitMutex w;
  w.Release();
  EXPECT_FALSE(w.Wait(10));
  ASSERT_TRUE(w.Init(1));
  EXPECT_FALSE(w.Wait(0));  // the early release left nothing behind
}

TEST(WaitMutexTest, ReleaseFromAnotherThreadWakesTheWaiter) {
  WL_WaitMutex w;
  ASSERT_TRUE(w.Init(1));
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (w.Wait(WL_WaitMutex::kForever)) woken = 1;
  });
  w.Release();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(w.Wait(0));
}

TEST(WaitMutexTest, CloseWakesEveryWaiterAndLaterWaitsReturnAtOnce) {
  WL_WaitMutex w;
  ASSERT_TRUE(w.Init(72));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (w.Wait(WL_WaitMutex::kForever)) ++woken;
    });
  }
  w.Close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_TRUE(w.closing());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.Wait(WL_WaitMutex::kForever));
  w.Release();  // no effect while closing
  EXPECT_TRUE(w.Wait(0));

  // Init makes it an ordinary wake-up object again.
  ASSERT_TRUE(w.Init(1));
  EXPECT_FALSE(w.closing());
  EXPECT_FALSE(w.Wait(0));
}

}  // namespace
}  // namespace orvel
