// The search daemon: one thread that builds the search cache at start and
// again about once a day (or every Timeout_PoolRefresh seconds from four
// hours on), and at once when SUDO 0 asks for it.
#ifndef ORVEL_SERVICES_SEARCH_DAEMON_H_
#define ORVEL_SERVICES_SEARCH_DAEMON_H_

#include <atomic>
#include <cstdint>

#include "config/shares.h"
#include "core/thread_control.h"
#include "core/wait_mutex.h"
#include "services/search_index.h"

namespace orvel::services {

// A pass waits this long on the wake object.
inline constexpr int64_t kSearchPassMs = 10000;

// Passes between two scans: 8640, or refresh / 10 when the refresh time is
// 14400 seconds or more.
int64_t SearchPassLimit(int64_t pool_refresh_seconds);

// Thread safety: Run is the thread body; RequestScan and the figures may be
// used from any thread.
class SearchDaemon {
 public:
  // `shares` must outlive the thread; `wake` is the shared wake object the
  // passes wait on.
  SearchDaemon(SearchCache* cache, const ShareTable* shares, WL_WaitMutex* wake)
      : cache_(cache), shares_(shares), wake_(wake) {}

  void Configure(bool hide_hidden, bool second_level, int64_t pool_refresh_seconds) {
    hide_hidden_ = hide_hidden;
    second_level_ = second_level;
    pass_limit_ = SearchPassLimit(pool_refresh_seconds);
  }

  void Run(const ThreadControl& tcb, const std::atomic<uint8_t>* server_stopping);
  // SUDO 0: a scan at the end of the pass under way.
  void RequestScan();
  // Builds the index and puts it in the cache (the thread, or a test);
  // false, and the cache as it was, when `stop` ended the scan early.
  bool Scan(const platform::StopCheck& stop = nullptr);

  uint64_t scans() const { return scans_.load(); }
  uint64_t skipped_names() const { return skipped_names_.load(); }

 private:
  SearchCache* const cache_;
  const ShareTable* const shares_;
  WL_WaitMutex* const wake_;
  bool hide_hidden_ = true;
  bool second_level_ = false;
  int64_t pass_limit_ = 8640;
  std::atomic<uint8_t> scan_request_{0};
  std::atomic<uint64_t> scans_{0};
  std::atomic<uint64_t> skipped_names_{0};
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_SEARCH_DAEMON_H_
