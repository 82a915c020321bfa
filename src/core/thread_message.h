// Thread messages: a small queue per thread, found by the platform thread
// id, through which owners wake service threads and command workers
// (kMsgWake: look at your flags; kMsgNewWork: a session or a job waits).
#ifndef ORVEL_CORE_THREAD_MESSAGE_H_
#define ORVEL_CORE_THREAD_MESSAGE_H_

#include <cstddef>
#include <cstdint>

namespace orvel {

inline constexpr uint32_t kMsgWake = 1025;
inline constexpr uint32_t kMsgNewWork = 1034;

// Messages a queue holds before posts to it fail.
inline constexpr size_t kThreadMessageQueueLimit = 10000;

// All functions are thread-safe. A thread gets messages only after it made
// its queue; the queue goes away with RemoveThreadMessageQueue() or when
// the thread ends.

// Makes the calling thread's queue if it has none.
void EnsureThreadMessageQueue();
// Drops the calling thread's queue and any messages still in it.
void RemoveThreadMessageQueue();

// Queues `msg` for thread `tid`. False when that thread has no queue or its
// queue is full.
bool PostThreadMessage(uint32_t tid, uint32_t msg);

// Takes the oldest message of the calling thread's queue, waiting for one
// without limit. False at once when the thread has no queue.
bool GetThreadMessage(uint32_t* msg);
// As GetThreadMessage(), waiting at most `ms` milliseconds (0: only look);
// false on time-out.
bool GetThreadMessageTimeout(uint32_t* msg, int64_t ms);

}  // namespace orvel

#endif  // ORVEL_CORE_THREAD_MESSAGE_H_
