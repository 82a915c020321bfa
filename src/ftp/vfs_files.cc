// File-system operations on real paths, each behind the text check.
#include "ftp/vfs_files.h"

#include "ftp/vfs.h"
#include "platform/file.h"

namespace orvel::ftp {

int KindOf(const std::string& path) {
  if (!FileSystemTextOk(path)) return kKindBadName;
  platform::FileStatus status;
  if (!platform::StatPath(path, &status)) return kKindNone;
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

bool IsFolder(const std::string& path) {
  if (path.empty() || !FileSystemTextOk(path)) return false;
  // The status of "folder/." also proves that the folder may be entered.
  std::string probe = path;
  probe += probe.back() == '/' ? "." : "/.";
  platform::FileStatus status;
  return platform::StatPath(probe, &status) && status.kind == platform::EntryKind::kFolder;
}

bool IsAccessible(const std::string& path, bool read_write) {
  return FileSystemTextOk(path) && platform::IsAccessible(path, read_write);
}

bool SizeAndTimes(const std::string& path, platform::FileStatus* out) {
  return FileSystemTextOk(path) && platform::StatPath(path, out);
}

platform::FileHandle OpenForReading(const std::string& path) {
  // A pipe or device placed in a share would block or never end.
  if (KindOf(path) != kKindFile) return platform::FileHandle();
  return platform::FileHandle::Open(path, platform::FileOpenMode::kRead);
}

bool MakeFolder(const std::string& path) {
  if (path.size() <= 2) return true;
  return FileSystemTextOk(path) && platform::MakeFolder(path);
}

bool RemoveFile(const std::string& path) {
  return FileSystemTextOk(path) && platform::RemoveFile(path);
}

bool RemoveFolder(const std::string& path) {
  return FileSystemTextOk(path) && platform::RemoveFolder(path);
}

}  // namespace orvel::ftp
