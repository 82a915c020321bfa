// Tests of StartServiceThread: the handshake with the new thread, its
// message queue, the running flag as the last act, and refusals.
#include "core/thread_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/test_wait.h"
#include "core/thread_message.h"
#include "platform/thread.h"

namespace orvel {
namespace {

void WaitUntilStopped(const ThreadControl& tcb) {
  ASSERT_TRUE(testing::WaitUntil([&] { return !tcb.IsRunning(); })) << "the thread never ended";
}

TEST(ThreadControlTest, StartReturnsAfterTheThreadReportedIn) {
  ThreadControl tcb;
  std::atomic<uint32_t> seen_id{0};
  std::atomic<uint32_t> got{0};
  ASSERT_TRUE(StartServiceThread(&tcb, [&] {
    seen_id = platform::CurrentThreadId();
    uint32_t msg = 0;
    // The owner's first message must find the queue already there.
    while (!tcb.StopRequested()) {
      if (GetThreadMessageTimeout(&msg, 1000)) got = msg;
    }
  }));
  EXPECT_EQ(tcb.started.load(), 1);
  EXPECT_EQ(tcb.running.load(), 1);
  const uint32_t tid = tcb.thread_id.load();
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, platform::CurrentThreadId());

  ASSERT_TRUE(PostThreadMessage(tid, kMsgNewWork));
  ASSERT_TRUE(testing::WaitUntil([&] { return got.load() == kMsgNewWork; }));
  EXPECT_EQ(seen_id.load(), tid);

  // A block serves one thread at a time.
  EXPECT_FALSE(StartServiceThread(&tcb, [] {}));

  tcb.stop_request = 1;
  ASSERT_TRUE(PostThreadMessage(tid, kMsgWake));
  WaitUntilStopped(tcb);
  EXPECT_FALSE(PostThreadMessage(tid, kMsgWake));  // the queue went before running
}

TEST(ThreadControlTest, BodyCapturesAreGoneWhenRunningClears) {
  ThreadControl tcb;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  ASSERT_TRUE(StartServiceThread(&tcb, [held = std::move(token)] { EXPECT_EQ(*held, 1); }));
  WaitUntilStopped(tcb);
  EXPECT_EQ(tcb.started.load(), 1);
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadControlTest, RestartOnTheSameBlockWaitsForTheNewThread) {
  ThreadControl tcb;
  ASSERT_TRUE(StartServiceThread(&tcb, [] {}));
  WaitUntilStopped(tcb);
  const uint32_t first = tcb.thread_id.load();

  std::atomic<bool> release{false};
  ASSERT_TRUE(StartServiceThread(&tcb, [&] {
    while (!release.load()) platform::SleepMs(1);
  }));
  // The old started flag must not have let the start return early.
  EXPECT_EQ(tcb.running.load(), 1);
  EXPECT_NE(tcb.thread_id.load(), first);
  release = true;
  WaitUntilStopped(tcb);
}

TEST(ThreadControlTest, RefusesMissingArguments) {
  ThreadControl tcb;
  EXPECT_FALSE(StartServiceThread(nullptr, [] {}));
  EXPECT_FALSE(StartServiceThread(&tcb, nullptr));
  EXPECT_EQ(tcb.started.load(), 0);
}

}  // namespace
}  // namespace orvel
