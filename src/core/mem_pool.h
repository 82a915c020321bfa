// The server's two block pools: WL_MemXPool hands out the 512 KB transfer
// blocks of the FTP and HTTP services, WL_MMemXPool the command, listing
// and text buffers in five size classes. A full or unusable pool falls back
// to the heap, so a request fails only when the heap fails too.
#ifndef ORVEL_CORE_MEM_POOL_H_
#define ORVEL_CORE_MEM_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/lock.h"

namespace orvel {

// One area of equal blocks with an in-use byte per block. Internal to the
// pools below. Thread-safe: the map is scanned without the lock and every
// hit is confirmed under it.
class PoolArea {
 public:
  PoolArea() = default;
  ~PoolArea() = default;
  PoolArea(const PoolArea&) = delete;
  PoolArea& operator=(const PoolArea&) = delete;

  // Allocates `count` blocks of `block_size` bytes; false when it cannot.
  bool Create(size_t block_size, int count);
  // Frees the area. Only when no block is in use (else false, area kept).
  bool Destroy();
  bool ready() const { return ready_.load(std::memory_order_acquire) != 0; }

  // A free block marked used, or nullptr when all are taken.
  void* Take();
  // True when `p` lies inside the area; its block is then free again.
  bool Give(const void* p);
  bool Contains(const void* p) const;

  size_t block_size() const { return block_size_; }
  int block_count() const { return count_; }
  int used_blocks() const { return used_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint8_t> ready_{0};
  size_t block_size_ = 0;  // fixed while ready
  int count_ = 0;          // fixed while ready
  std::unique_ptr<uint8_t[]> area_;
  std::unique_ptr<std::atomic<uint8_t>[]> in_use_;  // written under lock_
  std::atomic<int> used_{0};
  WL_Lock lock_;
};

// The FTP memory pool: 512 KB (0x80000) blocks. Thread-safe; a block belongs
// to whoever allocated it until it is released.
class WL_MemXPool {
 public:
  static constexpr size_t kBlockSize = 0x80000;
  static constexpr int kMinBlocks = 6;
  static constexpr int kMaxCount = 256;

  WL_MemXPool() = default;
  virtual ~WL_MemXPool() = default;
  WL_MemXPool(const WL_MemXPool&) = delete;
  WL_MemXPool& operator=(const WL_MemXPool&) = delete;

  // Only for 1..256 blocks (fewer than 6 become 6). False when the count is
  // outside, the pool is already set up, or the area cannot be allocated;
  // every request then goes to the heap.
  bool Init(int count);
  // Frees the area when no block is in use; false otherwise.
  bool Destroy() { return area_.Destroy(); }

  // A pool block for 0 < size <= 512 KB when one is free, else heap memory
  // of the size (nullptr only when the heap fails).
  void* Allocate(size_t size);
  // Gives a block back to the pool, or frees heap memory. Null is ignored.
  void Release(void* p);

  bool ready() const { return area_.ready(); }
  int block_count() const { return area_.block_count(); }
  int UsedBlocks() const { return area_.used_blocks(); }
  uint64_t pool_allocations() const { return pool_allocations_.load(); }
  uint64_t heap_fallbacks() const { return heap_fallbacks_.load(); }
  uint64_t heap_releases() const { return heap_releases_.load(); }

 private:
  PoolArea area_;
  std::atomic<uint64_t> pool_allocations_{0};
  std::atomic<uint64_t> heap_fallbacks_{0};
  std::atomic<uint64_t> heap_releases_{0};
};

// The global memory pool: five size classes, each with its own lock. A
// request too large for a full class moves up one class where the table
// allows it, else to the heap. Thread-safe.
class WL_MMemXPool {
 public:
  static constexpr int kClasses = 5;
  static constexpr size_t kClassBlockSize[kClasses] = {4096, 0x3000, 0x9000, 0x18000, 0x50000};

  WL_MMemXPool() = default;
  virtual ~WL_MMemXPool() = default;
  WL_MMemXPool(const WL_MMemXPool&) = delete;
  WL_MMemXPool& operator=(const WL_MMemXPool&) = delete;

  // The block count a class gets from its setting (class_index 0..4 for the
  // 4 KB .. 320 KB classes; the last class ignores the setting).
  static int BlockCountFor(int class_index, int setting);

  // Sets the classes up from the settings GlobalMemPool_Small (98304-byte
  // class), _Middle (36864), _Big (12288) and _Large (4096). False when any
  // area cannot be allocated or the pool is already set up; the pool then
  // serves every request from the heap.
  bool Init(int small, int middle, int big, int large);
  // Frees the areas when no block is in use; false otherwise.
  bool Destroy();

  // Size 0 gives nullptr; otherwise a block of a fitting class or heap memory.
  void* Allocate(size_t size);
  // Gives a block back to its class, or frees heap memory. Null is ignored.
  void Release(void* p);

  bool ready() const { return ready_.load(std::memory_order_acquire) != 0; }
  int block_count(int class_index) const { return areas_[class_index].block_count(); }
  int UsedBlocks(int class_index) const { return areas_[class_index].used_blocks(); }
  uint64_t pool_allocations() const { return pool_allocations_.load(); }
  uint64_t heap_fallbacks() const { return heap_fallbacks_.load(); }
  uint64_t heap_releases() const { return heap_releases_.load(); }

 private:
  void* TakeFrom(int class_index);

  std::atomic<uint8_t> ready_{0};
  PoolArea areas_[kClasses];
  std::atomic<uint64_t> pool_allocations_{0};
  std::atomic<uint64_t> heap_fallbacks_{0};
  std::atomic<uint64_t> heap_releases_{0};
};

}  // namespace orvel

#endif  // ORVEL_CORE_MEM_POOL_H_
