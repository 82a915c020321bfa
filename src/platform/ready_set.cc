// ReadySet on an epoll set with one-shot entries: a ready entry wakes one
// waiter and stays quiet until it is armed again.
#include "platform/ready_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::platform {

ReadySet::ReadySet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

ReadySet::~ReadySet() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadySet::Arm(int fd, uint64_t key) {
  if (fd_ < 0 || fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = key;
  // A socket armed before is modified; the first arm of a socket adds it.
  if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
  if (errno != ENOENT) return false;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool ReadySet::Wait(int timeout_ms, uint64_t* key) {
  if (fd_ < 0) return false;
  epoll_event event{};
  int n;
  do {
    n = ::epoll_wait(fd_, &event, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return false;
  *key = event.data.u64;
  return true;
}

}  // namespace orvel::platform
