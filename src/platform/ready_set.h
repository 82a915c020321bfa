// Sockets waiting for input, watched together: many threads may wait on
// one set, and each ready socket is handed to exactly one of them. A socket
// is armed once per wait; when it turns readable (or fails, or the peer
// closes) one waiting thread gets its key and the socket is disarmed until
// it is armed again.
#ifndef ORVEL_PLATFORM_READY_SET_H_
#define ORVEL_PLATFORM_READY_SET_H_

#include <cstdint>

namespace orvel::platform {

// Thread-safe: any thread may Arm and Wait at once. A socket closed while
// armed leaves the set by itself.
class ReadySet {
 public:
  ReadySet();
  ~ReadySet();
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Watches `fd` for one readiness, to be reported with `key`. False when
  // the system refused (the caller then waits on the socket itself).
  bool Arm(int fd, uint64_t key);
  // Waits up to `timeout_ms` for one armed socket to turn ready: true with
  // its key, false on time-out or failure.
  bool Wait(int timeout_ms, uint64_t* key);

 private:
  int fd_ = -1;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_READY_SET_H_
