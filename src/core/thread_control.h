// The control block of a long-lived server thread (started, running, stop
// and work requests, thread id) and the start routine
// that creates such a thread and waits until it has reported in.
#ifndef ORVEL_CORE_THREAD_CONTROL_H_
#define ORVEL_CORE_THREAD_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <functional>

namespace orvel {

// Each flag is written by one side and polled by the other without a lock:
// started, running and thread_id by the thread, stop_request by the owner.
// The owner never joins the thread; it waits until `running` is 0.
struct ThreadControl {
  std::atomic<uint8_t> started{0};
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> stop_request{0};
  std::atomic<uint32_t> thread_id{0};  // for PostThreadMessage

  bool IsRunning() const { return running.load(std::memory_order_acquire) != 0; }
  bool StopRequested() const { return stop_request.load(std::memory_order_acquire) != 0; }
};

// Starts `body` on a new detached thread with the 6 MB stack and returns once
// the thread has reported in. Before `body` runs, the thread has a message
// queue (thread_message.h) and has stored its id and set started and
// running; after `body` returns, the queue is dropped, `body` is destroyed
// and clearing running is the thread's very last touch of `tcb`. So `body`
// itself must not use `tcb` (or anything the owner may free once running
// is 0) after it returns, and the owner may free `tcb` as soon as running
// reads 0.
//
// False when the thread cannot be created, or when `tcb` still shows a
// running thread (one block serves one thread at a time).
bool StartServiceThread(ThreadControl* tcb, std::function<void()> body);

}  // namespace orvel

#endif  // ORVEL_CORE_THREAD_CONTROL_H_
