// Threads started on a stack their owner keeps (pthread_attr_setstack),
// joined before the next one takes the stack.
#include "platform/kept_thread_stack.h"

#include <pthread.h>
#include <sys/mman.h>

#include <utility>

namespace orvel::platform {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t fits the kept id");

constexpr size_t kStackGuardBytes = 4096;

// The body stays in its owner, which replaces it only after joining the
// thread that runs it: no copy on the heap per thread.
void* RunBody(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

KeptThreadStack::~KeptThreadStack() {
  std::lock_guard<std::mutex> guard(start_lock_);
  JoinLast();
  if (base_ != nullptr) ::munmap(base_, bytes_);
}

void KeptThreadStack::JoinLast() {
  if (!joinable_) return;
  ::pthread_join(static_cast<pthread_t>(last_), nullptr);
  joinable_ = false;
}

bool KeptThreadStack::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(start_lock_);
  if (bytes_ <= kStackGuardBytes) return false;
  if (base_ == nullptr) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    // The stack grows down: an overflow meets the guard, not the memory
    // below the mapping.
    if (::mprotect(p, kStackGuardBytes, PROT_NONE) != 0) {
      ::munmap(p, bytes_);
      return false;
    }
    base_ = p;
  }
  JoinLast();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstack(&attr, static_cast<char*>(base_) + kStackGuardBytes,
                        bytes_ - kStackGuardBytes);
  body_ = std::move(body);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, RunBody, &body_);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  last_ = static_cast<uintptr_t>(tid);
  joinable_ = true;
  return true;
}

}  // namespace orvel::platform
