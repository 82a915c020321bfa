// The search daemon's loop and scan.
#include "services/search_daemon.h"

#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::services {

int64_t SearchPassLimit(int64_t pool_refresh_seconds) {
  return pool_refresh_seconds >= 14400 ? pool_refresh_seconds / 10 : 8640;
}

void SearchDaemon::RequestScan() {
  scan_request_ = 1;
  wake_->Release();
}

bool SearchDaemon::Scan(const platform::StopCheck& stop) {
  const int64_t started = platform::TickMs();
  IndexScan scan;
  scan.hide_hidden = hide_hidden_;
  scan.second_level = second_level_;
  scan.stop = stop;
  SearchIndex fresh;
  BuildSearchIndex(*shares_, &scan, &fresh);
  // A scan the stop cut short would hide whatever it did not reach.
  if (scan.stopped) return false;
  cache_->Replace(fresh, (platform::TickMs() - started) / 1000, scan.skipped_folders);
  skipped_names_ = scan.skipped_names;
  scans_.fetch_add(1);
  return true;
}

void SearchDaemon::Run(const ThreadControl& tcb, const std::atomic<uint8_t>* server_stopping) {
  // The stop order waits for this thread: a scan of a large share ends
  // between two entries once it is asked to.
  const platform::StopCheck stopping = [&] {
    return tcb.StopRequested() || wake_->closing() ||
           (server_stopping != nullptr && server_stopping->load() != 0);
  };
  Scan(stopping);
  int64_t passes = 0;
  while (!stopping()) {
    wake_->Wait(kSearchPassMs);
    if (stopping()) break;
    ++passes;
    platform::SleepMs(50);
    if (passes >= pass_limit_ || scan_request_.load() != 0) {
      passes = 0;
      Scan(stopping);
      scan_request_ = 0;
    }
  }
}

}  // namespace orvel::services
