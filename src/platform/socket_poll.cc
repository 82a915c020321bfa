// Readiness waits over many descriptors with poll(). The entries are copied
// into a per-thread pollfd array so no system type shows in the header.
#include "platform/socket_poll.h"

#include <poll.h>

#include <cstdint>

#include "platform/poll_retry.h"

namespace orvel::platform {

// Appends the entry with no results yet. The index is its position in entries_, so it stays good
// until Clear.
size_t PollSet::Add(int fd, unsigned events) {
  entries_.push_back(Entry{fd, events, 0});
  return entries_.size() - 1;
}

int PollSet::Wait(int timeout_ms) {
  // Kept per thread and only resized, so repeated Waits on one thread reuse its storage. Each
  // PollSet is still filled on its own.
  thread_local std::vector<pollfd> fds;
  fds.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    // Cleared first, so a wait that fails or times out returns before the loop below and leaves no
    // entry ready from an earlier Wait.
    e.results = 0;
    fds[i].fd = e.fd;
    fds[i].events = static_cast<short>(((e.events & kPollRead) ? POLLIN : 0) |
                                       ((e.events & kPollWrite) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int n = PollRetrying(fds.data(), fds.size(), timeout_ms);
  // A negative count from the wait becomes -1, and zero (a timeout) stays 0.
  if (n <= 0) return n < 0 ? -1 : 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    short r = fds[i].revents;
    unsigned results = 0;
    // Hang-up and error count as readable only for entries that asked to read, so the caller's
    // next receive reports the outcome. Write readiness needs POLLOUT itself.
    if ((entries_[i].events & kPollRead) && (r & (POLLIN | POLLHUP | POLLERR))) {
      results |= kPollRead;
    }
    if (r & POLLOUT) results |= kPollWrite;
    if (r & (POLLERR | POLLHUP | POLLNVAL)) results |= kFailedBit;
    entries_[i].results = results;
  }
  return n;
}

bool PollSet::Readable(size_t index) const { return entries_[index].results & kPollRead; }
bool PollSet::Writable(size_t index) const { return entries_[index].results & kPollWrite; }
bool PollSet::Failed(size_t index) const { return entries_[index].results & kFailedBit; }

}  // namespace orvel::platform
