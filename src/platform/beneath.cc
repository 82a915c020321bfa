// The confined path walk: one component at a time from a descriptor of the
// root, links read and resolved here (never by the kernel), ".." popping
// the folders already walked and never rising above the root.
#include "platform/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>
#include <utility>

#include "platform/beneath_walk.h"
#include "platform/fault_injection.h"
#include "platform/stat_at.h"

namespace orvel::platform {
namespace {

using namespace beneath_walk;  // NOLINT: the walk is this file's own machinery

// Runs every rooted file call either as a plain-path shortcut (for kWide reads and stats) or as a
// Walk over the relative path. Walk calls back with a descriptor of the containing folder and the
// last name. Each callback answers kDone, kFailed, or kLink (the name is a link), and Finish turns
// Walk's integer result into the returned bool. ReadOpenFolder lists an open folder and stats each
// link it finds through a second walk. BeneathFolder keeps an open folder descriptor with its
// rooted path, so listing, child opens, mkdir and unlink act on that descriptor directly.
int StatWalk(const RootedPath& path, FileStatus* out) {
  return Walk(path.root, path.relative, [&](int dir, const char* name) {
    bool is_link = false;
    if (!StatAt(dir, name, false, out, &is_link)) return Step::kFailed;
    return is_link ? Step::kLink : Step::kDone;
  });
}

// The open descriptor of a file for `mode`: regular files only, and a pipe
// never blocks the open.
FileHandle CheckedFile(Fd fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return FileHandle();
  if (!S_ISREG(st.st_mode)) {
    // A folder reports EISDIR; every other kind that is not a regular file, such as a pipe or a
    // device, reports ENOENT.
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
    return FileHandle();
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Clears O_NONBLOCK, which was set only so that opening a pipe could not block. Later reads of a
  // regular file then behave as usual.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileHandle();
  return FileHandle::Adopt(fd.release());
}

bool ReadOpenFolder(Fd folder, const RootedPath& path, std::vector<DirEntry>* out,
                    const StopCheck& stop = nullptr) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return false;
  // Ownership has passed to the DIR stream; closing both would close the descriptor twice.
  folder.release();  // closedir closes it
  std::string prefix = path.relative;
  // Listed link names are joined to this prefix, so they can be walked again from the root.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  size_t seen = 0;
  for (;;) {
    // A stop is looked at now and then: a folder of a million entries
    // takes a status call for each.
    if (stop && (++seen & 255) == 0 && stop()) {
      ::closedir(dir);
      errno = ECANCELED;
      return false;
    }
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      // A folder that fails half-way is not a shorter folder: the caller
      // (a mirror in sync mode) would take the missing names for deleted.
      if (errno != 0) {
        const int error = errno;
        ::closedir(dir);
        errno = error;
        return false;
      }
      break;
    }
    const char* name = ent->d_name;
    // Skips only "." and ".."; other dot names are kept and marked hidden.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    bool is_link = false;
    // StatAt is called without following links, so is_link describes the entry itself. A failed
    // stat keeps the entry with an empty status.
    if (!StatAt(::dirfd(dir), name, false, &entry.status, &is_link)) entry.status = FileStatus{};
    entry.link = is_link;
    if (is_link) {
      // The link is resolved by a confined walk from the root, even when the caller's rule was
      // kWide.
      RootedPath target{path.root, prefix + name, LinkRule::kBeneath};
      int error = StatWalk(target, &entry.status);
      // A link that resolves outside the root is left out of the listing entirely, not just given
      // an empty status.
      if (error == kEscaped) continue;
      if (error != 0) entry.status = FileStatus{};  // a dangling link, as before
    }
    out->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

}  // namespace

bool StatBeneath(const RootedPath& path, FileStatus* out) {
  // kWide stats the full path directly and follows links wherever they lead.
  if (path.links == LinkRule::kWide) return StatPath(path.Full(), out);
  return Finish(StatWalk(path, out));
}

bool IsFolderBeneath(const RootedPath& path) {
  if (path.links == LinkRule::kWide) {
    // The status of "folder/." also proves that the folder may be entered.
    std::string probe = path.Full();
    probe += probe.back() == '/' ? "." : "/.";
    FileStatus status;
    return StatPath(probe, &status) && status.kind == EntryKind::kFolder;
  }
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    Fd folder;
    // An O_PATH open with O_DIRECTORY proves only that the name is a folder. The fstatat of "."
    // inside it also needs leave to enter it, matching the kWide probe.
    Step step = OpenLast(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &folder);
    if (step != Step::kDone) return step;
    struct stat st;
    return ::fstatat(folder.get(), ".", &st, 0) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool IsAccessibleBeneath(const RootedPath& path, bool write) {
  const int mode = write ? (R_OK | W_OK) : R_OK;
  if (path.links == LinkRule::kWide) return IsAccessible(path.Full(), write);
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    // A link is handed back to the walk, so faccessat below only ever sees a name that is not a
    // link.
    if (IsLinkAt(dir, name)) return Step::kLink;
    return ::faccessat(dir, name, mode, 0) == 0 ? Step::kDone : Step::kFailed;
  }));
}

FileHandle OpenBeneath(const RootedPath& path, FileOpenMode mode, unsigned create_mode) {
  // O_NONBLOCK keeps a pipe from holding the open; CheckedFile refuses it.
  const int flags = FileHandle::OpenFlags(mode) | O_NONBLOCK;
  // When faults are armed and one is due for this path, the open fails with that error before any
  // file is touched.
  if (FaultsArmed()) {
    if (int error = DueFaultPath(FaultPoint::kFileOpen, path.Full().c_str()); error != 0) {
      errno = error;
      return FileHandle();
    }
  }
  Fd fd;
  // The kWide shortcut applies to reads only. Writes and creates walk the path under any link
  // rule.
  if (mode == FileOpenMode::kRead && path.links == LinkRule::kWide) {
    int raw = ::open(path.Full().c_str(), flags);
    if (raw < 0) return FileHandle();
    fd = Fd(raw);
  } else {
    int error = Walk(path.root, path.relative, [&](int dir, const char* name) {
      return OpenLast(dir, name, flags, create_mode, &fd);
    });
    if (!Finish(error)) return FileHandle();
  }
  return CheckedFile(std::move(fd));
}

bool ReadFolderBeneath(const RootedPath& path, std::vector<DirEntry>* out, const StopCheck& stop) {
  // Cleared first; if the listing fails part-way, *out may hold the entries read before the
  // failure.
  out->clear();
  if (path.links == LinkRule::kWide) return ReadFolder(path.Full(), out);
  Fd folder;
  int error = Walk(path.root, path.relative, [&](int dir, const char* name) {
    return OpenLast(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &folder);
  });
  if (!Finish(error)) return false;
  return ReadOpenFolder(std::move(folder), path, out, stop);
}

BeneathFolder::~BeneathFolder() {
  if (fd_ >= 0) ::close(fd_);
}

BeneathFolder::BeneathFolder(BeneathFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Closes this folder's own descriptor before taking the other's. Self-move is skipped so the
// descriptor is not closed and then kept.
BeneathFolder& BeneathFolder::operator=(BeneathFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The walk runs whatever rule the given path carries. The stored path is marked kBeneath, so later
// listings resolve links by the confined rule.
BeneathFolder BeneathFolder::Open(const RootedPath& path) {
  BeneathFolder folder;
  Fd fd;
  int error = Walk(path.root, path.relative, [&](int dir, const char* name) {
    return OpenLast(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &fd);
  });
  // On failure, the folder is returned as default-constructed, and Read then refuses it with
  // false.
  if (!Finish(error)) return folder;
  folder.fd_ = fd.release();
  folder.path_ = RootedPath{path.root, path.relative, LinkRule::kBeneath};
  return folder;
}

bool BeneathFolder::Read(std::vector<DirEntry>* out, const StopCheck& stop) const {
  out->clear();
  if (fd_ < 0) return false;
  // A description of its own, so every read starts at the first entry.
  Fd copy(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (copy.get() < 0) return false;
  return ReadOpenFolder(std::move(copy), path_, out, stop);
}

BeneathFolder BeneathFolder::OpenChild(const std::string& name) const {
  BeneathFolder child;
  if (fd_ < 0 || !IsEntryName(name)) return child;
  Fd fd;
  // A single OpenLast from fd_ is not a walk, so a child that is a link fails here. Its answer is
  // not kDone.
  if (OpenLast(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &fd) != Step::kDone) {
    // Makes sure a refused link still leaves an error code for the caller.
    if (errno == 0) errno = ELOOP;
    return child;
  }
  child.fd_ = fd.release();
  child.path_ = path_;
  if (!child.path_.relative.empty()) child.path_.relative += '/';
  child.path_.relative += name;
  return child;
}

bool BeneathFolder::MakeFolder(const std::string& name) const {
  // mkdirat asks for mode 0755, which the process umask may narrow.
  return fd_ >= 0 && IsEntryName(name) && ::mkdirat(fd_, name.c_str(), 0755) == 0;
}

bool BeneathFolder::RemoveFile(const std::string& name) const {
  return fd_ >= 0 && IsEntryName(name) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool MakeFolderBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    // The callback acts on the last name itself, so a final link is never followed to create a
    // folder somewhere else.
    return ::mkdirat(dir, name, 0755) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool RemoveFileBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    // Removes the name; a final link is unlinked itself, not its target.
    return ::unlinkat(dir, name, 0) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool RemoveFolderBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    // AT_REMOVEDIR makes this an rmdir, which removes only empty folders.
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? Step::kDone : Step::kFailed;
  }));
}


}  // namespace orvel::platform

namespace orvel::platform {
namespace {

using namespace beneath_walk;  // NOLINT: the walk is this file's own machinery

// The root itself ("." after the walk) is never the object of a change.
bool IsRootName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool SetChangeTimeBeneath(const RootedPath& path, int64_t seconds) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    // After the walk, "." or ".." as the last name means the path named the root itself, which is
    // refused with EINVAL.
    if (IsRootName(name)) {
      errno = EINVAL;
      return Step::kFailed;
    }
    // UTIME_OMIT leaves the access time as it is; only the modification time is set, to whole
    // seconds.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW sets the time on a final link itself, not on its target.
    return ::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool RenameBeneath(const RootedPath& from, const RootedPath& to) {
  // Roots are compared as strings, so only paths under one textual root may be renamed.
  if (from.root != to.root) {
    errno = EXDEV;
    return false;
  }
  return Finish(Walk(from.root, from.relative, [&](int from_dir, const char* from_name) {
    if (IsRootName(from_name)) {
      errno = EBUSY;
      return Step::kFailed;
    }
    // The walk to the destination runs inside the source callback, so the source folder descriptor
    // stays valid for renameat2.
    int error = Walk(to.root, to.relative, [&](int to_dir, const char* to_name) {
      if (IsRootName(to_name)) {
        errno = EEXIST;
        return Step::kFailed;
      }
      // RENAME_NOREPLACE makes an existing destination fail with EEXIST, never overwriting it.
      if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) {
        return Step::kDone;
      }
      if (errno != EINVAL && errno != ENOSYS) return Step::kFailed;
      // A file system without the no-replace flag: a second name that
      // cannot replace anything, then the old name goes. Folders have no
      // such way and stay where they are.
      struct stat st;
      if (::fstatat(from_dir, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Step::kFailed;
      if (S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return Step::kFailed;
      }
      // linkat fails with EEXIST when the destination exists, which keeps the no-replace rule. If
      // the old name cannot be removed, the new link is undone, and the first error is restored.
      if (::linkat(from_dir, from_name, to_dir, to_name, 0) != 0) return Step::kFailed;
      if (::unlinkat(from_dir, from_name, 0) != 0) {
        int unlink_error = errno;
        ::unlinkat(to_dir, to_name, 0);
        errno = unlink_error;
        return Step::kFailed;
      }
      return Step::kDone;
    });
    if (error == 0) return Step::kDone;
    // An escape during the destination walk is reported as ENOENT. Any other code becomes errno
    // before the outer step fails.
    errno = error == kEscaped ? ENOENT : error;
    return Step::kFailed;
  }));
}

bool ReplaceFileBeneath(const RootedPath& from, const RootedPath& to) {
  if (from.root != to.root) {
    errno = EXDEV;
    return false;
  }
  return Finish(Walk(from.root, from.relative, [&](int from_dir, const char* from_name) {
    if (IsRootName(from_name)) {
      errno = EBUSY;
      return Step::kFailed;
    }
    struct stat st;
    // AT_SYMLINK_NOFOLLOW means a link at the source is refused, since the link itself is not a
    // regular file.
    if (::fstatat(from_dir, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Step::kFailed;
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return Step::kFailed;
    }
    int error = Walk(to.root, to.relative, [&](int to_dir, const char* to_name) {
      if (IsRootName(to_name)) {
        errno = EEXIST;
        return Step::kFailed;
      }
      struct stat target;
      if (::fstatat(to_dir, to_name, &target, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(target.st_mode)) {
        errno = EISDIR;
        return Step::kFailed;
      }
      // renameat replaces an existing destination file in one step. Folders were refused above, so
      // only files are overwritten.
      return ::renameat(from_dir, from_name, to_dir, to_name) == 0 ? Step::kDone : Step::kFailed;
    });
    if (error == 0) return Step::kDone;
    errno = error == kEscaped ? ENOENT : error;
    return Step::kFailed;
  }));
}

}  // namespace orvel::platform
