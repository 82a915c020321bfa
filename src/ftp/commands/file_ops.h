// The file management operations of the backup view, apart from any
// command: the path each builds, the checks it makes and the change it
// does, all beneath the session's backup folder. The FTP commands of this
// dialect (MKD, ADIR, RNAM, DELE, RMD, SIZE, SIZT, EDIR) answer from these,
// and other command words for the same work can share them.
#ifndef ORVEL_FTP_COMMANDS_FILE_OPS_H_
#define ORVEL_FTP_COMMANDS_FILE_OPS_H_

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dir.h"
#include "vfs/vfs.h"

namespace orvel::ftp {

// The virtual path of `name` in `current_dir`: the directory, a "/" unless
// it is exactly "/", and the name.
std::string VirtualPathOf(std::string_view current_dir, std::string_view name);

// The error of a write or create that failed for want of room (the disk or
// the owner's quota): standard sessions answer it with 452, which clients
// read as "no room", not as a broken connection or a bad name.
inline bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// Backup path of a plain name in the current directory, after the name
// check; false for a name that fails it or a path the view refuses.
bool BackupPathOfCheckedName(const vfs::VfsView& view, std::string_view current_dir,
                             std::string_view name, vfs::RealPath* real_path);

// Creates the folder `name` in the current directory; with `time` above 0
// its last-change time is set to it (a failure there is ignored).
bool MakeBackupFolder(const vfs::VfsView& view, std::string_view current_dir, std::string_view name,
                      int64_t time);

// ADIR: the folder `name` (created unless it exists) with the four sorting
// folders inside it ("__doc__", "__pict__", "__media__", "__other__",
// failures there ignored). False only when the folder itself is missing
// and cannot be made.
bool MakeSortedBackupFolder(const vfs::VfsView& view, std::string_view current_dir,
                            std::string_view name);

// Renames the plain name `from` to the plain name `to` in the current
// directory. Never replaces an existing entry; on failure both names stay
// as they were.
bool RenameInBackup(const vfs::VfsView& view, std::string_view current_dir, std::string_view from,
                    std::string_view to);

enum class MoveOutcome : uint8_t {
  kMoved,
  kNameRefused,  // a name or folder path the view refuses
  kIntoItself,   // a folder would go into itself or a folder beneath it
  kFailed,       // missing source or target folder, a taken name, a disk
                 // error, a folder into itself through a link
};

// Moves the entry `from_name` of the folder `from_folder` to `to_name` in
// the folder `to_folder` (absolute virtual folders of the backup view,
// without "." or ".." components), a file or a folder, from one folder to
// another or within one. Never replaces an existing entry, never goes
// through a link that leaves the backup folder, and never moves a folder
// into itself; on failure everything stays as it was.
MoveOutcome MoveInBackup(const vfs::VfsView& view, std::string_view from_folder,
                         std::string_view from_name, std::string_view to_folder,
                         std::string_view to_name);

// Removes the regular file `name` (not a folder).
bool DeleteBackupFile(const vfs::VfsView& view, std::string_view current_dir,
                      std::string_view name);

// Removes the folder `name`: with `whole_tree` everything in it too (never
// entering a link), else only when it is empty.
bool RemoveBackupFolder(const vfs::VfsView& view, std::string_view current_dir,
                        std::string_view name, bool whole_tree);

// The interpreter's form of a SIZE or SIZT argument: a leading "./" is
// dropped from one longer than two bytes, "\" becomes "/"; false when the
// result fails the path check.
bool PrepareSizeArgument(std::string_view argument, std::string* out);

// Size and times of a prepared path argument. Share view: the file rule of
// downloads with the visibility rule only (list-only shares answer too);
// backup view: an absolute path below the backup folder, a relative one
// below the current directory. Folders answer too.
bool QuerySizeAndTimes(const vfs::VfsView& view, std::string_view current_dir,
                       std::string_view argument, platform::FileStatus* out);

// EDIR: the current directory (backup view: with "/" + `name` when a name
// is given) is an existing folder. The root always exists; the share view
// does not use the name.
bool VirtualFolderExists(const vfs::VfsView& view, std::string_view current_dir,
                         std::string_view name);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_FILE_OPS_H_
