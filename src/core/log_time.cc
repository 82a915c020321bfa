// Formatting of the log time prefix from the platform's local time.
#include "core/log_time.h"

#include <cstdio>

#include "platform/clock.h"

namespace orvel {

std::string_view LogTimeText::For(int64_t seconds) {
  // Formats only when the second differs from the cached one or nothing has been formatted yet;
  // seconds_ starts at -1 and size_ at 0, so the first call always formats.
  if (seconds != seconds_ || size_ == 0) {
    platform::LocalTime t;
    // When the conversion fails, the default LocalTime is formatted instead of reusing the
    // previous text.
    if (!platform::ToLocalTime(seconds, &t)) t = platform::LocalTime();
    int n = std::snprintf(text_, sizeof(text_), "%02d:%02d:%02d %d-%02d-%02d  ", t.hour, t.minute,
                          t.second, t.year, t.month, t.day);
    // snprintf returns the untruncated length, so a result that does not fit is cut to the bytes
    // actually written, and an error yields an empty prefix.
    size_ = n < 0 ? 0
                  : (static_cast<size_t>(n) < sizeof(text_) ? static_cast<size_t>(n)
                                                            : sizeof(text_) - 1);
    seconds_ = seconds;
  }
  return std::string_view(text_, size_);
}

}  // namespace orvel
