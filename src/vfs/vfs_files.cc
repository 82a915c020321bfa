// File-system operations on rooted real paths, each behind the text check.
#include "vfs/vfs_files.h"

#include "vfs/vfs.h"

namespace orvel::vfs {
namespace {

// Every operation checks the full rooted text (root + relative) first and does not touch the file
// system when it fails.
bool TextOk(const RealPath& path) { return FileSystemTextOk(path.Full()); }

}  // namespace

// Bad text is reported apart from absence. An entry that is neither folder nor file counts as
// none.
int KindOf(const RealPath& path) {
  if (!TextOk(path)) return kKindBadName;
  platform::FileStatus status;
  if (!platform::StatBeneath(path, &status)) return kKindNone;
  switch (status.kind) {
    case platform::EntryKind::kFolder:
      return kKindFolder;
    case platform::EntryKind::kFile:
      return kKindFile;
    case platform::EntryKind::kOther:
      break;
  }
  return kKindNone;
}

bool IsFolder(const RealPath& path) { return TextOk(path) && platform::IsFolderBeneath(path); }

bool IsAccessible(const RealPath& path, bool read_write) {
  return TextOk(path) && platform::IsAccessibleBeneath(path, read_write);
}

bool SizeAndTimes(const RealPath& path, platform::FileStatus* out) {
  return TextOk(path) && platform::StatBeneath(path, out);
}

platform::FileHandle OpenForReading(const RealPath& path) {
  // Regular files only: a pipe or device placed in a share would block or
  // never end.
  if (!TextOk(path)) return platform::FileHandle();
  return platform::OpenBeneath(path, platform::FileOpenMode::kRead);
}

platform::FileHandle OpenForWriting(const RealPath& path, platform::FileOpenMode mode) {
  if (!TextOk(path)) return platform::FileHandle();
  return platform::OpenBeneath(path, mode);
}

bool ReadFolder(const RealPath& path, std::vector<platform::DirEntry>* out) {
  // Cleared first, so a failed read leaves an empty list.
  out->clear();
  return TextOk(path) && platform::ReadFolderBeneath(path, out);
}

bool MakeFolder(const RealPath& path) {
  // A full path of two bytes or less, such as "/", counts as made without any file-system call.
  if (path.Full().size() <= 2) return true;
  return TextOk(path) && platform::MakeFolderBeneath(path);
}

bool RemoveFile(const RealPath& path) {
  return TextOk(path) && platform::RemoveFileBeneath(path);
}

bool RemoveFolder(const RealPath& path) {
  return TextOk(path) && platform::RemoveFolderBeneath(path);
}

bool SetChangeTime(const RealPath& path, int64_t seconds) {
  return TextOk(path) && platform::SetChangeTimeBeneath(path, seconds);
}

bool Rename(const RealPath& from, const RealPath& to) {
  // Both ends are text-checked, and the rename is left to the platform's beneath rule.
  return TextOk(from) && TextOk(to) && platform::RenameBeneath(from, to);
}

bool ReplaceFile(const RealPath& from, const RealPath& to) {
  return TextOk(from) && TextOk(to) && platform::ReplaceFileBeneath(from, to);
}

bool RemoveTree(const RealPath& path) {
  return TextOk(path) && platform::RemoveTreeBeneath(path);
}

platform::CopyOutcome CopyFile(const RealPath& from, const RealPath& to, size_t block_bytes) {
  // A bad source text reports a read failure and a bad target text a write failure, so the caller
  // can tell the two sides apart.
  if (!TextOk(from)) return platform::CopyOutcome::kReadFailed;
  if (!TextOk(to)) return platform::CopyOutcome::kWriteFailed;
  return platform::CopyFileBeneath(from, to, block_bytes);
}

}  // namespace orvel::vfs
