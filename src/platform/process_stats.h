// Figures about this process and the machine for the status replies:
// memory in use, swap, available memory, CPU time, threads and open handles,
// read from /proc and getrusage.
#ifndef ORVEL_PLATFORM_PROCESS_STATS_H_
#define ORVEL_PLATFORM_PROCESS_STATS_H_

#include <cstdint>
#include <string_view>

namespace orvel::platform {

struct ProcessFigures {
  int64_t resident_bytes = 0;   // VmRSS: the working set
  int64_t swap_bytes = 0;       // VmSwap: what is paged out
  int64_t available_bytes = 0;  // MemAvailable of the machine
  int64_t cpu_ms = 0;           // user + system CPU time of the process
  uint32_t threads = 0;
  uint32_t handles = 0;  // open file descriptors
};

// Reads the figures; a figure that cannot be read stays 0.
ProcessFigures ReadProcessFigures();

// The value in kB of `key` ("VmRSS", "MemAvailable", ...) in a text of
// "Key:   123 kB" lines, as bytes; -1 when the key is missing.
int64_t KilobyteField(std::string_view text, std::string_view key);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_PROCESS_STATS_H_
