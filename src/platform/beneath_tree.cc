// Whole-tree and whole-file work beneath a root: the recursive removal of a
// folder and the copy of a file, both on descriptors so that nothing is
// ever entered or written through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/beneath_walk.h"
#include "platform/fault_injection.h"

namespace orvel::platform {
namespace {

using namespace beneath_walk;  // NOLINT: the walk is this file's own machinery

// Folders nested deeper than this are not removed (each level holds a
// descriptor while the levels below it go).
constexpr int kMaxTreeDepth = 256;
// Entries that appear while a folder is emptied are taken on a few more
// passes; a folder still refilled after them stays.
constexpr int kMaxEmptyPasses = 4;

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names in the folder open at `fd` ("." and ".." left out).
bool ListNames(int fd, std::vector<std::string>* names) {
  names->clear();
  int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    if (!IsDotName(ent->d_name)) names->emplace_back(ent->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool EmptyFolder(int fd, int depth, const StopCheck& stop);

// Removes the entry `name` of the folder open at `dir`: a folder with its
// contents, anything else (links included) as itself.
bool RemoveEntry(int dir, const char* name, int depth, const StopCheck& stop) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    // Turned into a folder since the status was taken: take it as one.
    if (errno != EISDIR && errno != EPERM) return false;
  }
  if (remove_tree_pause != nullptr) remove_tree_pause(dir, name);
  Fd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (child.get() < 0) {
    // Swapped for a link (or a file) since the status: it goes as itself.
    if (errno != ELOOP && errno != ENOTDIR) return errno == ENOENT;
    return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  }
  bool ok = EmptyFolder(child.get(), depth + 1, stop);
  if (!ok && errno == ECANCELED) return false;
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  return ok;
}

bool EmptyFolder(int fd, int depth, const StopCheck& stop) {
  if (depth > kMaxTreeDepth) {
    errno = ELOOP;
    return false;
  }
  std::vector<std::string> names;
  bool ok = true;
  for (int pass = 0; pass < kMaxEmptyPasses; ++pass) {
    if (!ListNames(fd, &names)) return false;
    if (names.empty()) return ok;
    ok = true;
    for (const std::string& name : names) {
      // Between entries: a stop must not wait for a tree of a million files.
      if (stop && stop()) {
        errno = ECANCELED;
        return false;
      }
      if (!RemoveEntry(fd, name.c_str(), depth, stop)) {
        if (errno == ECANCELED) return false;
        ok = false;
      }
    }
    if (!ok) return false;
  }
  return ok;
}

// A hidden name beside the target for the copy in progress.
constexpr char kTempPrefix[] = ".orvel-copy-";
constexpr char kTempSuffix[] = ".part";

std::string TemporaryName() {
  static std::atomic<uint32_t> counter{0};
  char name[64];
  std::snprintf(name, sizeof(name), "%s%d-%u%s", kTempPrefix, static_cast<int>(::getpid()),
                counter.fetch_add(1) + 1, kTempSuffix);
  return name;
}

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = WriteChecked(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RemoveTreeBeneath(const RootedPath& path, const StopCheck& stop) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    if (IsDotName(name)) {
      errno = EBUSY;
      return Step::kFailed;
    }
    errno = 0;
    if (!RemoveEntry(dir, name, 0, stop)) {
      if (errno == 0) errno = EIO;
      return Step::kFailed;
    }
    return Step::kDone;
  }));
}

bool BeneathFolder::RemoveTree(const std::string& name, const StopCheck& stop) const {
  if (fd_ < 0 || !IsEntryName(name)) return false;
  errno = 0;
  if (RemoveEntry(fd_, name.c_str(), 0, stop)) return true;
  if (errno == 0) errno = EIO;
  return false;
}

namespace {

// The copy into the folder open at `dir` under `name`: written under a
// temporary name beside it and renamed over it when whole.
CopyOutcome CopyInto(int source, const struct stat& source_st, int dir, const char* name,
                     char* buffer, size_t buffer_bytes, const CopyBlockHook& after_block) {
  if (IsDotName(name)) return CopyOutcome::kWriteFailed;
  const std::string temp = TemporaryName();
  if (int error = DueFaultAt(FaultPoint::kFileOpen, dir, name); error != 0) {
    errno = error;
    return CopyOutcome::kWriteFailed;
  }
  Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return CopyOutcome::kWriteFailed;
  CopyOutcome outcome = CopyOutcome::kCopied;
  for (;;) {
    const int fault = DueFault(FaultPoint::kFileRead, source);
    ssize_t n = fault == 0 ? ::read(source, buffer, buffer_bytes) : -1;
    if (n < 0) {
      if (fault == 0 && errno == EINTR) continue;
      outcome = CopyOutcome::kReadFailed;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out.get(), buffer, static_cast<size_t>(n))) {
      outcome = CopyOutcome::kWriteFailed;
      break;
    }
    if (after_block && !after_block(static_cast<size_t>(n))) {
      outcome = CopyOutcome::kCancelled;
      break;
    }
  }
  if (outcome == CopyOutcome::kCopied) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source_st.st_mtim;
    ::futimens(out.get(), times);
    // A close can report a write the disk could not take after all. No
    // fsync: the older copy is replaced only by a whole file, and a crash
    // that loses the new one leaves its size or time different, so the
    // next run copies it again.
    if (::close(out.release()) != 0) outcome = CopyOutcome::kWriteFailed;
  }
  if (outcome == CopyOutcome::kCopied && ::renameat(dir, temp.c_str(), dir, name) == 0) {
    return outcome;
  }
  if (outcome == CopyOutcome::kCopied) outcome = CopyOutcome::kWriteFailed;
  const int error = errno;
  out = Fd();
  ::unlinkat(dir, temp.c_str(), 0);
  errno = error;
  return outcome;
}

bool UpToDate(int dir, const char* name, const struct stat& source_st) {
  struct stat target;
  return ::fstatat(dir, name, &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
         target.st_size == source_st.st_size && target.st_mtim.tv_sec == source_st.st_mtim.tv_sec;
}

}  // namespace

CopyOutcome CopyFileBeneath(const RootedPath& from, const RootedPath& to, size_t block_bytes,
                            const CopyBlockHook& after_block) {
  if (block_bytes == 0) block_bytes = 1;
  FileHandle source = OpenBeneath(from, FileOpenMode::kRead);
  if (!source.valid()) return CopyOutcome::kReadFailed;
  struct stat source_st;
  if (::fstat(source.fd(), &source_st) != 0) return CopyOutcome::kReadFailed;
  std::unique_ptr<char[]> buffer;
  CopyOutcome outcome = CopyOutcome::kWriteFailed;
  Walk(to.root, to.relative, [&](int dir, const char* name) {
    if (UpToDate(dir, name, source_st)) {
      outcome = CopyOutcome::kUpToDate;
      return Step::kDone;
    }
    buffer.reset(new (std::nothrow) char[block_bytes]);
    if (!buffer) return Step::kFailed;
    outcome = CopyInto(source.fd(), source_st, dir, name, buffer.get(), block_bytes, after_block);
    return outcome == CopyOutcome::kCopied ? Step::kDone : Step::kFailed;
  });
  return outcome;
}

CopyOutcome CopyFileBetween(const BeneathFolder& from_dir, const std::string& from_name,
                            const BeneathFolder& to_dir, const std::string& to_name,
                            char* buffer, size_t buffer_bytes, const CopyBlockHook& after_block) {
  if (!from_dir.valid() || !to_dir.valid() || !IsEntryName(from_name) || !IsEntryName(to_name) ||
      buffer == nullptr || buffer_bytes == 0) {
    return CopyOutcome::kReadFailed;
  }
  // The name straight from the held folder; a link there goes through the
  // walk, which follows it only while it stays beneath the root. Reads of
  // a regular file do not mind O_NONBLOCK, which keeps a pipe from
  // holding the open.
  Fd opened;
  FileHandle walked;
  int source = -1;
  Step step = OpenLast(from_dir.fd(), from_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0,
                       &opened);
  if (step == Step::kDone) {
    source = opened.get();
  } else if (step == Step::kLink) {
    RootedPath path = from_dir.path();
    if (!path.relative.empty()) path.relative += '/';
    path.relative += from_name;
    walked = OpenBeneath(path, FileOpenMode::kRead);
    source = walked.valid() ? walked.fd() : -1;
  }
  if (source < 0) return CopyOutcome::kReadFailed;
  struct stat source_st;
  if (::fstat(source, &source_st) != 0 || !S_ISREG(source_st.st_mode)) {
    return CopyOutcome::kReadFailed;
  }
  if (UpToDate(to_dir.fd(), to_name.c_str(), source_st)) return CopyOutcome::kUpToDate;
  return CopyInto(source, source_st, to_dir.fd(), to_name.c_str(), buffer, buffer_bytes,
                  after_block);
}

bool IsLeftoverCopyName(std::string_view name) {
  const std::string_view prefix = kTempPrefix;
  const std::string_view suffix = kTempSuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return false;
  long long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == dash) continue;
    if (middle[i] < '0' || middle[i] > '9' || i > 18) return false;
    if (i < dash) pid = pid * 10 + (middle[i] - '0');
  }
  return pid != static_cast<long long>(::getpid());
}

}  // namespace orvel::platform
