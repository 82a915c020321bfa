// The registry of per-thread message queues. A queue is shared between the
// registry and its owner thread, so a post that found it may still finish
// while the owner drops it.
#include "core/thread_message.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/thread.h"

namespace orvel {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<uint32_t> messages;  // guarded by mutex
};

class Registry {
 public:
  std::shared_ptr<Queue> Find(uint32_t tid) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = queues_.find(tid);
    return it == queues_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Queue> FindOrMake(uint32_t tid) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<Queue>& q = queues_[tid];
    if (!q) q = std::make_shared<Queue>();
    return q;
  }
  void Remove(uint32_t tid) {
    std::lock_guard<std::mutex> hold(mutex_);
    queues_.erase(tid);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues_;  // guarded by mutex_
};

Registry& TheRegistry() {
  // Never destroyed: threads may still drop their queues during exit.
  static Registry* registry = new Registry();
  return *registry;
}

// Removes the thread's queue when the thread ends without doing so itself.
struct ExitCleaner {
  uint32_t tid = 0;
  bool armed = false;
  ~ExitCleaner() {
    if (armed) TheRegistry().Remove(tid);
  }
};

thread_local ExitCleaner t_cleaner;

}  // namespace

void EnsureThreadMessageQueue() {
  const uint32_t tid = platform::CurrentThreadId();
  TheRegistry().FindOrMake(tid);
  t_cleaner.tid = tid;
  t_cleaner.armed = true;
}

void RemoveThreadMessageQueue() {
  TheRegistry().Remove(platform::CurrentThreadId());
  t_cleaner.armed = false;
}

bool PostThreadMessage(uint32_t tid, uint32_t msg) {
  std::shared_ptr<Queue> q = TheRegistry().Find(tid);
  if (!q) return false;
  {
    std::lock_guard<std::mutex> hold(q->mutex);
    if (q->messages.size() >= kThreadMessageQueueLimit) return false;
    q->messages.push_back(msg);
  }
  q->cv.notify_one();
  return true;
}

bool GetThreadMessageTimeout(uint32_t* msg, int64_t ms) {
  std::shared_ptr<Queue> q = TheRegistry().Find(platform::CurrentThreadId());
  if (!q) return false;
  std::unique_lock<std::mutex> hold(q->mutex);
  auto ready = [&q] { return !q->messages.empty(); };
  if (ms < 0) {
    q->cv.wait(hold, ready);
  } else if (!q->cv.wait_for(hold, std::chrono::milliseconds(ms), ready)) {
    return false;
  }
  *msg = q->messages.front();
  q->messages.pop_front();
  return true;
}

bool GetThreadMessage(uint32_t* msg) { return GetThreadMessageTimeout(msg, -1); }

}  // namespace orvel
