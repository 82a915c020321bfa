// The timer backup thread, its schedule and the folder mirror.
#include "services/timer_backup.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_level.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace orvel::services {
namespace {

using platform::DirEntry;
using platform::EntryKind;
using platform::RootedPath;

// The root of a pair's folder: its links resolved once, as the walk needs.
bool RootOf(const std::string& folder, RootedPath* out) {
  std::string root = platform::ResolvedFolder(folder);
  if (root.empty()) return false;
  *out = RootedPath{root, std::string(), platform::LinkRule::kBeneath};
  return true;
}

struct Listing {
  std::unordered_map<std::string, platform::FileStatus> files;
  std::unordered_set<std::string> folders;
  std::vector<std::string> file_order;    // the order the folder gave
  std::vector<std::string> folder_order;
  std::vector<std::string> leftovers;     // temporary files of killed copies
  std::vector<std::string> others;        // links to folders, special files
};

// Lists `folder`. Links to files count as the files they lead to (a link
// out of the root is not listed at all); links to folders are not entered.
bool ListFolder(const platform::BeneathFolder& folder, bool skip_hidden,
                const platform::StopCheck& stop, Listing* out) {
  std::vector<DirEntry> entries;
  if (!folder.Read(&entries, stop)) return false;
  for (DirEntry& entry : entries) {
    if (platform::IsLeftoverCopyName(entry.name) && !entry.link &&
        entry.status.kind == EntryKind::kFile) {
      out->leftovers.push_back(entry.name);
      continue;
    }
    if (skip_hidden && entry.hidden) continue;
    if (entry.status.kind == EntryKind::kFile) {
      out->file_order.push_back(entry.name);
      out->files.emplace(entry.name, entry.status);
    } else if (entry.status.kind == EntryKind::kFolder && !entry.link) {
      out->folder_order.push_back(entry.name);
      out->folders.insert(entry.name);
    } else {
      out->others.push_back(entry.name);
    }
  }
  return true;
}

bool SameFile(const platform::FileStatus& a, const platform::FileStatus& b, bool check_time) {
  return a.size == b.size && (!check_time || a.change_time == b.change_time);
}

bool SkipSpaces(const std::string& text, size_t* at) {
  while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t')) ++*at;
  return *at < text.size();
}

}  // namespace

BackupOptions BackupOptions::From(const Settings& s) {
  BackupOptions o;
  o.source[0] = s.backup_source_1;
  o.dest[0] = s.backup_dest_1;
  o.source[1] = s.backup_source_2;
  o.dest[1] = s.backup_dest_2;
  o.check_time = s.backup_checktime;
  o.skip_hidden = s.backup_nosyshidden;
  o.sync_mode = s.backup_syncmode;
  o.exec_hour = s.backup_exectime;
  o.gap_hours = s.backup_gaphours;
  o.log_level = s.log_level;
  return o;
}

int64_t ReadBackupTime(const std::string& path, int64_t now) {
  std::string text;
  if (!platform::ReadFile(path, &text, 4096)) return 0;
  size_t at = 0;
  if (!SkipSpaces(text, &at)) return 0;
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  int64_t value = 0;
  bool any = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    any = true;
    if (value > (INT64_MAX - 9) / 10) {
      value = INT64_MAX;  // beyond any real time: taken as now below
    } else {
      value = value * 10 + (text[at] - '0');
    }
    ++at;
  }
  if (!any || negative) return 0;
  return value > now ? now : value;
}

bool WriteBackupTime(const std::string& path, int64_t seconds) {
  char line[128];
  platform::LocalTime t;
  if (platform::ToLocalTime(seconds, &t)) {
    std::snprintf(line, sizeof(line), "%lld : %02d:%02d:%02d %d-%02d-%02d\r\n",
                  static_cast<long long>(seconds), t.hour, t.minute, t.second, t.year, t.month,
                  t.day);
  } else {
    std::snprintf(line, sizeof(line), "%lld : ?\r\n", static_cast<long long>(seconds));
  }
  return platform::WriteFileAtomic(path, line, 0600);
}

bool BackupDue(const BackupOptions& options, int local_hour, int64_t now, int64_t* last) {
  if (*last > now) {
    *last = now;
    return false;
  }
  return local_hour == options.exec_hour && (now - *last) / 3600 >= options.gap_hours;
}

void TimerBackup::Configure(const BackupOptions& options, std::string time_file, WL_Log* log) {
  options_ = options;
  time_file_ = std::move(time_file);
  log_ = log;
  wake_.Init();
  last_backup_ = ReadBackupTime(time_file_, platform::Now());
}

void TimerBackup::Log(const char* format, uint64_t bytes) {
  if (log_ == nullptr) return;
  log_->Printf(WL_Log::kWithTime, format, static_cast<int>(counters_.errors.load()),
               static_cast<long long>(bytes));
}

void TimerBackup::Run(const ThreadControl& tcb) {
  while (!tcb.StopRequested() && stop_.load() == 0) {
    wake_.Wait(kBackupCheckMs);
    if (tcb.StopRequested() || stop_.load() != 0) break;
    platform::SleepMs(10);
    if (cancel_.exchange(0) != 0) {
      run_now_ = 0;
      continue;
    }
    bool run = run_now_.exchange(0) != 0;
    if (!run) {
      const int64_t now = platform::Now();
      platform::LocalTime local;
      int64_t last = last_backup_.load();
      run = platform::ToLocalTime(now, &local) && BackupDue(options_, local.hour, now, &last);
      last_backup_ = last;
    }
    if (run) RunBackup();
  }
}

void TimerBackup::RunNow() {
  run_now_ = 1;
  wake_.Release();
}

void TimerBackup::RequestStop() {
  stop_ = 1;
  cancel_ = 1;
  wake_.Close();
}

void TimerBackup::RunBackup() {
  counters_.busy = 1;
  // The bracket shows the errors since start: 0 after a clean run.
  if (LogAt(options_.log_level, 1)) {
    Log("BackupThread: ready [%d] %lld\r\n", counters_.bytes.load());
  }
  const int64_t now = platform::Now();
  last_backup_ = now - 10;
  WriteBackupTime(time_file_, now);
  buffer_.reset(new (std::nothrow) char[kBackupBlockBytes]);
  for (int i = 0; i < 2; ++i) {
    if (!options_.PairComplete(i) || Stopping()) continue;
    RootedPath source;
    RootedPath dest;
    platform::BeneathFolder from;
    platform::BeneathFolder to;
    // A destination that is not there (a disk not mounted) is an error of
    // the pair, and nothing is made in its place.
    if (!RootOf(options_.source[i], &source) || !RootOf(options_.dest[i], &dest) ||
        !(from = platform::BeneathFolder::Open(source)).valid() ||
        !(to = platform::BeneathFolder::Open(dest)).valid()) {
      Fail();
      continue;
    }
    SyncFolder(from, to);
  }
  buffer_.reset();
  if (stop_.load() == 0) {
    last_backup_ = platform::Now();
    WriteBackupTime(time_file_, last_backup_.load());
    counters_.runs.fetch_add(1);
    Log("BackupThread: done [%d] %lld\r\n", counters_.bytes.load());
  }
  counters_.busy = 0;
}

void TimerBackup::SyncFolder(const platform::BeneathFolder& source,
                             const platform::BeneathFolder& dest) {
  if (Stopping()) return;
  Listing from;
  Listing to;
  if (!ListFolder(source, options_.skip_hidden, stop_check_, &from)) {
    if (!Stopping()) Fail();
    return;
  }
  // The destination is listed whole: its hidden entries are ours to keep
  // in step with the source as well (or to leave, outside sync mode).
  if (!ListFolder(dest, false, stop_check_, &to)) {
    if (!Stopping()) Fail();
    return;
  }
  for (const std::string& name : to.leftovers) dest.RemoveFile(name);
  if (options_.sync_mode) {
    // With hidden source entries skipped, hidden destination entries are
    // left alone: the source side of them was never looked at.
    auto keep_hidden = [&](const std::string& name) {
      return options_.skip_hidden && !name.empty() && name[0] == '.';
    };
    for (const std::string& name : to.file_order) {
      if (Stopping()) return;
      if (from.files.count(name) != 0 || keep_hidden(name)) continue;
      if (!dest.RemoveFile(name)) Fail();
      to.files.erase(name);
    }
    // Links to folders and special files are never a copy of ours; a
    // source entry of the same name is copied or made afresh below.
    for (const std::string& name : to.others) {
      if (Stopping()) return;
      if (keep_hidden(name)) continue;
      if (!dest.RemoveFile(name)) Fail();
    }
    for (const std::string& name : to.folder_order) {
      if (Stopping()) return;
      if (from.folders.count(name) != 0 || keep_hidden(name)) continue;
      // A stop ends even the removal of a large tree between two entries.
      if (!dest.RemoveTree(name, stop_check_) && !Stopping()) Fail();
      to.folders.erase(name);
    }
  }
  for (const std::string& name : from.file_order) {
    if (Stopping()) return;
    auto there = to.files.find(name);
    if (there != to.files.end() &&
        SameFile(from.files[name], there->second, options_.check_time)) {
      continue;
    }
    CopyOne(source, dest, name);
  }
  for (const std::string& name : from.folder_order) {
    if (Stopping()) return;
    if (to.folders.count(name) == 0 && !dest.MakeFolder(name)) {
      Fail();
      continue;
    }
    // Opened without following a link: a source folder swapped for a link
    // since the listing is an error here, never a way out of the source.
    platform::BeneathFolder from_child = source.OpenChild(name);
    platform::BeneathFolder to_child = dest.OpenChild(name);
    if (!from_child.valid() || !to_child.valid()) {
      Fail();
      continue;
    }
    SyncFolder(from_child, to_child);
  }
}

void TimerBackup::CopyOne(const platform::BeneathFolder& from, const platform::BeneathFolder& to,
                          const std::string& name) {
  if (!buffer_) {
    Fail();
    return;
  }
  platform::CopyOutcome outcome = platform::CopyFileBetween(
      from, name, to, name, buffer_.get(), kBackupBlockBytes, [this](size_t bytes) {
        const uint64_t total = counters_.bytes.fetch_add(bytes) + bytes;
        if (block_observer_) block_observer_(total);
        return !Stopping();
      });
  if (outcome == platform::CopyOutcome::kCopied || outcome == platform::CopyOutcome::kUpToDate) {
    counters_.files.fetch_add(1);
  } else {
    Fail();
  }
}

}  // namespace orvel::services
