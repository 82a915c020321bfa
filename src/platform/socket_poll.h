// Readiness waits over many sockets at once (the control connections of all
// sessions of a family, a data socket together with its control socket).
#ifndef ORVEL_PLATFORM_SOCKET_POLL_H_
#define ORVEL_PLATFORM_SOCKET_POLL_H_

#include <cstddef>
#include <vector>

#include "platform/socket.h"

namespace orvel::platform {

// What an entry waits for; combine with |.
inline constexpr unsigned kPollRead = 1;
inline constexpr unsigned kPollWrite = 2;

// A list of descriptors to wait on, filled anew (or kept) before each Wait.
// Entries are addressed by the index Add returned. A negative descriptor is
// allowed and never becomes ready.
//
// Thread safety: one thread uses a PollSet at a time.
class PollSet {
 public:
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }

  // Adds a descriptor or socket; returns its index.
  size_t Add(int fd, unsigned events);
  size_t Add(const Socket& socket, unsigned events) { return Add(socket.fd(), events); }

  // Waits up to `timeout_ms` (negative: no limit) until some entry is ready.
  // The number of entries with results, 0 on timeout, -1 when the wait failed.
  // Results of an earlier Wait are replaced.
  int Wait(int timeout_ms);

  // Data, the end of the stream, or an error is waiting: a read will tell.
  bool Readable(size_t index) const;
  // Room to send (for a connecting socket: the connect has finished).
  bool Writable(size_t index) const;
  // The socket reported an error or a hang-up, or is not a valid descriptor.
  bool Failed(size_t index) const;
  // Any of the above.
  bool Ready(size_t index) const { return entries_[index].results != 0; }

 private:
  struct Entry {
    int fd;
    unsigned events;
    unsigned results;  // kPollRead, kPollWrite, kFailedBit
  };
  static constexpr unsigned kFailedBit = 4;

  std::vector<Entry> entries_;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SOCKET_POLL_H_
