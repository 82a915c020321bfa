// Threads on pthreads.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace orvel::platform {
namespace {

// Takes ownership of the heap copy made by StartDetachedThread and deletes it once the body
// returns.
void* Trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

std::atomic<uint32_t> g_next_id{1};

}  // namespace

bool StartDetachedThread(std::function<void()> body, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The body is copied to the heap because the detached thread can outlive this call; it is
  // deleted here only when the thread could not be created.
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, Trampoline, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_body;
    return false;
  }
  return true;
}

uint32_t CurrentThreadId() {
  // Each thread draws the next counter value on its first call and keeps it, so ids start at 1 and
  // are not reused within the process.
  thread_local uint32_t id = g_next_id.fetch_add(1);
  return id;
}

void YieldThread() { sched_yield(); }

void SleepMs(int64_t ms) {
  // Zero or a negative time only yields.
  if (ms <= 0) {
    sched_yield();
    return;
  }
  // For example, 1500 ms becomes 1 second and 500000000 nanoseconds.
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes for just
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void RaiseThreadPriority() {
  // Without privileges a negative nice value is refused; that is fine.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);
}

int ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace orvel::platform
