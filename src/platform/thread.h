// Threads: creation with the server's 6 MB stacks, ids, yielding, sleeping,
// priority. Threads are detached; owners poll the threads' running flags.
#ifndef ORVEL_PLATFORM_THREAD_H_
#define ORVEL_PLATFORM_THREAD_H_

#include <cstdint>
#include <functional>

namespace orvel::platform {

inline constexpr size_t kThreadStackBytes = 0x600000;

// Starts a detached thread running `body`. False when it cannot be created.
bool StartDetachedThread(std::function<void()> body, size_t stack_bytes = kThreadStackBytes);

// A small positive id of the calling thread, unique within the process.
uint32_t CurrentThreadId();

void YieldThread();
void SleepMs(int64_t ms);

// Raises the calling thread's priority a little (best effort).
void RaiseThreadPriority();

// The process id.
int ProcessId();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_THREAD_H_
