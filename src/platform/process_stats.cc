// Process figures from /proc/self/status, /proc/meminfo, getrusage and the
// entries of /proc/self/fd.
#include "platform/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace orvel::platform {
namespace {

// A small /proc file, whole (they are a few kB).
std::string ReadSmallFile(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    // A read error ends the loop like end of file; a file that cannot be opened gives an empty
    // text.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Reading stops once the text passes 1 MiB (1u << 20).
    if (text.size() > (1u << 20)) break;
  }
  ::close(fd);
  return text;
}

uint32_t CountFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint32_t count = 0;
  while (const dirent* e = ::readdir(dir)) {
    // Skips '.' and '..', and any other name starting with a dot.
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // The directory stream's own descriptor is not one of ours.
  return count > 0 ? count - 1 : 0;
}

int64_t PlainField(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The key must be followed directly by ':', so "VmRS" does not match "VmRSS:" and "VmRSS" does
    // not match "VmRSSx:".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(key.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    int64_t value = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Only the leading digits after the blanks count: "  2048 kB" gives 2048. The first line with
    // the key decides, and "abc kB" gives -1.
    if (ec != std::errc() || p == rest.data()) return -1;
    return value;
  }
  return -1;
}

}  // namespace

int64_t KilobyteField(std::string_view text, std::string_view key) {
  int64_t kb = PlainField(text, key);
  // 2048 kB becomes 2097152 bytes.
  return kb < 0 ? -1 : kb * 1024;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  const std::string status = ReadSmallFile("/proc/self/status");
  // A missing field gives -1, which max turns into 0.
  f.resident_bytes = std::max<int64_t>(0, KilobyteField(status, "VmRSS"));
  f.swap_bytes = std::max<int64_t>(0, KilobyteField(status, "VmSwap"));
  f.threads = static_cast<uint32_t>(std::max<int64_t>(0, PlainField(status, "Threads")));
  const std::string meminfo = ReadSmallFile("/proc/meminfo");
  f.available_bytes = std::max<int64_t>(0, KilobyteField(meminfo, "MemAvailable"));
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    // Seconds and microseconds are summed separately: 1 s 600000 us of user time plus 0 s 500000
    // us of system time gives 1000 + 1100 = 2100 ms.
    f.cpu_ms = (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  }
  f.handles = CountFds();
  return f;
}

}  // namespace orvel::platform
