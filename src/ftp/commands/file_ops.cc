// File management in the backup view and the size queries of both views.
#include "ftp/commands/file_ops.h"

#include "config/path_rules.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

// The sorting folders that MakeSortedBackupFolder puts inside an ADIR folder. Each is made on its
// own, so one that fails or already exists does not stop the rest.
constexpr const char* kSortingFolders[] = {"__doc__", "__pict__", "__media__", "__other__"};

// An empty directory counts as the root, the same as "/". VirtualFolderExists answers true for
// either without touching the file system.
bool IsRoot(std::string_view dir) { return dir.empty() || dir == "/"; }

}  // namespace

// Example: ("/dir", "x") gives "/dir/x" and ("/", "x") gives "/x". An empty current_dir also gives
// "/x", because "" differs from "/" and so gets the slash. The name is appended unchecked.
std::string VirtualPathOf(std::string_view current_dir, std::string_view name) {
  std::string path(current_dir);
  if (path != "/") path += '/';
  path.append(name);
  return path;
}

bool BackupPathOfCheckedName(const vfs::VfsView& view, std::string_view current_dir,
                             std::string_view name, vfs::RealPath* real_path) {
  // The name check runs first and && stops on its failure, so BackupPathOfName only ever sees
  // names that passed it.
  return vfs::NameCheck(name) && vfs::BackupPathOfName(view, current_dir, name, real_path);
}

bool MakeBackupFolder(const vfs::VfsView& view, std::string_view current_dir, std::string_view name,
                      int64_t time) {
  vfs::RealPath path;
  if (!BackupPathOfCheckedName(view, current_dir, name, &path)) return false;
  // An existing folder makes this fail, as the tests expect. So the time below is only set on a
  // folder this call created.
  if (!vfs::MakeFolder(path)) return false;
  // A time of 0 or less leaves the file system's own time. The result of SetChangeTime is ignored,
  // so true is returned even when the time stays unset.
  if (time > 0) vfs::SetChangeTime(path, time);
  return true;
}

bool MakeSortedBackupFolder(const vfs::VfsView& view, std::string_view current_dir,
                            std::string_view name) {
  vfs::RealPath path;
  if (!BackupPathOfCheckedName(view, current_dir, name, &path)) return false;
  // IsFolder comes first so an existing folder is reused rather than failing MakeFolder. A name
  // taken by a file fails both checks, which is the only false after the name check (a.txt in the
  // tests).
  if (!vfs::IsFolder(path) && !vfs::MakeFolder(path)) return false;
  for (const char* sub : kSortingFolders) {
    // The copy keeps the root and link rule of the parent path; only the relative part grows by
    // one component.
    vfs::RealPath inside = path;
    inside.relative += '/';
    inside.relative += sub;
    vfs::MakeFolder(inside);
  }
  return true;
}

bool RenameInBackup(const vfs::VfsView& view, std::string_view current_dir, std::string_view from,
                    std::string_view to) {
  // A rename is a move within one folder. Only kMoved counts, so a refused name, a move into
  // itself and a failed move all give false.
  return MoveInBackup(view, current_dir, from, current_dir, to) == MoveOutcome::kMoved;
}

MoveOutcome MoveInBackup(const vfs::VfsView& view, std::string_view from_folder,
                         std::string_view from_name, std::string_view to_folder,
                         std::string_view to_name) {
  vfs::RealPath old_path, new_path;
  // Both names are checked before anything on disk is touched. Either one refused gives
  // kNameRefused.
  if (!BackupPathOfCheckedName(view, from_folder, from_name, &old_path) ||
      !BackupPathOfCheckedName(view, to_folder, to_name, &new_path)) {
    return MoveOutcome::kNameRefused;
  }
  // The appended "/" compares whole components. Old "dir" against new "dir/tree/inner/x" matches
  // and gives kIntoItself, while old "tree" against new "tree2" does not. The check is on text
  // only, so "/dir/tree/out" is caught here before any link is followed.
  if (new_path.relative.starts_with(old_path.relative + "/")) return MoveOutcome::kIntoItself;
  // The kernel refuses a folder moved beneath itself through a link inside
  // the root as well; its EINVAL also means a file system without the
  // no-replace move, so that case stays a plain failure.
  return vfs::Rename(old_path, new_path) ? MoveOutcome::kMoved : MoveOutcome::kFailed;
}

bool DeleteBackupFile(const vfs::VfsView& view, std::string_view current_dir,
                      std::string_view name) {
  vfs::RealPath path;
  if (!BackupPathOfCheckedName(view, current_dir, name, &path)) return false;
  // Anything whose kind is not a plain file, such as the folder "dir" or the link "out" in the
  // tests, is refused before removal.
  if (vfs::KindOf(path) != vfs::kKindFile) return false;
  return vfs::RemoveFile(path);
}

bool RemoveBackupFolder(const vfs::VfsView& view, std::string_view current_dir,
                        std::string_view name, bool whole_tree) {
  vfs::RealPath path;
  if (!BackupPathOfCheckedName(view, current_dir, name, &path)) return false;
  // A file name never reaches RemoveFolder or RemoveTree. Without whole_tree only an empty folder
  // goes, so "dir" with files in it fails.
  if (!vfs::IsFolder(path)) return false;
  return whole_tree ? vfs::RemoveTree(path) : vfs::RemoveFolder(path);
}

bool PrepareSizeArgument(std::string_view argument, std::string* out) {
  std::string arg(argument);
  // The size test keeps a bare "./" as it is. The strip runs before backslashes are converted, so
  // only a literal "./" prefix is dropped.
  if (arg.size() > 2 && arg.starts_with("./")) arg.erase(0, 2);
  vfs::BackslashesToSlashes(&arg);
  // `out` is written only on success.
  if (!vfs::PathCheck(arg)) return false;
  *out = std::move(arg);
  return true;
}

bool QuerySizeAndTimes(const vfs::VfsView& view, std::string_view current_dir,
                       std::string_view argument, platform::FileStatus* out) {
  vfs::RealPath path;
  if (view.backup_mode) {
    // The backup view only checks the text here; BackupPathOfName refuses paths that leave the
    // backup folder.
    if (argument.empty() || !vfs::FileSystemTextOk(argument)) return false;
    // An absolute argument is resolved from the backup root by passing an empty directory. For
    // example, "/a.txt" asked from "/dir" gives the root's a.txt.
    const bool absolute = argument.front() == '/';
    if (!vfs::BackupPathOfName(view, absolute ? std::string_view() : current_dir, argument,
                               &path)) {
      return false;
    }
  } else if (!vfs::ResolveFile(view, current_dir, argument, vfs::ReadRule::kSizeQuery, &path)) {
    return false;
  }
  // Folders answer too; the status kind tells them apart.
  return vfs::SizeAndTimes(path, out);
}

bool VirtualFolderExists(const vfs::VfsView& view, std::string_view current_dir,
                         std::string_view name) {
  // The root exists whatever the name, in both views.
  if (IsRoot(current_dir)) return true;
  if (view.backup_mode) {
    vfs::RealPath path;
    // With no name the current directory itself is checked, through the real folder that a listing
    // of it would use.
    if (name.empty()) {
      vfs::ListTarget target;
      if (!vfs::ResolveListing(view, current_dir, std::string_view(), &target)) return false;
      path = target.real_folder;
    } else if (!vfs::BackupPathOfName(view, current_dir, name, &path)) {
      return false;
    }
    return vfs::IsFolder(path);
  }
  if (view.shares == nullptr) return false;
  std::string share_name, rest;
  vfs::SplitResult split = vfs::SplitSharePath(current_dir, &share_name, &rest);
  // Only a path that names a share, alone or with a rest, can exist; other split results are
  // false.
  if (split != vfs::kSplitShare && split != vfs::kSplitShareRest) return false;
  const Share* share = vfs::FindShareExact(*view.shares, share_name);
  // Visibility alone decides, so a list-only share (download level -1) still answers.
  if (share == nullptr || !vfs::ShareVisible(*share, view.access_level)) return false;
  vfs::RealPath path;
  // The real path is built by hand from the share's folder and the rest of the path. The name is
  // not used.
  path.root = vfs::CleanRealPath(share->path);
  EnsureTrailingSlash(&path.root);
  path.relative = rest;
  path.links = view.wide_links ? platform::LinkRule::kWide : platform::LinkRule::kBeneath;
  // A ".." component in the rest is refused before the file system is asked.
  if (vfs::HasParentComponent(path.relative) || !vfs::FileSystemTextOk(path.Full())) return false;
  return vfs::IsFolder(path);
}

}  // namespace orvel::ftp
