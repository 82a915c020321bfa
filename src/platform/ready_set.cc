// ReadySet on an edge-triggered epoll set: an entry is reported when input
// arrives, to one waiter, and costs no call to arm it again.
#include "platform/ready_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::platform {

ReadySet::ReadySet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

ReadySet::~ReadySet() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadySet::Add(int fd, uint64_t key) {
  if (fd_ < 0 || fd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = key;
  if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  return errno == EEXIST && ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0;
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
