// A stack kept for one thread after another. A thread that ends hands its
// stack back to the system, which clears what it touched, and the next
// thread faults it in again; a connection served by a fresh thread pays
// that every time. A thread started on a kept stack finds it as the last
// one left it.
#ifndef ORVEL_PLATFORM_KEPT_THREAD_STACK_H_
#define ORVEL_PLATFORM_KEPT_THREAD_STACK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/thread.h"

namespace orvel::platform {

// One thread at a time: Start, and the destructor, first wait until the
// thread started before has ended, so the owner calls them only once that
// thread is on its way out (it touches nothing of its owner any more).
// Thread-safety: Start may be called from different threads (whoever takes
// the slot the last thread freed); one Start runs at a time, so a thread that
// frees its slot before its starter is back from pthread_create is still
// known to the next starter. The threads started here never touch it.
class KeptThreadStack {
 public:
  explicit KeptThreadStack(size_t bytes = kThreadStackBytes) : bytes_(bytes) {}
  ~KeptThreadStack();
  KeptThreadStack(const KeptThreadStack&) = delete;
  KeptThreadStack& operator=(const KeptThreadStack&) = delete;

  // Starts a thread running `body` on this stack (mapped at the first
  // call). False when the stack or the thread cannot be made.
  bool Start(std::function<void()> body);

 private:
  void JoinLast();

  const size_t bytes_;
  std::mutex start_lock_;  // held through Start and the destructor's join
  void* base_ = nullptr;  // the mapping; its lowest page is a guard
  uintptr_t last_ = 0;    // the thread started last (a pthread_t)
  std::function<void()> body_;  // what that thread runs
  bool joinable_ = false;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_KEPT_THREAD_STACK_H_
