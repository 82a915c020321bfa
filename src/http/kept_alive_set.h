// Kept-alive connections between requests, and the threads that watch them.
//
// A session whose response went out and whose client has sent nothing of its
// next request yet hands its connection to the set and stops waiting on it
// alone (the connection is added once and stays watched until it closes;
// the slot's `waiting` state says whether a report is a claim). The thread is then free: it watches the set for whichever kept-alive
// connection turns ready first and serves that one (a connection handed in
// is claimed by exactly one thread). Under load a thread goes from one ready
// connection to the next without sleeping, where one thread per connection
// would be woken for every request.
//
// Every connection in the set was handed in by a thread that then joined its
// watch, so there are always as many free threads as connections waiting.
// Only a few of them watch at once (about one per processor; more would each
// be woken for a request another was about to take); the others wait on a
// bench. A watcher that takes a connection and may then wait (a body that
// does not fit one send, a client slow to read), or whose connection ends
// so it does not come back, first calls one from the bench when nobody else
// watches, so a ready connection is never left unserved while threads sleep.
#ifndef ORVEL_HTTP_KEPT_ALIVE_SET_H_
#define ORVEL_HTTP_KEPT_ALIVE_SET_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ready_set.h"

namespace orvel::http {

// Thread-safe. The slots and their claims are the service's; this is the
// readiness and the roster of watchers.
class KeptAliveSet {
 public:
  explicit KeptAliveSet(int watchers);
  KeptAliveSet(const KeptAliveSet&) = delete;
  KeptAliveSet& operator=(const KeptAliveSet&) = delete;

  bool valid() const { return ready_.valid(); }
  // The connection `fd` of slot `index` is watched from now until it
  // closes: every arrival of its input is reported to one watcher.
  bool Add(int fd, int index) { return ready_.Add(fd, static_cast<uint64_t>(index)); }

  // A thread without a connection: watches when fewer than the watchers do,
  // otherwise waits on the bench until it is called, or until `stopping`
  // is set and ReleaseAll runs.
  void Join(const std::atomic<uint8_t>& stopping);
  // A watcher's wait: the slot index of a ready connection (first from the
  // line of reports taken earlier), or -1 after `timeout_ms` or a nudge.
  int WaitReady(int timeout_ms);
  // A watcher stops watching to serve a connection it claimed.
  void Leave();
  // Before a thread that took a connection from the set may wait, or when
  // that connection ended: when nobody watches, one thread of the bench is
  // called to; when reports wait in the line, a watcher gets up for them.
  void KeepWatched();
  // The stop: every thread on the bench gets up.
  void ReleaseAll();

 private:
  platform::ReadySet ready_;
  const int watchers_;
  std::mutex mutex_;
  std::condition_variable bench_;
  // Joins and leaves change it without the lock; a thread going to the
  // bench and KeepWatched look at it under the lock.
  std::atomic<int> watching_{0};
  int benched_ = 0;
  int calls_ = 0;  // bench threads called and not yet up

  // Reports taken with another and not served yet, oldest first from
  // `line_head_`; `line_size_` is read without the lock.
  std::mutex line_mutex_;
  std::vector<int> line_;
  size_t line_head_ = 0;
  std::atomic<int> line_size_{0};
};

}  // namespace orvel::http

#endif  // ORVEL_HTTP_KEPT_ALIVE_SET_H_
