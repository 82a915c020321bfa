// The disk I/O daemon's loop and its two kinds of work.
#include "services/disk_io_daemon.h"

#include <vector>

#include "config/text_util.h"
#include "core/thread_message.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::services {
namespace {

constexpr int64_t kMessageWaitMs = 1000;
// An extension is the part from the last "." on when it is this short.
constexpr size_t kMaxExtensionChars = 10;

bool IsBlank(char c) { return c == ' '; }

// Code points in a UTF-8 text (continuation bytes are not counted).
size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

void ReplaceAll(std::string* text, std::string_view what, std::string_view with) {
  for (;;) {
    size_t at = text->find(what);
    if (at == std::string::npos) return;
    text->replace(at, what.size(), with);
  }
}

bool IsPlainEntry(const platform::DirEntry& entry) {
  return !entry.hidden && !entry.link && entry.status.kind != platform::EntryKind::kOther;
}

platform::RootedPath Child(const platform::RootedPath& folder, const std::string& name) {
  platform::RootedPath child = folder;
  if (!child.relative.empty() && child.relative.back() != '/') child.relative += '/';
  child.relative += name;
  return child;
}

// Cleans the name of `entry` in `folder`; true when it was renamed.
bool CleanOne(const platform::RootedPath& folder, const std::string& name, std::string_view text) {
  std::string cleaned = CleanedName(name, text);
  if (cleaned.empty() || cleaned == name || !vfs::NameCheck(cleaned)) return false;
  return vfs::Rename(Child(folder, name), Child(folder, cleaned));
}

// The files directly in `folder`; the folders go to `folders` when given.
int CleanFiles(const platform::RootedPath& folder, std::string_view text,
               std::vector<std::string>* folders) {
  std::vector<platform::DirEntry> entries;
  if (!vfs::ReadFolder(folder, &entries)) return -1;
  int renamed = 0;
  for (const platform::DirEntry& entry : entries) {
    if (!IsPlainEntry(entry)) continue;
    if (entry.status.kind == platform::EntryKind::kFolder) {
      if (folders != nullptr) folders->push_back(entry.name);
      continue;
    }
    if (CleanOne(folder, entry.name, text)) ++renamed;
  }
  return renamed;
}

}  // namespace

std::string CleanedName(std::string_view name, std::string_view text) {
  if (name == "." || name == ".." || text.empty()) return {};
  std::string_view base = name;
  std::string_view extension;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && CharCount(name.substr(dot)) < kMaxExtensionChars) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (base.size() <= text.size() || base.find(text) == std::string_view::npos) return {};
  std::string result(base);
  ReplaceAll(&result, text, "");
  ReplaceAll(&result, "  ", " ");
  ReplaceAll(&result, "..", ".");
  size_t first = 0;
  while (first < result.size() && IsBlank(result[first])) ++first;
  size_t last = result.size();
  while (last > first && IsBlank(result[last - 1])) --last;
  result = result.substr(first, last - first);
  if (result.empty()) return {};
  result.append(extension);
  return result;
}

int CleanNamesInFolder(const platform::RootedPath& folder, std::string_view text) {
  if (!vfs::NameCheck(text)) return -1;
  std::vector<std::string> folders;
  int renamed = CleanFiles(folder, text, &folders);
  if (renamed < 0) return -1;
  for (const std::string& name : folders) {
    int inside = CleanFiles(Child(folder, name), text, nullptr);
    if (inside > 0) renamed += inside;
    if (CleanOne(folder, name, text)) ++renamed;
  }
  return renamed;
}

void DiskIoDaemon::Run(const ThreadControl& tcb, const std::atomic<uint8_t>* server_stopping) {
  auto stopping = [&] {
    return tcb.StopRequested() || (server_stopping != nullptr && server_stopping->load() != 0);
  };
  queue_->Attach(tcb.thread_id.load());
  while (!tcb.StopRequested()) {
    uint32_t msg = 0;
    if (!GetThreadMessageTimeout(&msg, kMessageWaitMs) || msg != kMsgNewWork) continue;
    if (stopping()) break;
    if (RunOneJob() && !stopping()) RunOneJob();
  }
  queue_->Detach();
}

bool DiskIoDaemon::RunOneJob() {
  DiskJob job;
  if (!queue_->Pop(&job)) return false;
  bool ok = RunJob(job);
  if (ok) counters_.jobs_done.fetch_add(1);
  return ok;
}

bool DiskIoDaemon::RunJob(const DiskJob& job) {
  if (job.mode < 4) {
    const std::string first = job.first.Full();
    const std::string second = job.second.Full();
    if (job.first.relative.empty() || job.second.relative.empty()) return false;
    if (EqualsIgnoreCase(first, second)) return true;
    if (job.mode != 0) return false;
    switch (vfs::CopyFile(job.first, job.second, kCopyBlockBytes)) {
      case platform::CopyOutcome::kCopied:
      case platform::CopyOutcome::kUpToDate:
        return true;
      case platform::CopyOutcome::kReadFailed:
        counters_.read_failures.fetch_add(1);
        return false;
      case platform::CopyOutcome::kWriteFailed:
      case platform::CopyOutcome::kCancelled:
        counters_.write_failures.fetch_add(1);
        return false;
    }
    return false;
  }
  if (job.mode == 5) return CleanNamesInFolder(job.first, job.text) > 0;
  return false;
}

}  // namespace orvel::services
