// Starting service threads: the reporting wrapper around the thread body and
// the creator's spin until the thread has reported in.
#include "core/thread_control.h"

#include <utility>

#include "core/thread_message.h"
#include "platform/thread.h"

namespace orvel {

bool StartServiceThread(ThreadControl* tcb, std::function<void()> body) {
  if (tcb == nullptr || !body || tcb->IsRunning()) return false;
  tcb->started.store(0, std::memory_order_release);
  tcb->thread_id.store(0, std::memory_order_release);
  auto wrapper = [tcb, fn = std::move(body)]() mutable {
    // The queue exists before the creator can read the id, so a message
    // posted right after the start is never lost.
    EnsureThreadMessageQueue();
    tcb->thread_id.store(platform::CurrentThreadId(), std::memory_order_release);
    tcb->running.store(1, std::memory_order_release);
    tcb->started.store(1, std::memory_order_release);
    fn();
    fn = nullptr;  // the body's captures go before the owner may free things
    RemoveThreadMessageQueue();
    tcb->running.store(0, std::memory_order_release);
  };
  if (!platform::StartDetachedThread(std::move(wrapper))) return false;
  while (tcb->started.load(std::memory_order_acquire) == 0 &&
         tcb->running.load(std::memory_order_acquire) == 0) {
    platform::YieldThread();
  }
  return true;
}

}  // namespace orvel
