// The disk I/O daemon: one thread that takes the jobs RCPY queues and runs
// them one after another (file copies and the clean-up of names in a
// folder), always beneath the backup folder the job was made in.
#ifndef ORVEL_SERVICES_DISK_IO_DAEMON_H_
#define ORVEL_SERVICES_DISK_IO_DAEMON_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/thread_control.h"
#include "services/disk_jobs.h"

namespace orvel::services {

// Copies go in blocks of this size.
inline constexpr size_t kCopyBlockBytes = 512 * 1024;

// The counters the daemon keeps; read by any thread.
struct DiskIoCounters {
  std::atomic<uint64_t> jobs_done{0};
  std::atomic<uint64_t> read_failures{0};
  std::atomic<uint64_t> write_failures{0};
};

// Thread safety: Run is the body of the one daemon thread; RunOneJob is
// called by it (and by tests, which then run no thread); the counters are
// atomics.
class DiskIoDaemon {
 public:
  explicit DiskIoDaemon(DiskJobQueue* queue) : queue_(queue) {}

  // The thread body: waits for message 1034 and runs the oldest job; when
  // that succeeds (and the server is not stopping) one more. Ends when the
  // control block's stop request is set (the stop wakes it with a message).
  void Run(const ThreadControl& tcb, const std::atomic<uint8_t>* server_stopping);

  // Takes the oldest job and runs it; false when none waited or it failed.
  bool RunOneJob();

  const DiskIoCounters& counters() const { return counters_; }

 private:
  bool RunJob(const DiskJob& job);

  DiskJobQueue* const queue_;
  DiskIoCounters counters_;
};

// Mode 5 on one name: `name` without every occurrence of `text` in its base
// (the part before an extension of fewer than 10 characters), runs of blanks
// and of dots shrunk to one, blanks trimmed at both ends, the extension put
// back. Empty when the name is to stay as it is.
std::string CleanedName(std::string_view name, std::string_view text);

// Mode 5 on a folder: the files directly in `folder`, then for every folder
// in it the files directly inside and the folder itself, get their cleaned
// names. Hidden and system entries and links are passed over; a new name
// that is taken already leaves the entry as it is. Returns the number of
// entries renamed, -1 when `text` fails the name check or the folder cannot
// be read.
int CleanNamesInFolder(const platform::RootedPath& folder, std::string_view text);

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_DISK_IO_DAEMON_H_
