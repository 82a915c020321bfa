/*
 * Tests of PortMapper against the fake router, each on its own log file. A mapper is turned on by
 * Configure and, where the test needs the thread, its Run is started on a std::thread. The
 * passive-port tests check that MapNow calls the router at once and the thread deletes the mapping
 * after Reset. The listener tests check that AddListener only queues work until the thread runs
 * and that the stop removes everything. The renewal tests swap in a fake clock, so each pass is
 * started by advancing it one kMappingRenewMs and waking the thread.
 */
#include "services/port_mapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/log_level.h"
#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "services/upnp_gateway_fake.h"

namespace orvel::services {
namespace {

// Thread work is checked by polling, since the mapper's thread gives no signal when it is done.
bool WaitFor(const std::function<bool()>& done) { return testing::WaitUntil(done); }

// A mapper on the fake router with its log, and its thread while the test
// wants one.
class PortMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    log_.Open(dir_.path() + "xlog.txt", 0x200000);
  }
  // The thread is joined here, before any member is destroyed, so Run never outlives the mapper,
  // gateway or log it uses.
  void TearDown() override { StopThread(); }

  void StartThread() {
    thread_ = std::thread([this] { mapper_.Run(tcb_); });
  }
  void StopThread() {
    if (!thread_.joinable()) return;
    // Wake is needed after the stop request: without it the thread stays in its wait until the
    // next renewal pass.
    tcb_.stop_request = 1;
    mapper_.Wake();
    thread_.join();
  }
  std::string LogText() {
    // Flushes first so that lines still buffered are read back too.
    log_.Flush();
    std::string text;
    platform::ReadFile(dir_.path() + "xlog.txt", &text);
    return text;
  }
  size_t Count(const std::string& text) {
    const std::string log = LogText();
    size_t n = 0;
    // The search restarts one byte past each hit, so overlapping hits all count: "aa" in "aaa"
    // counts 2.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testing::TempDir dir_;
  WL_Log log_;
  // Declared before mapper_, so the gateway is destroyed after the mapper, as PortMapper's
  // constructor requires.
  FakeUpnpGateway gateway_;
  PortMapper mapper_{&gateway_};
  ThreadControl tcb_;
  std::thread thread_;
};

TEST_F(PortMapperTest, APassivePortIsMappedAtOnceAndRemovedByTheThreadWhenLetGo) {
  mapper_.Configure(&log_, kLogCommands);
  StartThread();
  PortMapping mapping = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  ASSERT_FALSE(mapping.empty());
  EXPECT_EQ(gateway_.CountCalls("add 5000->192.168.77.2:5000 Orvl_Map4_5000 TCP"), 1u);
  EXPECT_TRUE(gateway_.Holds(5000));
  // Moving the handle moves the mapping, it does not end it.
  PortMapping moved = std::move(mapping);
  EXPECT_TRUE(mapping.empty());
  EXPECT_TRUE(gateway_.Holds(5000));
  moved.Reset();
  EXPECT_TRUE(moved.empty());
  // The deletion runs on the mapper's thread after Reset, so the test waits for it.
  ASSERT_TRUE(WaitFor([&] { return !gateway_.Holds(5000); }));
  EXPECT_EQ(Count("[Upnp] Orvl_Map4_5000 mapped: 203.0.113.9:5000 -> 192.168.77.2:5000\r\n"), 1u);
  ASSERT_TRUE(WaitFor([&] { return Count("[Upnp] Orvl_Map4_5000 removed\r\n") == 1; }));
  StopThread();
  EXPECT_EQ(gateway_.CountCalls("delete 5000 TCP"), 1u);
}

// No thread is started: a failed passive mapping is logged on the calling thread and leaves no
// entry for the thread to remove.
TEST_F(PortMapperTest, AFailedMappingLeavesNoHandleAndItsLineNamesTheStepAndResult) {
  gateway_.add_result = 718;
  mapper_.Configure(&log_, kLogCommands);
  PortMapping mapping = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  EXPECT_TRUE(mapping.empty());
  EXPECT_EQ(Count("[Upnp] Orvl_Map4_5000 failed: Failed to add port map , result failed "
                  "(result 718)\r\n"),
            1u);
}

TEST_F(PortMapperTest, PassivePortLinesWaitForTheCommandLevel) {
  mapper_.Configure(&log_, kLogBasic);
  StartThread();
  PortMapping mapping = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  ASSERT_FALSE(mapping.empty());
  mapping.Reset();
  ASSERT_TRUE(WaitFor([&] { return !gateway_.Holds(5000); }));
  // kLogBasic is below the per-command level the passive-port lines need, so neither the mapping
  // nor its removal is logged.
  EXPECT_EQ(Count("[Upnp]"), 0u);
}

TEST_F(PortMapperTest, AMapperThatIsOffMakesNothing) {
  PortMapping mapping = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  EXPECT_TRUE(mapping.empty());
  // Without Configure the mapper stays off: the listener is neither mapped nor queued for the
  // router, and the mapper is not turned on.
  mapper_.AddListener("Orveld_ServicePort4_2121", 2121);
  EXPECT_FALSE(mapper_.enabled());
  EXPECT_TRUE(gateway_.calls().empty());
}

TEST_F(PortMapperTest, ALateRemovalNeverTakesTheSamePortFromANewerSession) {
  mapper_.Configure(&log_, kLogCommands);
  // The first session lets its port go; before the thread removes it, a
  // second session gets the same port number mapped.
  PortMapping first = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  ASSERT_FALSE(first.empty());
  // The first mapping is let go before the thread runs, so its removal is still queued when the
  // second session maps port 5000 again.
  first.Reset();
  PortMapping second = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  ASSERT_FALSE(second.empty());
  StartThread();
  mapper_.Wake();
  // Both "mapped" lines come from MapNow on this thread; the sleep after it gives the thread a
  // moment to handle the entry let go before the test checks that nothing was deleted.
  ASSERT_TRUE(WaitFor([&] { return Count("Orvl_Map4_5000") >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(gateway_.Holds(5000));
  EXPECT_EQ(gateway_.CountCalls("delete 5000 TCP"), 0u);
  // Only when the newer session lets go does the thread delete port 5000, and only once.
  second.Reset();
  ASSERT_TRUE(WaitFor([&] { return !gateway_.Holds(5000); }));
  EXPECT_EQ(gateway_.CountCalls("delete 5000 TCP"), 1u);
}

TEST_F(PortMapperTest, ListenersAreMappedByTheThreadAndEverythingGoesAtTheStop) {
  // Listener lines are logged from level 1, so kLogBasic is enough for their "mapped" and
  // "removed" lines.
  mapper_.Configure(&log_, kLogBasic);
  mapper_.AddListener("Orveld_ServicePort4_2121", 2121);
  mapper_.AddListener("Orveld_HttpPort4_8080", 8080);
  // Queued until the thread runs.
  EXPECT_TRUE(gateway_.table().empty());
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return gateway_.Holds(2121) && gateway_.Holds(8080); }));
  // Their internal client is our address as the router sees it.
  EXPECT_EQ(gateway_.CountCalls("add 2121->192.168.77.2:2121 Orveld_ServicePort4_2121 TCP"), 1u);
  PortMapping held = mapper_.MapNow("Orvl_Map4_5000", 5000, "192.168.77.2");
  ASSERT_FALSE(held.empty());

  // Stopping the thread removes every mapping still in place, the held passive one included, and
  // turns the mapper off.
  StopThread();
  EXPECT_TRUE(gateway_.table().empty());
  EXPECT_FALSE(mapper_.enabled());
  EXPECT_EQ(Count("[Upnp] Orveld_ServicePort4_2121 mapped: 203.0.113.9:2121 -> "
                  "192.168.77.2:2121\r\n"),
            1u);
  EXPECT_EQ(Count("[Upnp] Orveld_ServicePort4_2121 removed\r\n"), 1u);
  EXPECT_EQ(Count("[Upnp] Orveld_HttpPort4_8080 removed\r\n"), 1u);
  // The session lets its port go later: nothing more is asked, and no
  // mapping can be made any more.
  gateway_.ClearCalls();
  // The handle outlives the stop: its Reset asks the router nothing, since the mapping was already
  // removed.
  held.Reset();
  EXPECT_TRUE(mapper_.MapNow("Orvl_Map4_5001", 5001, "192.168.77.2").empty());
  EXPECT_TRUE(gateway_.calls().empty());
}

// The renewal passes run on the fake clock.
class PortMapperRenewalTest : public PortMapperTest {
 protected:
  void SetUp() override {
    // The clock is set before the base SetUp and cleared only after the base TearDown has joined
    // the thread, so the thread never reads a clock that is gone.
    platform::SetClock(&clock_);
    PortMapperTest::SetUp();
  }
  void TearDown() override {
    PortMapperTest::TearDown();
    platform::SetClock(nullptr);
  }
  void NextPass() {
    // Advancing one full kMappingRenewMs makes the renewal pass due; the wake ends the thread's
    // wait at once.
    clock_.AdvanceMs(kMappingRenewMs);
    mapper_.Wake();
  }

  platform::FakeClock clock_;
};

TEST_F(PortMapperRenewalTest, WhatTheRouterLostOrLetsRunOutIsMappedAgain) {
  mapper_.Configure(&log_, kLogBasic);
  mapper_.AddListener("Orveld_ServicePort4_2121", 2121);
  mapper_.AddListener("Orveld_HttpPort4_8080", 8080);
  mapper_.AddListener("Orveld_FixDPort4_2020", 2020);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return gateway_.table().size() == 3; }));
  // The router lost one (a restart) and gives another a lease that runs
  // out within the half hour; the third keeps its unlimited one.
  gateway_.Lose(2121);
  // 600 seconds is below kMappingLeaseFloorSeconds (1800), so 8080 is renewed; 2020's lease of 0
  // leaves it alone, as its add count of 1 shows.
  gateway_.SetLease(8080, 600);
  gateway_.SetLease(2020, 0);
  NextPass();
  // Two renewals: 2121, which the router lost, and 8080, whose lease was short.
  ASSERT_TRUE(WaitFor([&] { return Count(" renewed: ") == 2; }));
  EXPECT_TRUE(gateway_.Holds(2121));
  EXPECT_EQ(Count("[Upnp] Orveld_ServicePort4_2121 renewed: 203.0.113.9:2121 -> "
                  "192.168.77.2:2121\r\n"),
            1u);
  EXPECT_EQ(Count("[Upnp] Orveld_HttpPort4_8080 renewed: "), 1u);
  EXPECT_EQ(gateway_.CountCalls("add 2020->192.168.77.2:2020 Orveld_FixDPort4_2020 TCP"), 1u);

  // A router that cannot list its mappings gets them all again.
  {
    std::lock_guard<std::mutex> lock(gateway_.lock());
    // The fake gateway's own lock is held while its result is changed, since the mapper's thread
    // reads it.
    gateway_.list_result = 501;
  }
  NextPass();
  // With the list failing, all three listeners are added again: 2 earlier renewed lines plus 3
  // make 5.
  ASSERT_TRUE(WaitFor([&] { return Count(" renewed: ") == 5; }));
  EXPECT_EQ(gateway_.table().size(), 3u);
}

TEST_F(PortMapperRenewalTest, ARouterThatKeepsRefusingIsLoggedOnceAndTakenWhenItAccepts) {
  gateway_.add_result = 718;
  mapper_.Configure(&log_, kLogBasic);
  mapper_.AddListener("Orveld_ServicePort4_2121", 2121);
  StartThread();
  const std::string add = "add 2121->192.168.77.2:2121 Orveld_ServicePort4_2121 TCP";
  ASSERT_TRUE(WaitFor([&] { return gateway_.CountCalls(add) == 1; }));
  NextPass();
  // The refused add is tried again on the next pass, but its failure line is written only once, as
  // last_failure keeps the status already reported.
  ASSERT_TRUE(WaitFor([&] { return gateway_.CountCalls(add) == 2; }));
  EXPECT_EQ(Count("[Upnp] Orveld_ServicePort4_2121 failed: Failed to add port map , result "
                  "failed (result 718)\r\n"),
            1u);
  {
    std::lock_guard<std::mutex> lock(gateway_.lock());
    gateway_.add_result = 0;
  }
  NextPass();
  ASSERT_TRUE(WaitFor([&] { return gateway_.Holds(2121); }));
  // An add that succeeds on a renewal pass is logged with the verb "renewed", not "mapped".
  ASSERT_TRUE(WaitFor([&] { return Count("[Upnp] Orveld_ServicePort4_2121 renewed: ") == 1; }));
}

}  // namespace
}  // namespace orvel::services
