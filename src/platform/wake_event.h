// A wake-up that a poll can wait on beside sockets: one thread signals,
// the thread in PollSet::Wait wakes. Signals before the wait are kept until
// Consume().
#ifndef ORVEL_PLATFORM_WAKE_EVENT_H_
#define ORVEL_PLATFORM_WAKE_EVENT_H_

namespace orvel::platform {

// Thread-safe: any thread may Signal(); one thread polls fd() and Consume()s.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Readable while signalled.
  int fd() const { return fd_; }
  void Signal();
  // Clears the signal.
  void Consume();

 private:
  int fd_ = -1;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_WAKE_EVENT_H_
