// The timer backup: one thread that mirrors up to two folders into their
// backup folders once in a number of hours, at a given hour of the day (or
// at once on BKUP). New and changed files are copied, missing subfolders
// made, and in sync mode what the source no longer has is removed from the
// destination. The time of the last backup survives restarts in
// config/bktime.txt.
//
// Every file operation goes beneath the pair's two folders: the source is
// read without following a link out of it (links to folders are not
// entered at all, so a loop of links cannot trap the walk), and a file is
// written beside its target under a temporary name and renamed over it
// only when whole, so a run that is stopped, killed or out of room never
// leaves a truncated file under a real name and never loses the older copy.
// Temporary files a killed run left behind are removed by the next run.
#ifndef ORVEL_SERVICES_TIMER_BACKUP_H_
#define ORVEL_SERVICES_TIMER_BACKUP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/settings.h"
#include "core/log.h"
#include "core/thread_control.h"
#include "core/wait_mutex.h"
#include "platform/beneath.h"

namespace orvel::services {

// Copies go in blocks of this size.
inline constexpr size_t kBackupBlockBytes = 1024 * 1024;
// The thread looks at the schedule this often (milliseconds).
inline constexpr int64_t kBackupCheckMs = 480000;

struct BackupOptions {
  std::string source[2];  // a pair counts when both folders are longer
  std::string dest[2];    // than one character
  bool check_time = true;
  bool skip_hidden = true;
  bool sync_mode = false;
  int exec_hour = 1;
  int gap_hours = 168;
  int log_level = 0;

  static BackupOptions From(const Settings& settings);
  bool PairComplete(int i) const { return source[i].size() > 1 && dest[i].size() > 1; }
  // Enable_backup aside: at least one pair is complete.
  bool AnyPair() const { return PairComplete(0) || PairComplete(1); }
};

// Counters since start, read by any thread.
struct BackupCounters {
  std::atomic<uint64_t> files{0};   // files handled without error
  std::atomic<uint64_t> bytes{0};   // bytes copied
  std::atomic<uint64_t> errors{0};  // entries that failed
  std::atomic<uint32_t> runs{0};    // backups finished
  std::atomic<uint8_t> busy{0};     // a backup is running
};

// config/bktime.txt: the first number of the first line, negative as 0 and
// a time after `now` as `now`; 0 when the file cannot be read.
int64_t ReadBackupTime(const std::string& path, int64_t now);
// Writes "<seconds> : <local time text>\r\n" whole (beside it, renamed).
bool WriteBackupTime(const std::string& path, int64_t seconds);

// The schedule: due when `local_hour` is the backup hour and at least the
// gap of whole hours has passed since `*last`. A `*last` in the future is
// set to `now` (and nothing is due).
bool BackupDue(const BackupOptions& options, int local_hour, int64_t now, int64_t* last);

// Thread safety: Run is the thread body; RunBackup runs on that thread (or
// on a test's thread when no thread runs); RunNow, RequestStop and the
// counters may be used from any thread.
class TimerBackup {
 public:
  TimerBackup() = default;
  TimerBackup(const TimerBackup&) = delete;
  TimerBackup& operator=(const TimerBackup&) = delete;

  // Before the thread starts: the options, the path of bktime.txt (whose
  // time is read now) and the log (may be null).
  void Configure(const BackupOptions& options, std::string time_file, WL_Log* log);
  const BackupOptions& options() const { return options_; }

  // The thread body: waits up to kBackupCheckMs on its wake object, then
  // runs a backup when asked to or when one is due. Ends on the stop
  // request of `tcb` or of RequestStop.
  void Run(const ThreadControl& tcb);

  // BKUP: a backup at the next wake, which comes at once.
  void RunNow();
  // Sets stop and cancel (ending a copy in progress) and wakes the thread.
  void RequestStop();

  // One backup of every complete pair (the log lines, bktime.txt, counters).
  void RunBackup();

  const BackupCounters& counters() const { return counters_; }
  int64_t last_backup() const { return last_backup_.load(); }

  // Tests: called on the backup's thread after every block copied, with
  // the bytes copied since start (set before the backup runs).
  void SetBlockObserver(std::function<void(uint64_t)> observer) {
    block_observer_ = std::move(observer);
  }

 private:
  bool Stopping() const { return stop_.load() != 0 || cancel_.load() != 0; }
  // Mirrors the folder `source` into `dest` with everything below. The two
  // stay open while their entries are worked on (one walk per folder, not
  // one per file), so a folder swapped for a link in the meantime is never
  // followed: the work stays in the folder that was listed.
  void SyncFolder(const platform::BeneathFolder& source, const platform::BeneathFolder& dest);
  void CopyOne(const platform::BeneathFolder& from, const platform::BeneathFolder& to,
               const std::string& name);
  void Fail() { counters_.errors.fetch_add(1); }
  void Log(const char* format, uint64_t bytes);

  BackupOptions options_;
  std::string time_file_;
  WL_Log* log_ = nullptr;
  WL_WaitMutex wake_;
  std::atomic<uint8_t> stop_{0};
  std::atomic<uint8_t> cancel_{0};
  std::atomic<uint8_t> run_now_{0};
  std::atomic<int64_t> last_backup_{0};
  BackupCounters counters_;
  std::function<void(uint64_t)> block_observer_;
  // The copy buffer of the run in progress (kBackupBlockBytes), taken once
  // per run as every copy of the run uses it in turn.
  std::unique_ptr<char[]> buffer_;
  // Stopping() for the platform's long loops (folder reading, removal).
  platform::StopCheck stop_check_ = [this] { return Stopping(); };
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_TIMER_BACKUP_H_
