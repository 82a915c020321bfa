// Tests for threads started one after another on a kept stack: each runs on
// that stack as a thread of its own, the next waits for the last, and the
// owner's end waits for the thread still running.
#include "platform/kept_thread_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "platform/thread.h"

namespace orvel::platform {
namespace {

TEST(KeptThreadStackTest, ThreadsRunOneAfterAnotherOnTheSameStack) {
  KeptThreadStack stack;
  std::set<uintptr_t> frames;
  std::set<uint32_t> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    uintptr_t frame = 0;
    uint32_t self = 0;
    ASSERT_TRUE(stack.Start([&] {
      int local = 0;
      frame = reinterpret_cast<uintptr_t>(&local);
      self = CurrentThreadId();
      done.fetch_add(1);
    }));
    // The next Start waits for this thread; this wait only reads what it wrote.
    while (done.load() != i + 1) SleepMs(1);
    SleepMs(5);
    frames.insert(frame & ~uintptr_t{0xFFFFF});  // the same 1 MiB of stack
    threads.insert(self);
  }
  EXPECT_EQ(done.load(), 5);
  // Five threads of their own, every one's frame on the kept stack.
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(frames.size(), 1u);
}

TEST(KeptThreadStackTest, StartAndTheEndWaitForTheLastThread) {
  std::atomic<int> finished{0};
  {
    KeptThreadStack stack;
    ASSERT_TRUE(stack.Start([&] {
      SleepMs(100);
      finished.fetch_add(1);
    }));
    // Starting the next one waits until the first has ended.
    ASSERT_TRUE(stack.Start([&] {
      EXPECT_EQ(finished.load(), 1);
      SleepMs(100);
      finished.fetch_add(1);
    }));
  }
  // The stack went away only after its last thread had ended.
  EXPECT_EQ(finished.load(), 2);
}

TEST(KeptThreadStackTest, AThreadThatFreesItsSlotAtOnceIsStillJoinedByTheNextStarter) {
  // Two starters take turns as a listener and a session thread do: each
  // waits until the slot is free, takes it and starts the next thread. A
  // thread frees the slot first thing, often before its starter is back
  // from pthread_create, and stays on the stack a moment longer: the next
  // starter must still find it and wait, or two threads share the stack.
  KeptThreadStack stack;
  std::atomic<bool> slot_free{true};
  std::atomic<int> on_stack{0};
  std::atomic<int> overlaps{0};
  constexpr int kStartsEach = 300;
  auto starter = [&] {
    for (int i = 0; i < kStartsEach; ++i) {
      bool expected = true;
      while (!slot_free.compare_exchange_weak(expected, false)) {
        expected = true;
        std::this_thread::yield();
      }
      ASSERT_TRUE(stack.Start([&] {
        if (on_stack.fetch_add(1) != 0) overlaps.fetch_add(1);
        slot_free.store(true);
        SleepMs(1);
        on_stack.fetch_sub(1);
      }));
    }
  };
  std::thread first(starter);
  std::thread second(starter);
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(KeptThreadStackTest, TooSmallAStackStartsNothing) {
  KeptThreadStack stack(4096);
  bool ran = false;
  EXPECT_FALSE(stack.Start([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvel::platform
