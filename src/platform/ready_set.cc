// ReadySet on an edge-triggered epoll set: an entry is reported when input
// arrives, to one waiter, and costs no call to arm it again. The nudge is an
// event counter in the same set, reported on each write.
#include "platform/ready_set.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::platform {

namespace {
constexpr uint64_t kNudgeKey = ~uint64_t{0};
constexpr int kMaxReports = 64;
}  // namespace

ReadySet::ReadySet()
    : fd_(::epoll_create1(EPOLL_CLOEXEC)), nudge_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = kNudgeKey;
  if (fd_ >= 0 && nudge_fd_ >= 0 && ::epoll_ctl(fd_, EPOLL_CTL_ADD, nudge_fd_, &event) != 0) {
    ::close(nudge_fd_);
    nudge_fd_ = -1;
  }
}

ReadySet::~ReadySet() {
  if (nudge_fd_ >= 0) ::close(nudge_fd_);
  if (fd_ >= 0) ::close(fd_);
}

bool ReadySet::Add(int fd, uint64_t key) {
  if (fd_ < 0 || fd < 0 || key == kNudgeKey) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = key;
  if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  return errno == EEXIST && ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

int ReadySet::Wait(int timeout_ms, uint64_t* keys, int max) {
  if (fd_ < 0 || max < 1) return -1;
  epoll_event events[kMaxReports];
  if (max > kMaxReports) max = kMaxReports;
  int n;
  do {
    n = ::epoll_wait(fd_, events, max, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  int taken = 0;
  for (int i = 0; i < n; ++i) {
    // The counter is never read back: each write is an edge of its own.
    if (events[i].data.u64 != kNudgeKey) keys[taken++] = events[i].data.u64;
  }
  return taken;
}

void ReadySet::Nudge() {
  if (nudge_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(nudge_fd_, &one, sizeof one);
}

}  // namespace orvel::platform
