// `orvelftp sync`: makes a remote folder tree equal to a local one (up) or
// the other way round (down). A plan is made first (both sides listed,
// what is missing or differs by size and time, or by SHA-256 with
// `checksum`), then every folder's work moves with one joint transfer;
// against a server without joint transfers, one transfer per file. With
// `transfers` above 1, the large files of the plan move afterwards on that
// many sessions at once (the first one this sync's own, the others opened
// for it), one file per transfer; small files always stay in the folder's
// one joint transfer.
#ifndef ORVEL_CLIENT_TREE_SYNC_H_
#define ORVEL_CLIENT_TREE_SYNC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/joint_client.h"
#include "client/remote_session.h"

namespace orvel {

struct SyncOptions {
  bool checksum = false;  // compare files of equal size by SHA-256 (F256), not by time
  bool remove = false;    // --delete: what the source lacks goes from the destination
  bool force_single = false;  // one transfer per file even where joint transfers exist
  int transfers = 1;          // sessions that move large files at once
};

// Files of at least this size move on the parallel sessions when there are
// more than one.
inline constexpr int64_t kParallelFileBytes = 4 * 1024 * 1024;

struct SyncCounts {
  int64_t files_planned = 0;
  int64_t bytes_planned = 0;
  int64_t files_moved = 0;
  int64_t bytes_moved = 0;
  int64_t files_same = 0;
  int64_t deleted = 0;
  int64_t failures = 0;
  int64_t checksum_errors = 0;
  bool joint = false;  // joint transfers were used
};

class TreeSync {
 public:
  using Progress = std::function<void(const SyncCounts&)>;
  using Report = std::function<void(const std::string& message)>;
  // Opens one more session to the same server, logged in as the first; null
  // with `*error` when it cannot.
  using SessionMaker = std::function<std::unique_ptr<RemoteSession>(std::string* error)>;

  TreeSync(RemoteSession& session, SyncOptions options) : session_(session), options_(options) {}
  void set_progress(Progress progress) { progress_ = std::move(progress); }
  void set_report(Report report) { report_ = std::move(report); }
  // Needed for `transfers` above 1; without it everything uses one session.
  void set_session_maker(SessionMaker maker) { session_maker_ = std::move(maker); }

  // Local folder `local_root` to remote folder `remote_root` (absolute).
  bool Up(const std::string& local_root, const std::string& remote_root);
  // Remote folder to local folder (created when missing).
  bool Down(const std::string& remote_root, const std::string& local_root);

  const SyncCounts& counts() const { return counts_; }

 private:
  struct FileItem {
    std::string name;
    int64_t size = 0;
    int64_t time = 0;
  };
  struct FolderPlan {
    std::string remote;  // absolute remote path
    std::string local;   // local path
    std::vector<FileItem> folders_to_make;
    std::vector<FileItem> files;  // to move
    std::vector<std::string> delete_files;
    std::vector<std::string> delete_folders;
  };

  // A large file set aside for the parallel sessions.
  struct LargeFile {
    size_t plan = 0;  // index into plans_
    FileItem file;
  };

  bool PlanUp(const std::string& local, const std::string& remote, bool remote_exists);
  bool PlanDown(const std::string& remote, const std::string& local);
  bool SameByHash(const std::string& local_path, const std::string& remote_name);
  bool RunUp(FolderPlan& plan);
  bool RunDown(FolderPlan& plan);
  static std::vector<JointFile> Batch(const FolderPlan& plan);
  // Counts the joint transfer's bytes and files as they move.
  void Watch(JointClient& joint);
  void MoveBatch(JointClient& joint, std::vector<JointFile> batch, bool store);
  // Takes the large files out of the plans when they go in parallel.
  void SetLargeFilesAside();
  // Moves the large files set aside on `options_.transfers` sessions.
  void MoveLargeFiles(bool store);
  // One session's part of it: files from the shared queue until none is left.
  void MoveLargeFilesOn(RemoteSession& session, bool store);
  void MoveOneFile(RemoteSession& session, JointClient* joint, const LargeFile& item, bool store);
  bool EnsureRemoteRoot(const std::string& remote_root);
  void Failed(const std::string& message);  // counted as a failure
  void Note(const std::string& message);    // reported only
  void Tick();

  RemoteSession& session_;
  // Guards the counts and the reports while parallel sessions run.
  std::mutex mutex_;
  SessionMaker session_maker_;
  std::vector<LargeFile> large_;
  size_t next_large_ = 0;  // under mutex_
  SyncOptions options_;
  SyncCounts counts_;
  std::vector<FolderPlan> plans_;
  Progress progress_;
  Report report_;
  int joint_state_ = 0;  // 0 not tried, 1 available, -1 not available
};

// Helpers shared with the one-file commands.
std::string JoinRemote(const std::string& folder, const std::string& name);
std::string JoinLocal(const std::string& folder, const std::string& name);
bool LocalSha256(const std::string& path, std::string* hex);

}  // namespace orvel

#endif  // ORVEL_CLIENT_TREE_SYNC_H_
