// Tests of WL_Lock and its guards, and of the WL_Atomic64 counter.
#include "core/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/atomic64.h"

namespace orvel {
namespace {

// Tries the lock from a new thread, which never owns it, so the result shows whether any other
// thread could take it now; a successful try is left at once and the thread is joined before `got`
// is read, so the caller's hold count is unchanged.
bool TryFromOtherThread(WL_Lock& lock) {
  bool got = false;
  std::thread([&] {
    got = lock.TryEnter();
    if (got) lock.Leave();
  }).join();
  return got;
}

TEST(LockTest, RecursiveForTheOwnerExclusiveForOthers) {
  WL_Lock lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());  // the owner may enter again
  // After the TryEnter the owner holds the lock twice, so both Leave calls below are needed before
  // another thread can take it.
  EXPECT_FALSE(TryFromOtherThread(lock));
  lock.Leave();
  EXPECT_FALSE(TryFromOtherThread(lock));  // still held once
  lock.Leave();
  EXPECT_TRUE(TryFromOtherThread(lock));
}

TEST(LockTest, GuardsLeaveAtScopeEnd) {
  WL_Lock lock;
  {
    WL_LockGuard hold(lock);
    EXPECT_FALSE(TryFromOtherThread(lock));
    // The try guard succeeds on the owning thread because the lock is recursive; both guards leave
    // at the end of the scope, in reverse order, bringing the count back to zero.
    WL_TryLockGuard again(lock);
    EXPECT_TRUE(again.locked());
  }
  EXPECT_TRUE(TryFromOtherThread(lock));

  lock.Enter();
  bool locked = true;
  std::thread([&] {
    // The try fails while the main thread holds the lock, so this guard's destructor skips Leave.
    WL_TryLockGuard attempt(lock);
    locked = attempt.locked();
  }).join();
  EXPECT_FALSE(locked);
  lock.Leave();
}

TEST(Atomic64Test, AddReturnsThePreviousValueAcrossThreads) {
  WL_Atomic64 counter;
  EXPECT_EQ(counter.Read(), 0);
  EXPECT_EQ(counter.Add(5), 0);
  EXPECT_EQ(counter.Add(-2), 5);
  EXPECT_EQ(counter.Read(), 3);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each add is 2^33, beyond 32 bits, so the total 3 + 40000·2^33 shows both that no
      // concurrent add is lost and that no add is cut to 32 bits.
      for (int i = 0; i < 10000; ++i) counter.Add(int64_t{1} << 33);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.Read(), 3 + 40000 * (int64_t{1} << 33));
}

}  // namespace
}  // namespace orvel
