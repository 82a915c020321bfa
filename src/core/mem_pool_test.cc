// Tests of the FTP block pool and the five-class global pool: block counts,
// heap fall-backs, class fall-backs and concurrent use.
#include "core/mem_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace orvel {
namespace {

TEST(MemXPoolTest, InitCountRules) {
  struct Case {
    int count;
    bool ok;
    int blocks;
  } cases[] = {{-1, false, 0}, {0, false, 0},    {1, true, 6},    {2, true, 6},   {6, true, 6},
               {7, true, 7},   {256, true, 256}, {257, false, 0}, {300, false, 0}};
  for (const Case& c : cases) {
    WL_MemXPool pool;
    // A failed Init leaves the pool unready with block count 0, as the cases with blocks 0 show.
    EXPECT_EQ(pool.Init(c.count), c.ok) << c.count;
    EXPECT_EQ(pool.ready(), c.ok) << c.count;
    EXPECT_EQ(pool.block_count(), c.blocks) << c.count;
  }
}

TEST(MemXPoolTest, FullPoolFallsBackToHeapAndBlocksComeBack) {
  WL_MemXPool pool;
  // Two blocks requested, raised to six, so all six full-size allocations below come from the
  // pool.
  ASSERT_TRUE(pool.Init(2));
  std::vector<void*> blocks;
  for (int i = 0; i < 6; ++i) {
    void* p = pool.Allocate(WL_MemXPool::kBlockSize);
    ASSERT_NE(p, nullptr);
    std::memset(p, i, WL_MemXPool::kBlockSize);  // the whole block is usable
    blocks.push_back(p);
  }
  EXPECT_EQ(pool.UsedBlocks(), 6);
  EXPECT_EQ(pool.pool_allocations(), 6u);
  EXPECT_EQ(pool.heap_fallbacks(), 0u);

  // All six blocks are out, so even this small request goes to the heap.
  void* extra = pool.Allocate(100);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(pool.heap_fallbacks(), 1u);
  pool.Release(extra);
  EXPECT_EQ(pool.heap_releases(), 1u);
  EXPECT_EQ(pool.UsedBlocks(), 6);

  // A freed block is handed out again before the heap is asked.
  pool.Release(blocks[3]);
  EXPECT_EQ(pool.UsedBlocks(), 5);
  // Take scans from index 0 and blocks 0 to 2 are still held, so the first free block is the one
  // just released.
  EXPECT_EQ(pool.Allocate(10), blocks[3]);
  // blocks[3] was handed out again at the line above, so releasing the list also returns that
  // second use.
  for (void* p : blocks) pool.Release(p);
  EXPECT_EQ(pool.UsedBlocks(), 0);
  EXPECT_EQ(pool.heap_releases(), 1u);
}

TEST(MemXPoolTest, SizesOutsideTheBlockGoToTheHeap) {
  WL_MemXPool pool;
  ASSERT_TRUE(pool.Init(6));
  // Size 0 is served by malloc(1) and one byte over the block size by malloc, neither touching a
  // block.
  for (size_t size : {size_t{0}, WL_MemXPool::kBlockSize + 1}) {
    void* p = pool.Allocate(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(pool.UsedBlocks(), 0) << size;
    pool.Release(p);
  }
  EXPECT_EQ(pool.heap_fallbacks(), 2u);
  EXPECT_EQ(pool.heap_releases(), 2u);
}

TEST(MemXPoolTest, UnusablePoolServesFromTheHeap) {
  WL_MemXPool pool;
  EXPECT_FALSE(pool.Init(300));
  void* p = pool.Allocate(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.heap_fallbacks(), 1u);
  pool.Release(p);
  EXPECT_EQ(pool.heap_releases(), 1u);
}

TEST(MemXPoolTest, DoubleReleaseAndInnerPointerKeepTheCountRight) {
  WL_MemXPool pool;
  ASSERT_TRUE(pool.Init(6));
  auto* a = static_cast<char*>(pool.Allocate(64));
  auto* b = static_cast<char*>(pool.Allocate(64));
  // Give divides the offset by the block size, so offset 1000 maps to block a.
  pool.Release(a + 1000);  // a pointer inside a block frees that block
  EXPECT_EQ(pool.UsedBlocks(), 1);
  // Give still reports the pointer as a pool block, so it is not passed to free() and
  // heap_releases stays 0.
  pool.Release(a);  // already free: nothing changes
  EXPECT_EQ(pool.UsedBlocks(), 1);
  EXPECT_EQ(pool.heap_releases(), 0u);
  pool.Release(b);
  EXPECT_EQ(pool.UsedBlocks(), 0);
}

TEST(MemXPoolTest, DestroyWaitsForTheLastBlockAndInitTwiceFails) {
  WL_MemXPool pool;
  ASSERT_TRUE(pool.Init(6));
  // The area is already ready, so Create refuses the second set-up.
  EXPECT_FALSE(pool.Init(8));
  void* p = pool.Allocate(1);
  EXPECT_FALSE(pool.Destroy());
  EXPECT_TRUE(pool.ready());
  pool.Release(p);
  EXPECT_TRUE(pool.Destroy());
  EXPECT_FALSE(pool.ready());
  // After a full Destroy the pool can be set up again with a new count.
  EXPECT_TRUE(pool.Init(8));
  EXPECT_EQ(pool.block_count(), 8);
}

TEST(MemXPoolTest, ConcurrentUsersNeverShareABlock) {
  WL_MemXPool pool;
  ASSERT_TRUE(pool.Init(6));
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  // Eight threads share six blocks, so some requests must fall back to the heap; every fallback is
  // later released, which the last check compares.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool, &shared, t] {
      for (int i = 0; i < 300; ++i) {
        auto* p = static_cast<unsigned char*>(pool.Allocate(256));
        std::memset(p, t, 256);
        std::this_thread::yield();
        for (int k = 0; k < 256; ++k) {
          // Another thread writing the same block during the yield would leave a byte other than
          // t.
          if (p[k] != t) shared = true;
        }
        pool.Release(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(shared.load());
  EXPECT_EQ(pool.UsedBlocks(), 0);
  EXPECT_EQ(pool.heap_fallbacks(), pool.heap_releases());
}

// ---------------------------------------------------------------------------

TEST(MMemXPoolTest, BlockCountRules) {
  struct Case {
    int class_index;
    int setting;
    int blocks;
  } cases[] = {
      {0, -5, 160},  {0, 8, 160},  {0, 9, 120},   {0, 15, 120},  {0, 16, 16},   {0, 512, 512},
      {0, 513, 180}, {1, 6, 112},  {1, 7, 96},    {1, 8, 8},     {1, 512, 512}, {1, 513, 136},
      {2, 4, 56},    {2, 5, 5},    {2, 256, 256}, {2, 257, 128}, {3, 2, 28},    {3, 3, 3},
      {3, 170, 170}, {3, 171, 72}, {4, 0, 8},     {4, 1000, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WL_MMemXPool::BlockCountFor(c.class_index, c.setting), c.blocks)
        << "class " << c.class_index << " setting " << c.setting;
  }
}

TEST(MMemXPoolTest, SettingsReachTheirClasses) {
  WL_MMemXPool pool;
  // small, middle, big, large: the 96 KB, 36 KB, 12 KB and 4 KB classes.
  ASSERT_TRUE(pool.Init(3, 5, 8, 16));
  EXPECT_EQ(pool.block_count(0), 16);
  EXPECT_EQ(pool.block_count(1), 8);
  EXPECT_EQ(pool.block_count(2), 5);
  EXPECT_EQ(pool.block_count(3), 3);
  EXPECT_EQ(pool.block_count(4), 8);
  // A second Init is refused while the pool is ready.
  EXPECT_FALSE(pool.Init(3, 5, 8, 16));
}

class MMemXPoolFallbackTest : public ::testing::Test {
 protected:
  // All settings at 0 pick the defaults: 160, 112, 56, 28 and 8 blocks.
  void SetUp() override { ASSERT_TRUE(pool_.Init(0, 0, 0, 0)); }
  void TearDown() override {
    for (void* p : held_) pool_.Release(p);
    for (int i = 0; i < WL_MMemXPool::kClasses; ++i) EXPECT_EQ(pool_.UsedBlocks(i), 0);
  }
  void FillClass(int class_index) {
    const size_t size = WL_MMemXPool::kClassBlockSize[class_index];
    // Each request is the class's own block size, so it is served by that class until its used
    // count reaches its block count.
    while (pool_.UsedBlocks(class_index) < pool_.block_count(class_index)) {
      held_.push_back(pool_.Allocate(size));
    }
  }
  // The class that served the last allocation, judged by the used counts;
  // -1 for the heap.
  int ClassOf(void* p, const int (&before)[WL_MMemXPool::kClasses]) {
    for (int i = 0; i < WL_MMemXPool::kClasses; ++i) {
      // Exactly one class count rises by one when the pool served the request; none rises for the
      // heap.
      if (pool_.UsedBlocks(i) == before[i] + 1) return i;
    }
    return p == nullptr ? -2 : -1;
  }
  void Snapshot(int (&out)[WL_MMemXPool::kClasses]) {
    for (int i = 0; i < WL_MMemXPool::kClasses; ++i) out[i] = pool_.UsedBlocks(i);
  }

  WL_MMemXPool pool_;
  std::vector<void*> held_;
};

TEST_F(MMemXPoolFallbackTest, RequestsMoveUpOneClassOrToTheHeap) {
  struct Case {
    const char* what;
    std::vector<int> full;
    size_t size;
    int served_by;  // class index, -1 heap
  } cases[] = {
      {"small text, room", {}, 100, 0},
      {"4096 exactly", {}, 4096, 0},
      {"4096 with class 1 full", {0}, 4096, 1},
      {"4096 with classes 1 and 2 full", {0, 1}, 4096, -1},
      {"5000 from class 2", {}, 5000, 1},
      {"5000 with class 2 full", {1}, 5000, 2},
      {"36864 with class 3 full", {2}, 36864, 3},
      {"98304 with class 4 full", {3}, 98304, -1},
      {"100000 from class 5", {}, 100000, 4},
      {"100000 with class 5 full", {4}, 100000, -1},
      {"larger than every class", {}, 327681, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k : c.full) FillClass(k);
    int before[WL_MMemXPool::kClasses];
    Snapshot(before);
    const uint64_t fallbacks = pool_.heap_fallbacks();
    const uint64_t releases = pool_.heap_releases();
    void* p = pool_.Allocate(c.size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, c.size);
    EXPECT_EQ(ClassOf(p, before), c.served_by);
    EXPECT_EQ(pool_.heap_fallbacks(), fallbacks + (c.served_by < 0 ? 1 : 0));
    pool_.Release(p);
    EXPECT_EQ(pool_.heap_releases(), releases + (c.served_by < 0 ? 1 : 0));
    // Releasing the held blocks and clearing the list lets each case start from empty classes.
    for (void* q : held_) pool_.Release(q);
    held_.clear();
  }
}

TEST_F(MMemXPoolFallbackTest, ZeroSizeGivesNothing) {
  // A zero size returns nullptr without counting a heap fallback.
  EXPECT_EQ(pool_.Allocate(0), nullptr);
  EXPECT_EQ(pool_.heap_fallbacks(), 0u);
  pool_.Release(nullptr);
}

TEST(MMemXPoolTest, WithoutInitEverythingIsHeap) {
  WL_MMemXPool pool;
  void* p = pool.Allocate(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.heap_fallbacks(), 1u);
  pool.Release(p);
  EXPECT_EQ(pool.heap_releases(), 1u);
}

TEST(MMemXPoolTest, DestroyRefusesWhileABlockIsOut) {
  WL_MMemXPool pool;
  ASSERT_TRUE(pool.Init(0, 0, 0, 0));
  // 50000 exceeds 36864 and fits 98304, so the block comes from index 3.
  void* p = pool.Allocate(50000);
  EXPECT_FALSE(pool.Destroy());
  EXPECT_TRUE(pool.ready());
  pool.Release(p);
  EXPECT_TRUE(pool.Destroy());
  EXPECT_FALSE(pool.ready());
}

}  // namespace
}  // namespace orvel
