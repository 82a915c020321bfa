// Tests of the service face: a thread service runs until its stop request,
// the wake ends a wait the body is in, and it can start again once ended.
#include "server/server_service.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/test_wait.h"
#include "core/thread_message.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel {
namespace {

bool EndsWithin(const ServerService& service, int64_t ms) {
  return testing::WaitUntil([&] { return !service.Running(); }, ms);
}

TEST(ThreadService, RunsUntilAskedAndTheWakeEndsItsWait) {
  std::atomic<int> passes{0};
  std::atomic<int> wakes{0};
  // The body waits far longer than the test: only the wake can end it.
  ThreadService service(
      "test",
      [&](const ThreadControl& tcb) {
        while (!tcb.StopRequested()) {
          uint32_t msg = 0;
          GetThreadMessageTimeout(&msg, 600000);
          ++passes;
        }
      },
      [&](const ThreadControl& tcb) {
        ++wakes;
        PostThreadMessage(tcb.thread_id.load(), kMsgWake);
      });
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(service.Running());
  EXPECT_FALSE(service.Start());  // one thread per service at a time
  service.RequestStop();
  ASSERT_TRUE(EndsWithin(service, 30000));
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(passes.load(), 1);
  // Ended: it may start again, and a second stop finds it running again.
  ASSERT_TRUE(service.Start());
  service.RequestStop();
  EXPECT_TRUE(EndsWithin(service, 30000));
}

TEST(IdleService, StartsNothing) {
  IdleService service("later");
  EXPECT_TRUE(service.Start());
  EXPECT_FALSE(service.Running());
  service.RequestStop();
  EXPECT_STREQ(service.name(), "later");
}

}  // namespace
}  // namespace orvel
