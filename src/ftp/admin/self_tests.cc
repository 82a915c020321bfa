// The self-tests: three threads on one lock, pool blocks taken and given
// back, and two speed tests over a 1 MiB buffer.
#include "ftp/admin/self_tests.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "config/c_scan.h"
#include "core/block_checksum.h"
#include "core/digest.h"
#include "core/lock.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int kLockThreads = 3;
// Passes over the 1 MiB buffer. T256's 2048 passes hash 2 GiB, and TECC's 1024 passes checksum 1
// GiB, the "per GB" of TECC's reply.
constexpr int kSha256Passes = 2048;
// Used when T256's argument is missing, unscannable or 0.
constexpr uint32_t kDefaultSha256N = 380;
constexpr int kChecksumPasses = 1024;
// TECC's fill value when its argument is missing or unscannable; only its low byte is used.
constexpr int64_t kDefaultChecksumN = 2;

// Least significant byte first: 0x12345678 is written as 78 56 34 12.
void PutLittle32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What the lock test's threads share; it outlives the command when a
// thread is slow to end.
struct LockTest {
  WL_Lock lock;
  std::atomic<uint8_t> stop{0};
  // started counts threads that entered the loop and running those not yet finished; success and
  // failure receive each thread's totals once, at its end.
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<uint32_t> success{0};
  std::atomic<uint32_t> failure{0};
};

// Counts TryEnter hits and misses locally and yields between tries. The totals are added before
// running drops, so once running reaches 0 every count is in.
void LockTestLoop(const std::shared_ptr<LockTest>& t) {
  t->started++;
  uint32_t ok = 0, failed = 0;
  while (!t->stop.load(std::memory_order_acquire)) {
    if (t->lock.TryEnter()) {
      ++ok;
      t->lock.Leave();
    } else {
      ++failed;
    }
    platform::YieldThread();
  }
  t->success += ok;
  t->failure += failed;
  t->running--;
}

std::string RunLockTest(const FtpShared& shared) {
  std::shared_ptr<LockTest> t(new (std::nothrow) LockTest);
  // Allocation failure answers with thread result 255 and no counts.
  if (!t) return "200 Thread:255 succ:0 fail:0\r\n";
  int result = 1;
  // running is raised before each start so a thread that finishes at once cannot bring it to zero
  // early. A start failure undoes that, sets result 254 and starts no more threads, while threads
  // already started keep running.
  for (int i = 0; i < kLockThreads; ++i) {
    t->running++;
    if (!platform::StartDetachedThread([t] { LockTestLoop(t); })) {
      t->running--;
      result = 254;
      break;
    }
  }
  // Waits for every started thread to enter its loop, or for the server to stop, then lets them
  // contend for a millisecond before stop is set, and waits for all of them to finish.
  const int wanted = t->running.load();
  while (t->started.load() < wanted && !shared.Stopping()) platform::YieldThread();
  platform::SleepMs(1);
  t->stop = 1;
  while (t->running.load() > 0) platform::SleepMs(1);
  return StrPrintf("200 Thread:%d succ:%u fail:%u\r\n", result, t->success.load(),
                   t->failure.load());
}

// Takes `count` blocks from `allocate`, the first of `first_size` bytes and
// each next `step` bytes larger, fills them with `fill` and keeps them in
// `held`; returns the requests that got nothing.
template <typename Allocate>
int TakeBlocks(Allocate allocate, size_t first_size, size_t step, int count, int fill,
               std::vector<std::pair<void*, size_t>>* held) {
  int missed = 0;
  for (int i = 0; i < count; ++i) {
    const size_t size = first_size + step * static_cast<size_t>(i);
    void* p = allocate(size);
    if (p == nullptr) {
      ++missed;
      continue;
    }
    std::memset(p, fill, size);
    held->emplace_back(p, size);
  }
  return missed;
}

int RunPoolTest(FtpShared& shared) {
  int missed = 0;
  if (WL_MMemXPool* global = shared.global_pool) {
    struct Round {
      size_t first;
      int count;
      int fill;
    };
    // Each round asks for count blocks of sizes first, first+1 and so on; the first round takes
    // 200 blocks of 1024 to 1223 bytes. All 520 blocks of the five rounds are held together and
    // released after each of the three passes.
    constexpr Round kRounds[] = {
        {1024, 200, 0}, {8192, 150, 1}, {18432, 100, 1}, {69632, 60, 2}, {233472, 10, 1}};
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<std::pair<void*, size_t>> held;
      for (const Round& r : kRounds) {
        missed += TakeBlocks([global](size_t n) { return global->Allocate(n); }, r.first, 1,
                             r.count, r.fill, &held);
      }
      for (auto& [p, size] : held) global->Release(p);
    }
  }
  // The transfer pool and, when HTTP is running, the HTTP pool each get 20 requests of exactly 512
  // KiB, since the step is 0.
  constexpr size_t kTransferBlock = 524288;
  constexpr int kTransferBlocks = 20;
  if (WL_MemXPool* pool = shared.transfer_pool) {
    std::vector<std::pair<void*, size_t>> held;
    missed += TakeBlocks([pool](size_t n) { return pool->Allocate(n); }, kTransferBlock, 0,
                         kTransferBlocks, 1, &held);
    for (auto& [p, size] : held) pool->Release(p);
  }
  ServerHooks& hooks = shared.Hooks();
  if (hooks.Http().running) {
    std::vector<std::pair<void*, size_t>> held;
    missed += TakeBlocks([&hooks](size_t n) { return hooks.TakeHttpPoolBlock(n); },
                         kTransferBlock, 0, kTransferBlocks, 1, &held);
    for (auto& [p, size] : held) hooks.GiveHttpPoolBlock(p);
  }
  // The sum of failed requests over all pools and passes; an absent pool adds nothing.
  return missed;
}

}  // namespace

// A 1 MiB buffer filled with byte 84, whose first word is 0 and second is ~n, little-endian: n =
// 380 starts 00 00 00 00 83 fe ff ff.
std::vector<uint8_t> Sha256TestBuffer(uint32_t n) {
  std::vector<uint8_t> buffer(kSelfTestBufferBytes, 84);
  PutLittle32(buffer.data(), 0);
  PutLittle32(buffer.data() + 4, ~n);
  return buffer;
}

void Sha256TestPass(std::vector<uint8_t>* buffer, uint32_t n, int k) {
  // Pass k changes two words 12 bytes further on than pass k-1, so each pass hashes different
  // data. k = 17 writes n at 409804 and 1*255+383 = 638 after it; the last pass, k = 2047, writes
  // at 434164, inside the buffer.
  const size_t at = 409600 + 12 * static_cast<size_t>(k);
  PutLittle32(buffer->data() + at, n);
  PutLittle32(buffer->data() + at + 4, static_cast<uint32_t>((k % 16) * 255 + 383));
}

// 1024 bytes of 1, with 0x12345678 in the first word and again at byte 252; its checksum is a
// fixed value sent with every TECC result.
uint64_t ChecksumCheckPattern() {
  uint8_t pattern[1024];
  std::memset(pattern, 1, sizeof(pattern));
  PutLittle32(pattern, 0x12345678);
  PutLittle32(pattern + 63 * 4, 0x12345678);
  return BlockChecksum(pattern, sizeof(pattern));
}

void CmdSelfTestGate(CommandContext& ctx) {
  const SessionSlot& slot = ctx.slot;
  if (!slot.logged_in.load() || !slot.admin.load() || slot.IsProxy()) {
    ctx.Reply("450 Login first or need admin\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerTest(WorkerContext& ctx) {
  // No argument runs the lock test. Any argument runs the pool test only when the test_function
  // setting is on; otherwise "test:0" is answered.
  if (ctx.slot.argument.empty()) {
    ctx.Reply(RunLockTest(ctx.shared));
    return;
  }
  const int missed = ctx.settings().test_function ? RunPoolTest(ctx.shared) : 0;
  ctx.ReplyF("200 test:%d\r\n", missed);
}

void WorkerT256(WorkerContext& ctx) {
  uint32_t n = 0;
  if (!ScanUint32(ctx.slot.argument, &n) || n == 0) n = kDefaultSha256N;
  std::vector<uint8_t> buffer = Sha256TestBuffer(n);
  Hasher sha(Hasher::Kind::kSha256);
  const int64_t start = platform::TickMs();
  for (int k = 0; k < kSha256Passes; ++k) {
    // The client may stop the test by sending anything.
    if (k >= 16 && k % 16 == 0 && CheckControl(ctx.slot) != ControlInput::kNone) {
      ctx.Reply("550 0 0\r\n");
      return;
    }
    if (ctx.shared.Stopping() || ctx.slot.Ending()) {
      ctx.Reply("550 0 0\r\n");
      return;
    }
    Sha256TestPass(&buffer, n, k);
    sha.Update(buffer.data(), buffer.size());
  }
  const int64_t elapsed = platform::TickMs() - start;
  // Elapsed milliseconds for the 2 GiB, then the hex digest over all passes.
  ctx.ReplyF("200 %u %s\r\n", static_cast<unsigned>(elapsed), sha.FinishHex().c_str());
}

void WorkerTecc(WorkerContext& ctx) {
  int64_t n = kDefaultChecksumN;
  // A missing or unscannable argument gives 2, and n = 258 fills with the same byte as 2.
  if (!ctx.slot.argument.empty() && !ScanInt64(ctx.slot.argument, &n)) n = kDefaultChecksumN;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSelfTestBufferBytes]);
  if (!buffer) {
    ctx.Reply("550 Crc test failed\r\n");
    return;
  }
  std::memset(buffer.get(), static_cast<int>(n & 0xff), kSelfTestBufferBytes);
  const int64_t start = platform::TickMs();
  // offset runs from 1 to 2000, so pass i writes byte 75 at i + offset, at most 1023 + 2000 =
  // 3023, changing one byte per pass; the checksums of all passes are XORed together.
  const size_t offset = static_cast<size_t>(start % 2000) + 1;
  uint64_t total = 0;
  for (int i = 0; i < kChecksumPasses; ++i) {
    // Stopping early still answers 200, with the time of the passes done.
    if (ctx.shared.Stopping() || ctx.slot.Ending()) break;
    buffer[static_cast<size_t>(i) + offset] = 75;
    total ^= BlockChecksum(buffer.get(), kSelfTestBufferBytes);
  }
  const int64_t end = platform::TickMs();
  // A tick count that went backwards is reported as failure; equal ticks are reported as 1 ms.
  if (end < start) {
    ctx.Reply("550 Crc test failed\r\n");
    return;
  }
  const unsigned ms = end == start ? 1u : static_cast<unsigned>(end - start);
  ctx.ReplyF("200 Crc rate : %u ms per GB :%llx %llx\r\n", ms,
             static_cast<unsigned long long>(total),
             static_cast<unsigned long long>(ChecksumCheckPattern()));
}

}  // namespace orvel::ftp
