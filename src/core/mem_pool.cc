// Block areas and the two pools built on them: the 512 KB FTP pool and the
// five-class global pool with its count rules and class fall-backs.
#include "core/mem_pool.h"

#include <cstdlib>
#include <new>

namespace orvel {

// Builds the block area and the in-use map before touching any member, so a failed allocation
// leaves the area unset up and still refuses nothing later; a ready area, a zero block size or a
// count below 1 is refused at once.
bool PoolArea::Create(size_t block_size, int count) {
  WL_LockGuard hold(lock_);
  if (ready() || block_size == 0 || count < 1) return false;
  const size_t bytes = block_size * static_cast<size_t>(count);
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[bytes]);
  std::unique_ptr<std::atomic<uint8_t>[]> map(new (std::nothrow) std::atomic<uint8_t>[count]);
  if (!area || !map) return false;
  // Every block starts free; the map is only read as 0 or non-zero.
  for (int i = 0; i < count; ++i) map[i].store(0, std::memory_order_relaxed);
  area_ = std::move(area);
  in_use_ = std::move(map);
  block_size_ = block_size;
  count_ = count;
  used_.store(0, std::memory_order_relaxed);
  // Set last with release order, so a thread that sees ready() through its acquire load also sees
  // the area, map, size and count written above.
  ready_.store(1, std::memory_order_release);
  return true;
}

bool PoolArea::Destroy() {
  WL_LockGuard hold(lock_);
  // An area never set up has nothing to free, so this counts as success.
  if (!ready()) return true;
  if (used_.load(std::memory_order_relaxed) != 0) return false;
  ready_.store(0, std::memory_order_release);
  area_.reset();
  in_use_.reset();
  count_ = 0;
  block_size_ = 0;
  return true;
}

// Scans from index 0, so the lowest free block is handed out first.
void* PoolArea::Take() {
  if (!ready()) return nullptr;
  for (int i = 0; i < count_; ++i) {
    // A cheap look first; the lock only confirms a block that looked free.
    if (in_use_[i].load(std::memory_order_relaxed) != 0) continue;
    WL_LockGuard hold(lock_);
    // Checked again under the lock because another thread may have taken the block between the
    // unlocked look and the lock.
    if (in_use_[i].load(std::memory_order_relaxed) != 0) continue;
    in_use_[i].store(1, std::memory_order_relaxed);
    used_.fetch_add(1, std::memory_order_relaxed);
    // The block address is the area base plus index times block size; for example index 3 in the
    // 0x80000-byte pool lies at offset 0x180000.
    return area_.get() + static_cast<size_t>(i) * block_size_;
  }
  return nullptr;
}

bool PoolArea::Contains(const void* p) const {
  if (!ready() || p == nullptr) return false;
  const auto addr = reinterpret_cast<uintptr_t>(p);
  const auto base = reinterpret_cast<uintptr_t>(area_.get());
  // The subtraction runs only after addr >= base, so it cannot wrap; any pointer inside a block
  // counts, not just its start.
  return addr >= base && addr - base < block_size_ * static_cast<size_t>(count_);
}

bool PoolArea::Give(const void* p) {
  if (!Contains(p)) return false;
  const auto offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(area_.get());
  // An inner pointer maps to the block holding it: offset 1000 in the 512 KB pool gives index 0.
  const size_t index = offset / block_size_;
  WL_LockGuard hold(lock_);
  // A second release of the same block must not drive the count negative.
  if (in_use_[index].load(std::memory_order_relaxed) != 0) {
    in_use_[index].store(0, std::memory_order_relaxed);
    used_.fetch_sub(1, std::memory_order_relaxed);
  }
  // True even when the block was already free, so the caller treats the pointer as pool memory and
  // does not pass it to free().
  return true;
}

// ---------------------------------------------------------------------------

bool WL_MemXPool::Init(int count) {
  if (count < 1 || count > kMaxCount) return false;
  // Counts 1 to 5 are raised to kMinBlocks; Init(2) gives 6 blocks. Create refuses an area already
  // set up, so a second Init fails.
  return area_.Create(kBlockSize, count < kMinBlocks ? kMinBlocks : count);
}

void* WL_MemXPool::Allocate(size_t size) {
  // Size 0 and sizes above one block skip the pool and go to the heap.
  if (size > 0 && size <= kBlockSize) {
    if (void* block = area_.Take()) {
      pool_allocations_.fetch_add(1, std::memory_order_relaxed);
      return block;
    }
  }
  // malloc(1) for size 0 gives the caller a real pointer that Release can free.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) heap_fallbacks_.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void WL_MemXPool::Release(void* p) {
  // Give succeeds only for pointers inside the area; anything else is taken to be heap memory.
  if (p == nullptr || area_.Give(p)) return;
  heap_releases_.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

// ---------------------------------------------------------------------------

int WL_MMemXPool::BlockCountFor(int class_index, int setting) {
  // Settings at or below a small bound get a fixed default, settings above the cap get a different
  // fixed count, and the rest are used as given: for class 0, 12 gives 120, 16 gives 16 and 600
  // gives 180.
  switch (class_index) {
    case 0:  // 4096 bytes, GlobalMemPool_Large
      if (setting <= 8) return 160;
      if (setting <= 15) return 120;
      return setting > 512 ? 180 : setting;
    case 1:  // 12288 bytes, GlobalMemPool_Big
      if (setting <= 6) return 112;
      if (setting == 7) return 96;
      return setting > 512 ? 136 : setting;
    case 2:  // 36864 bytes, GlobalMemPool_Middle
      if (setting <= 4) return 56;
      return setting > 256 ? 128 : setting;
    case 3:  // 98304 bytes, GlobalMemPool_Small
      if (setting <= 2) return 28;
      return setting > 170 ? 72 : setting;
    default:  // 327680 bytes, not configurable
      return 8;
  }
}

bool WL_MMemXPool::Init(int small, int middle, int big, int large) {
  if (ready()) return false;
  // Reversed order, so index 0 is the 4096-byte class fed by the large setting and index 3 the
  // 98304-byte class fed by the small one.
  const int settings[kClasses] = {large, big, middle, small, 0};
  for (int i = 0; i < kClasses; ++i) {
    if (!areas_[i].Create(kClassBlockSize[i], BlockCountFor(i, settings[i]))) {
      // No block can be out from these areas yet, since Allocate still sees ready() false.
      for (int j = 0; j < i; ++j) areas_[j].Destroy();
      return false;
    }
  }
  ready_.store(1, std::memory_order_release);
  return true;
}

bool WL_MMemXPool::Destroy() {
  // All areas are checked before any is freed, so a refusal leaves every class intact.
  for (const PoolArea& area : areas_) {
    if (area.used_blocks() != 0) return false;
  }
  // Cleared before freeing so new requests go to the heap.
  ready_.store(0, std::memory_order_release);
  bool ok = true;
  // Destroy is called first so every area is freed even after an earlier one failed.
  for (PoolArea& area : areas_) ok = area.Destroy() && ok;
  return ok;
}

void* WL_MMemXPool::TakeFrom(int class_index) {
  void* p = areas_[class_index].Take();
  if (p != nullptr) pool_allocations_.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// Size 5000 skips class 0 (4096) and lands on class 1 (12288), falling back to class 2; a size
// above 327680 finds no class and goes to the heap.
void* WL_MMemXPool::Allocate(size_t size) {
  if (size == 0) return nullptr;
  void* p = nullptr;
  if (ready()) {
    // The classes a size may use: its own, and for the three smallest
    // classes the next one up when its own is full.
    int i = 0;
    while (i < kClasses && size > kClassBlockSize[i]) ++i;
    if (i < kClasses) {
      p = TakeFrom(i);
      // Only classes 0 to 2 move up; a full class 3 or class 4 goes straight to the heap.
      if (p == nullptr && i < 3) p = TakeFrom(i + 1);
    }
  }
  if (p != nullptr) return p;
  p = std::malloc(size);
  if (p != nullptr) heap_fallbacks_.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void WL_MMemXPool::Release(void* p) {
  if (p == nullptr) return;
  // Give fails for an area not set up, so a pool never initialised frees everything through the
  // heap.
  for (PoolArea& area : areas_) {
    if (area.Give(p)) return;
  }
  heap_releases_.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace orvel
