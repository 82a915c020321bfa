// WakeEvent on an eventfd.
#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace orvel::platform {

// Non-blocking, so Consume returns at once when nothing is pending; if eventfd fails, fd_ stays
// negative and every call does nothing.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof(one));
}

void WakeEvent::Consume() {
  if (fd_ < 0) return;
  // One read returns the summed count and zeroes it, so a single Consume clears any number of
  // Signals.
  uint64_t value;
  (void)!::read(fd_, &value, sizeof(value));
}

}  // namespace orvel::platform
