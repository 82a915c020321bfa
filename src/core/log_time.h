// The local-time prefix that begins every timed log line:
// "%02d:%02d:%02d %d-%02d-%02d  " (time, date, two blanks).
#ifndef ORVEL_CORE_LOG_TIME_H_
#define ORVEL_CORE_LOG_TIME_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvel {

// Keeps the prefix of the last second asked for, so lines in the same second
// cost no new formatting. Not thread-safe: each log keeps one under its lock.
class LogTimeText {
 public:
  // Room for the prefix of any year and its terminating zero.
  static constexpr size_t kCapacity = 48;

  // The prefix for `seconds` since 1970, in local time.
  std::string_view For(int64_t seconds);

 private:
  int64_t seconds_ = -1;
  char text_[kCapacity] = {};
  size_t size_ = 0;
};

}  // namespace orvel

#endif  // ORVEL_CORE_LOG_TIME_H_
