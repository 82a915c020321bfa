// Tests of the per-thread message queues: posts across threads, order,
// time-outs, the queue limit and the queue's end with its thread.
#include "core/thread_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace orvel {
namespace {

TEST(ThreadMessageTest, PostsReachAnotherThreadInOrder) {
  std::atomic<uint32_t> tid{0};
  std::vector<uint32_t> got;
  std::thread receiver([&] {
    EnsureThreadMessageQueue();
    // The id is stored only after the queue exists, so once the spin below sees it nonzero the
    // three posts cannot fail for want of a queue.
    tid = platform::CurrentThreadId();
    uint32_t msg = 0;
    while (GetThreadMessage(&msg)) {
      got.push_back(msg);
      // Zero is the stop marker; it is pushed before the break, so the expected vector ends with
      // it.
      if (msg == 0) break;
    }
    RemoveThreadMessageQueue();
  });
  while (tid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessage(tid, kMsgNewWork));
  EXPECT_TRUE(PostThreadMessage(tid, kMsgWake));
  EXPECT_TRUE(PostThreadMessage(tid, 0));
  // got is read only after join, so it needs no lock.
  receiver.join();
  EXPECT_EQ(got, (std::vector<uint32_t>{kMsgNewWork, kMsgWake, 0}));
  EXPECT_FALSE(PostThreadMessage(tid, kMsgWake));  // the queue went with RemoveThreadMessageQueue
}

TEST(ThreadMessageTest, NoQueueNoMessages) {
  std::thread([] {
    uint32_t msg = 0;
    // This thread never made a queue, so the registry lookup finds nothing and both post and get
    // fail at once instead of GetThreadMessage blocking forever.
    EXPECT_FALSE(PostThreadMessage(platform::CurrentThreadId(), kMsgWake));
    EXPECT_FALSE(GetThreadMessage(&msg));
    EXPECT_FALSE(GetThreadMessageTimeout(&msg, 10));
  }).join();
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, kMsgWake));
}

TEST(ThreadMessageTest, TimeoutAndPeek) {
  std::thread([] {
    EnsureThreadMessageQueue();
    EnsureThreadMessageQueue();  // a second call keeps the same queue
    uint32_t msg = 7;
    // With 0 ms, wait_for tests the empty queue once and gives up, leaving msg untouched.
    EXPECT_FALSE(GetThreadMessageTimeout(&msg, 0));
    EXPECT_FALSE(GetThreadMessageTimeout(&msg, 20));
    EXPECT_EQ(msg, 7u);
    ASSERT_TRUE(PostThreadMessage(platform::CurrentThreadId(), kMsgWake));
    EXPECT_TRUE(GetThreadMessageTimeout(&msg, 0));
    EXPECT_EQ(msg, kMsgWake);
    RemoveThreadMessageQueue();
  }).join();
}

TEST(ThreadMessageTest, AFullQueueRefusesPosts) {
  std::thread([] {
    EnsureThreadMessageQueue();
    const uint32_t self = platform::CurrentThreadId();
    for (size_t i = 0; i < kThreadMessageQueueLimit; ++i) {
      ASSERT_TRUE(PostThreadMessage(self, kMsgWake));
    }
    // Post number 10001 fails because the size check is >= the limit; taking one message below
    // frees a slot for the next post.
    EXPECT_FALSE(PostThreadMessage(self, kMsgWake));
    uint32_t msg = 0;
    EXPECT_TRUE(GetThreadMessageTimeout(&msg, 0));
    EXPECT_TRUE(PostThreadMessage(self, kMsgNewWork));
    RemoveThreadMessageQueue();
  }).join();
}

TEST(ThreadMessageTest, QueueEndsWithItsThread) {
  uint32_t tid = 0;
  std::thread([&] {
    EnsureThreadMessageQueue();
    tid = platform::CurrentThreadId();
  }).join();  // the thread ends without removing its queue
  EXPECT_NE(tid, 0u);
  // join ran the thread's exit, where the armed thread_local cleaner removed the queue from the
  // registry.
  EXPECT_FALSE(PostThreadMessage(tid, kMsgWake));
}

}  // namespace
}  // namespace orvel
