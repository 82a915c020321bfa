/*
 * Syncs a local folder tree with a remote one in either direction. Up and Down first choose the
 * mode: joint transfers when the server hands out new keys, otherwise one data connection per
 * file. They then plan every folder depth first into plans_, comparing kind, size and then time or
 * SHA-256, and only afterwards run the plans in order. With more than one transfer, files of
 * kParallelFileBytes or more go into large_ and move last on sessions that share one queue. Counts
 * live in counts_ under mutex_ and reach the caller through the progress_ and report_ callbacks.
 */
#include "client/tree_sync.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

#include "client/joint_client.h"
#include "core/digest.h"
#include "platform/crypto.h"
#include "platform/dir.h"
#include "platform/file_handle.h"

namespace orvel {
namespace {

// The same suffix RemoteSession::Download uses for its part files.
constexpr std::string_view kPartSuffix = ".orvelftp-part";

// Names this tool and the server use for files on their way in.
bool TemporaryName(const std::string& name) {
  // Such names are skipped on both sides while planning, so they are never compared, moved or
  // deleted.
  return name.ends_with(kPartSuffix) || name.starts_with(".orvel-joint-");
}

// Removes a local folder with everything in it (links removed as links).
bool RemoveLocalTree(const std::string& path) {
  // Keeps going after a failed child and returns false at the end; writing `X && ok` makes every
  // removal run even after a failure. A link to a folder is removed as a file, so its target is
  // left alone.
  std::vector<platform::DirEntry> entries;
  if (!platform::ReadFolder(path, &entries)) return false;
  bool ok = true;
  for (const platform::DirEntry& e : entries) {
    const std::string child = JoinLocal(path, e.name);
    if (e.status.kind == platform::EntryKind::kFolder && !e.link) {
      ok = RemoveLocalTree(child) && ok;
    } else {
      ok = std::remove(child.c_str()) == 0 && ok;
    }
  }
  return platform::RemoveFolder(path) && ok;
}

}  // namespace

std::string JoinRemote(const std::string& folder, const std::string& name) {
  // An empty or root folder gives "/name"; otherwise a slash joins the two: "/a" and "b" give
  // "/a/b".
  if (folder.empty() || folder == "/") return "/" + name;
  return folder + "/" + name;
}

std::string JoinLocal(const std::string& folder, const std::string& name) {
  // A trailing '/' is not doubled: "x/" and "y" give "x/y".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Hashes in 1 MiB reads and returns lowercase hex. Any open, read or digest failure gives false.
bool LocalSha256(const std::string& path, std::string* hex) {
  platform::FileHandle in = platform::FileHandle::Open(path, platform::FileOpenMode::kRead);
  if (!in.valid()) return false;
  platform::DigestContext digest(platform::DigestKind::kSha256);
  if (!digest.ok()) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    int64_t n = in.Read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!digest.Update(buffer.data(), static_cast<size_t>(n))) return false;
  }
  uint8_t out[platform::kMaxDigestBytes];
  size_t len = digest.Finish(out);
  if (len == 0) return false;
  *hex = HexLower(out, len);
  return true;
}

void TreeSync::Failed(const std::string& message) {
  // Failures and notes share the lock with the counters, so callbacks from parallel sessions never
  // overlap. A report_ or progress_ callback that called back into TreeSync would try to take the
  // same non-recursive mutex again.
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.failures++;
  if (report_) report_(message);
}

void TreeSync::Note(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (report_) report_(message);
}

void TreeSync::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress_) progress_(counts_);
}

// Any failure counts as a difference, so the file is moved; that includes no local hash or a reply
// other than 200. The reply line must be "200 " followed by 64 hex digits, compared with the local
// lowercase hex.
bool TreeSync::SameByHash(const std::string& local_path, const std::string& remote_name) {
  std::string local;
  if (!LocalSha256(local_path, &local)) return false;
  FtpReply r = session_.ftp().Command("F256 " + remote_name);
  if (r.code != 200) return false;
  std::string_view line = r.last_line();
  return line.size() >= 68 && line.substr(4, 64) == local;
}

// ---------------------------------------------------------------------------
// Large files on parallel sessions. One connection cannot keep both ends of
// a fast link busy with the per-block work; several transfers at once can.
// Each session takes the next file of one shared queue, so a session that
// cannot be opened (a per-address limit of the server) leaves its share to
// the others.

void TreeSync::SetLargeFilesAside() {
  // With one transfer there is no parallel stage, and every file stays in its folder's plan.
  if (options_.transfers <= 1) return;
  for (size_t p = 0; p < plans_.size(); ++p) {
    std::vector<FileItem>& files = plans_[p].files;
    // stable_partition keeps the small files first, in their order. The tail at or above
    // kParallelFileBytes moves to large_ with its plan index, which MoveOneFile later uses for the
    // folder paths. The planned counts already include these files.
    auto large = std::stable_partition(files.begin(), files.end(), [](const FileItem& f) {
      return f.size < kParallelFileBytes;
    });
    for (auto it = large; it != files.end(); ++it) large_.push_back({p, *it});
    files.erase(large, files.end());
  }
  // The largest first: the sessions end closer together.
  std::stable_sort(large_.begin(), large_.end(), [](const LargeFile& a, const LargeFile& b) {
    // Equal sizes keep their planning order because the sort is stable.
    return a.file.size > b.file.size;
  });
}

void TreeSync::MoveLargeFiles(bool store) {
  if (large_.empty()) return;
  // There are never more sessions than large files. With transfers 4 and two large files, the main
  // session plus one thread run; transfers 0 or below still gives one session.
  const size_t sessions =
      std::min(static_cast<size_t>(std::max(options_.transfers, 1)), large_.size());
  std::vector<std::thread> others;
  // Without session_maker_ no threads start, and the main session works through the whole queue.
  for (size_t k = 1; k < sessions && session_maker_; ++k) {
    others.emplace_back([this, store]() {
      std::string error;
      std::unique_ptr<RemoteSession> extra = session_maker_(&error);
      if (!extra) {
        // There is no retry. Because the queue is shared, the remaining sessions take the files
        // this one would have taken.
        Note("one more session could not be opened (" + error + "); the others take its files");
        return;
      }
      MoveLargeFilesOn(*extra, store);
      extra->Close();
    });
  }
  // The calling session works the queue too, then waits for every thread, so counts_ is complete
  // on return.
  MoveLargeFilesOn(session_, store);
  for (std::thread& t : others) t.join();
}

void TreeSync::MoveLargeFilesOn(RemoteSession& session, bool store) {
  std::unique_ptr<JointClient> joint;
  // Each session gets its own JointClient, bound to that session's connection.
  if (joint_state_ > 0) {
    joint = std::make_unique<JointClient>(session);
    Watch(*joint);
  }
  // An empty value means unknown. CWD is sent only when the next file's folder differs, and a
  // failed CWD clears the value so the next file tries again.
  std::string folder;  // the session's current remote folder
  for (;;) {
    LargeFile item;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // next_large_ advances under the lock, so each large file goes to exactly one session.
      if (next_large_ >= large_.size()) break;
      item = large_[next_large_++];
    }
    const FolderPlan& plan = plans_[item.plan];
    if (folder != plan.remote) {
      folder.clear();
      if (!session.ChangeDirectory(plan.remote)) {
        Failed(item.file.name + ": " + session.error());
        continue;
      }
      folder = plan.remote;
    }
    MoveOneFile(session, joint.get(), item, store);
  }
  if (joint) {
    // This session's checksum errors are added once, after its last file.
    if (joint->active() && !joint->End()) Failed(joint->error());
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.checksum_errors += static_cast<int64_t>(joint->checksum_errors());
  }
}

void TreeSync::MoveOneFile(RemoteSession& session, JointClient* joint, const LargeFile& item,
                           bool store) {
  const FolderPlan& plan = plans_[item.plan];
  const std::string local = JoinLocal(plan.local, item.file.name);
  // With a joint client the file goes as a one-file batch, so MoveBatch's retries and failure
  // reports apply and the Watch callbacks do the counting.
  if (joint != nullptr) {
    JointFile file;
    file.name = item.file.name;
    file.local_path = local;
    file.time = item.file.time;
    std::vector<JointFile> batch{file};
    MoveBatch(*joint, batch, store);
    // Each file has a transfer of its own: the next may be in another
    // folder, and a failed one leaves the next a clean start. A final
    // answer other than 226 counts, as at the end of a folder's transfer.
    if (joint->active() && !joint->End()) Failed(joint->error());
    return;
  }
  // Otherwise one data connection per file. The time-setting result is not checked, and the counts
  // take the lock because several sessions may finish files at once.
  const bool ok =
      store ? session.Upload(local, item.file.name) : session.Download(item.file.name, local);
  if (!ok) {
    Failed(session.error());
    return;
  }
  if (store) {
    session.SetRemoteTime(item.file.name, item.file.time);
  } else {
    SetLocalFileTime(local, item.file.time);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.files_moved++;
    counts_.bytes_moved += item.file.size;
  }
  Tick();
}

// ---------------------------------------------------------------------------
// Up.

bool TreeSync::EnsureRemoteRoot(const std::string& remote_root) {
  // Tries the whole path first. Only when that fails does it walk from "/" part by part, entering
  // existing parts and making missing ones; MKD's reply is ignored and the CWD after it decides.
  // "/a//b" gives CWD /, a, b, skipping the empty part. The session ends up inside the root.
  // remote_root must start with '/', since the walk begins at index 1.
  FtpConnection& ftp = session_.ftp();
  if (ftp.Command("CWD " + remote_root).positive()) return true;
  if (!ftp.Command("CWD /").positive()) return session_.Fail("cannot enter /");
  size_t start = 1;
  while (start < remote_root.size()) {
    size_t end = remote_root.find('/', start);
    if (end == std::string::npos) end = remote_root.size();
    const std::string part = remote_root.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (ftp.Command("CWD " + part).positive()) continue;
    ftp.Command("MKD " + part);
    if (!ftp.Command("CWD " + part).positive()) {
      return session_.Fail("cannot make the remote folder " + remote_root);
    }
  }
  return true;
}

// Lists the remote side only when remote_exists, so a folder still to be made costs no round trip.
bool TreeSync::PlanUp(const std::string& local, const std::string& remote, bool remote_exists) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ReadFolder(local, &entries)) {
    Failed("cannot read the folder " + local);
    return false;
  }
  std::map<std::string, RemoteEntry> there;
  if (remote_exists) {
    std::vector<RemoteEntry> listed;
    if (!session_.ChangeDirectory(remote) || !session_.List(&listed)) {
      Failed(session_.error());
      return false;
    }
    for (RemoteEntry& e : listed) {
      if (!TemporaryName(e.name)) there[e.name] = e;
    }
  }
  FolderPlan plan;
  plan.remote = remote;
  plan.local = local;
  std::vector<std::pair<std::string, bool>> children;
  std::map<std::string, bool> here;
  for (const platform::DirEntry& e : entries) {
    if (TemporaryName(e.name)) continue;
    const bool folder = e.status.kind == platform::EntryKind::kFolder;
    const bool file = e.status.kind == platform::EntryKind::kFile;
    if (e.link || (!folder && !file)) continue;  // links and special files stay behind
    here[e.name] = folder;
    auto it = there.find(e.name);
    const bool exists = it != there.end();
    // When the remote name has the other kind, that remote entry is queued for deletion, and the
    // local entry is then made or moved as new.
    if (exists && it->second.folder != folder) {
      (it->second.folder ? plan.delete_folders : plan.delete_files).push_back(e.name);
    }
    const bool same_kind = exists && it->second.folder == folder;
    if (folder) {
      if (!same_kind) plan.folders_to_make.push_back({e.name, 0, e.status.change_time});
      // The flag tells the child call whether a matching remote folder exists and can be listed.
      children.emplace_back(e.name, same_kind);
      continue;
    }
    // Size decides first. Only equal sizes fall back to the hash, with options_.checksum, or to
    // the change time.
    bool move = !same_kind || it->second.size != e.status.size;
    if (!move) {
      move = options_.checksum ? !SameByHash(JoinLocal(local, e.name), e.name)
                               : it->second.time != e.status.change_time;
    }
    if (move) {
      plan.files.push_back({e.name, e.status.size, e.status.change_time});
      counts_.files_planned++;
      counts_.bytes_planned += e.status.size;
    } else {
      counts_.files_same++;
    }
  }
  // With options_.remove, remote entries with no local counterpart are deleted. Temporary names
  // never entered `there`, so they are kept.
  if (options_.remove) {
    for (const auto& [name, entry] : there) {
      if (here.count(name) == 0) {
        (entry.folder ? plan.delete_folders : plan.delete_files).push_back(name);
      }
    }
  }
  // Each plan is added before its subfolders, so plans_ is parent-first and RunUp makes a folder
  // before its children enter it. Every subfolder is planned even after one fails.
  plans_.push_back(std::move(plan));
  bool ok = true;
  for (const auto& [name, exists] : children) {
    ok = PlanUp(JoinLocal(local, name), JoinRemote(remote, name), exists) && ok;
  }
  return ok;
}

// Turns a plan's files into joint-transfer items with local paths; large files were already
// removed from plan.files.
std::vector<JointFile> TreeSync::Batch(const FolderPlan& plan) {
  std::vector<JointFile> batch;
  batch.reserve(plan.files.size());
  for (const FileItem& file : plan.files) {
    JointFile item;
    item.name = file.name;
    item.local_path = JoinLocal(plan.local, file.name);
    item.time = file.time;
    batch.push_back(std::move(item));
  }
  return batch;
}

void TreeSync::Watch(JointClient& joint) {
  // Each chunk report takes the lock, since parallel sessions may report at the same moment.
  joint.set_progress([this](int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.bytes_moved += n;
    if (progress_) progress_(counts_);
  });
  joint.set_file_end([this](const JointFile& file) {
    // The lock is scoped to the success branch because Failed and Tick each take it themselves.
    if (file.state == JointFile::State::kDone) {
      std::lock_guard<std::mutex> lock(mutex_);
      counts_.files_moved++;
    } else {
      Failed(file.error);
    }
    Tick();
  });
}

// The batch goes in one joint transfer; when the exchange breaks, the files
// it did not try go in a new one. A transfer that settles no file at all
// ends at its first request, which the server refused (a name it does not
// take): that file fails and the rest go on, unless it happens three times
// in a row.
void TreeSync::MoveBatch(JointClient& joint, std::vector<JointFile> batch, bool store) {
  auto first_waiting = [&batch]() {
    return std::find_if(batch.begin(), batch.end(), [](const JointFile& f) {
      return f.state == JointFile::State::kWaiting;
    });
  };
  auto waiting = [&batch]() {
    return std::count_if(batch.begin(), batch.end(), [](const JointFile& f) {
      return f.state == JointFile::State::kWaiting;
    });
  };
  // Counts rounds in a row that settled no waiting file.
  int fruitless = 0;
  for (;;) {
    const auto before = waiting();
    if (before == 0) break;
    // A failed Begin stops the loop, and the files still waiting are reported below.
    if (!joint.active() && !joint.Begin(store)) break;
    if (store) {
      joint.Store(batch);
    } else {
      joint.Fetch(batch);
    }
    // A broken exchange is ended at once, so the next round begins a fresh transfer. An error from
    // that End is only noted, not counted.
    if (joint.broken() && !joint.End()) Note(joint.error());
    if (waiting() < before) {
      fruitless = 0;
      continue;
    }
    if (++fruitless >= 3) break;
    // A round that settled nothing still has a waiting file, since before was above zero, so stuck
    // points at a real entry.
    auto stuck = first_waiting();
    stuck->state = JointFile::State::kFailed;
    Failed(stuck->name + ": refused (" + joint.error() + ")");
  }
  // Files left after three fruitless rounds or a failed Begin count one failure each.
  for (JointFile& file : batch) {
    if (file.state == JointFile::State::kWaiting) {
      Failed(file.name + (store ? ": not sent (" : ": not received (") + joint.error() + ")");
    }
  }
}

bool TreeSync::RunUp(FolderPlan& plan) {
  // A folder that cannot be entered counts one failure for itself plus one per planned file.
  if (!session_.ChangeDirectory(plan.remote)) {
    Failed(session_.error());
    counts_.failures += static_cast<int64_t>(plan.files.size());
    return false;
  }
  // A plan with nothing to do still costs the CWD above but opens no transfer.
  if (plan.files.empty() && plan.folders_to_make.empty() && plan.delete_files.empty() &&
      plan.delete_folders.empty()) {
    return true;
  }
  FtpConnection& ftp = session_.ftp();
  if (joint_state_ > 0) {
    JointClient joint(session_);
    Watch(joint);
    // Deletions, new folders and files share one joint transfer. restart ends a broken transfer
    // and begins a new one; when that fails, the loop stops.
    bool started = joint.Begin(true);
    auto restart = [&]() {
      if (!joint.broken()) return true;
      if (!joint.End()) Note(joint.error());
      return joint.Begin(true);
    };
    if (!started) {
      Failed(joint.error());
      counts_.failures += static_cast<int64_t>(plan.files.size());
      return false;
    }
    // Deletions run before folders are made and files sent, so a name whose kind changed is free
    // before its new entry arrives.
    for (const std::string& name : plan.delete_files) {
      if (joint.Delete(name, false)) {
        counts_.deleted++;
      } else {
        Failed(joint.error());
        if (!restart()) break;
      }
    }
    for (const std::string& name : plan.delete_folders) {
      if (joint.Delete(name, true)) {
        counts_.deleted++;
      } else {
        Failed(joint.error());
        if (!restart()) break;
      }
    }
    for (const FileItem& folder : plan.folders_to_make) {
      if (!joint.MakeFolder(folder.name, folder.time)) {
        Failed(joint.error());
        if (!restart()) break;
      }
    }
    MoveBatch(joint, Batch(plan), true);
    // The transfer ends after the batch, and a refused end counts as one failure.
    if (joint.active() && !joint.End()) Failed(joint.error());
    return true;
  }
  // One transfer per file.
  for (const std::string& name : plan.delete_files) {
    if (ftp.Command("DELE " + name).positive()) {
      counts_.deleted++;
    } else {
      Failed("cannot delete " + JoinRemote(plan.remote, name));
    }
  }
  for (const std::string& name : plan.delete_folders) {
    if (ftp.Command("RMD " + name).positive()) {
      counts_.deleted++;
    } else {
      Failed("cannot delete " + JoinRemote(plan.remote, name));
    }
  }
  for (const FileItem& folder : plan.folders_to_make) ftp.Command("MKD " + folder.name);
  for (const FileItem& file : plan.files) {
    if (session_.Upload(JoinLocal(plan.local, file.name), file.name)) {
      session_.SetRemoteTime(file.name, file.time);
      counts_.files_moved++;
      counts_.bytes_moved += file.size;
    } else {
      Failed(session_.error());
    }
    Tick();
  }
  return true;
}

bool TreeSync::Up(const std::string& local_root, const std::string& remote_root) {
  platform::FileStatus st;
  // The local root must be an existing folder.
  if (!platform::StatPath(local_root, &st) || st.kind != platform::EntryKind::kFolder) {
    return session_.Fail(local_root + " is not a folder");
  }
  if (!EnsureRemoteRoot(remote_root)) return false;
  // A probe JointClient asks for new keys: joint_state_ becomes 1 when that works, and -1
  // otherwise or with force_single. It is set before any run step reads it.
  if (!options_.force_single) {
    JointClient probe(session_);
    joint_state_ = probe.NewKeys() ? 1 : -1;
  } else {
    joint_state_ = -1;
  }
  counts_.joint = joint_state_ > 0;
  // EnsureRemoteRoot has just made or entered the root, so it is listed as existing.
  PlanUp(local_root, remote_root, true);
  SetLargeFilesAside();
  // This first Tick reports the planned totals before anything moves.
  Tick();
  // Plans run parent-first. RunUp's return values are not used, since every failure is already in
  // counts_.
  for (FolderPlan& plan : plans_) RunUp(plan);
  // Large files move last, after RunUp has made their remote folders.
  MoveLargeFiles(true);
  // Success means no failure was counted during planning or running.
  return counts_.failures == 0;
}

// ---------------------------------------------------------------------------
// Down.

bool TreeSync::PlanDown(const std::string& remote, const std::string& local) {
  // The remote folder must be listable. The local one may be missing: entries then stays empty and
  // every remote file is planned.
  std::vector<RemoteEntry> listed;
  if (!session_.ChangeDirectory(remote) || !session_.List(&listed)) {
    Failed(session_.error());
    return false;
  }
  std::vector<platform::DirEntry> entries;
  platform::ReadFolder(local, &entries);  // a missing folder is made later
  // The map points into entries, which does not change again in this function.
  std::map<std::string, const platform::DirEntry*> here;
  for (const platform::DirEntry& e : entries) {
    if (!TemporaryName(e.name)) here[e.name] = &e;
  }
  FolderPlan plan;
  plan.remote = remote;
  plan.local = local;
  std::vector<std::string> children;
  std::map<std::string, bool> there;
  for (const RemoteEntry& e : listed) {
    if (TemporaryName(e.name)) continue;
    there[e.name] = e.folder;
    auto it = here.find(e.name);
    const bool exists = it != here.end();
    // A link to a folder counts as a file here, so a kind clash removes the link and not its
    // target.
    const bool local_folder =
        exists && it->second->status.kind == platform::EntryKind::kFolder && !it->second->link;
    if (exists && local_folder != e.folder) {
      (local_folder ? plan.delete_folders : plan.delete_files).push_back(e.name);
    }
    // Every remote folder is planned recursively, whatever exists locally.
    if (e.folder) {
      children.push_back(e.name);
      continue;
    }
    const bool same_kind = exists && !local_folder;
    bool move = !same_kind || it->second->status.size != e.size;
    if (!move) {
      move = options_.checksum ? !SameByHash(JoinLocal(local, e.name), e.name)
                               : it->second->status.change_time != e.time;
    }
    if (move) {
      plan.files.push_back({e.name, e.size, e.time});
      counts_.files_planned++;
      counts_.bytes_planned += e.size;
    } else {
      counts_.files_same++;
    }
  }
  if (options_.remove) {
    // With options_.remove, local entries unknown on the server are deleted. Temporary names were
    // left out of `here`, so part files survive.
    for (const auto& [name, entry] : here) {
      if (there.count(name) == 0) {
        const bool folder = entry->status.kind == platform::EntryKind::kFolder && !entry->link;
        (folder ? plan.delete_folders : plan.delete_files).push_back(name);
      }
    }
  }
  plans_.push_back(std::move(plan));
  bool ok = true;
  for (const std::string& name : children) {
    ok = PlanDown(JoinRemote(remote, name), JoinLocal(local, name)) && ok;
  }
  return ok;
}

bool TreeSync::RunDown(FolderPlan& plan) {
  platform::FileStatus st;
  // A missing local folder is made first. The result is not checked, so a failure shows up as
  // failed downloads.
  if (!platform::StatPath(plan.local, &st)) platform::MakeFolder(plan.local);
  for (const std::string& name : plan.delete_files) {
    if (std::remove(JoinLocal(plan.local, name).c_str()) == 0) {
      counts_.deleted++;
    } else {
      Failed("cannot delete " + JoinLocal(plan.local, name));
    }
  }
  for (const std::string& name : plan.delete_folders) {
    if (RemoveLocalTree(JoinLocal(plan.local, name))) {
      counts_.deleted++;
    } else {
      Failed("cannot delete " + JoinLocal(plan.local, name));
    }
  }
  // Deletions need no server, so a plan with no files stops before the CWD.
  if (plan.files.empty()) return true;
  if (!session_.ChangeDirectory(plan.remote)) {
    Failed(session_.error());
    counts_.failures += static_cast<int64_t>(plan.files.size());
    return false;
  }
  if (joint_state_ > 0) {
    JointClient joint(session_);
    Watch(joint);
    if (!joint.Begin(false)) {
      Failed(joint.error());
      counts_.failures += static_cast<int64_t>(plan.files.size());
      return false;
    }
    MoveBatch(joint, Batch(plan), false);
    // The checksum errors of this folder's joint transfer are added to the counts.
    counts_.checksum_errors += static_cast<int64_t>(joint.checksum_errors());
    if (joint.active() && !joint.End()) Failed(joint.error());
    return true;
  }
  for (const FileItem& file : plan.files) {
    const std::string path = JoinLocal(plan.local, file.name);
    // Download writes a part file and renames it into place; the time is set afterwards and its
    // result is not checked.
    if (session_.Download(file.name, path)) {
      SetLocalFileTime(path, file.time);
      counts_.files_moved++;
      counts_.bytes_moved += file.size;
    } else {
      Failed(session_.error());
    }
    Tick();
  }
  return true;
}

bool TreeSync::Down(const std::string& remote_root, const std::string& local_root) {
  // The mode is chosen before planning. Down makes no remote root, because the remote root must
  // already be listable.
  if (!options_.force_single) {
    JointClient probe(session_);
    joint_state_ = probe.NewKeys() ? 1 : -1;
  } else {
    joint_state_ = -1;
  }
  counts_.joint = joint_state_ > 0;
  // A planning failure ends the run only when not even the root was planned. Otherwise the
  // existing plans still run, and the failure already counted makes the result false.
  if (!PlanDown(remote_root, local_root)) {
    if (plans_.empty()) return false;
  }
  SetLargeFilesAside();
  Tick();
  for (FolderPlan& plan : plans_) RunDown(plan);
  // Large files move last, after RunDown has made every local folder they go into.
  MoveLargeFiles(false);
  return counts_.failures == 0;
}

}  // namespace orvel
