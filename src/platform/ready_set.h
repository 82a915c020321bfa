// Sockets waiting for input, watched together: many threads may wait on
// one set, and each report of a ready socket goes to exactly one of them. A
// socket is added once; every arrival of input after that (or the peer's
// close, or an error) is reported once, with the key it was added with.
// Input that is already there when the socket is added is reported too.
#ifndef ORVEL_PLATFORM_READY_SET_H_
#define ORVEL_PLATFORM_READY_SET_H_

#include <cstdint>

namespace orvel::platform {

// Thread-safe: any thread may Add, Wait and Nudge at once. A socket closed
// leaves the set by itself (a report may still come for it after the close;
// its key then names what it named before).
class ReadySet {
 public:
  ReadySet();
  ~ReadySet();
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  bool valid() const { return fd_ >= 0 && nudge_fd_ >= 0; }
  // Watches `fd`, reported with `key` (a socket added before gets the new
  // key). False when the system refused.
  bool Add(int fd, uint64_t key);
  // Waits up to `timeout_ms` for reports and takes up to `max` of them at
  // once (each then reported to nobody else): how many; 0 after a nudge
  // alone, -1 on time-out or failure.
  int Wait(int timeout_ms, uint64_t* keys, int max);
  bool Wait(int timeout_ms, uint64_t* key) { return Wait(timeout_ms, key, 1) > 0; }
  // Gets one waiter up (or the next one to wait) with no report.
  void Nudge();

 private:
  int fd_ = -1;
  int nudge_fd_ = -1;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_READY_SET_H_
