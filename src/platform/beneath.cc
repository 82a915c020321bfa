// The confined path walk: one component at a time from a descriptor of the
// root, links read and resolved here (never by the kernel), ".." popping
// the folders already walked and never rising above the root.
#include "platform/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include "platform/stat_at.h"

namespace orvel::platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// The walk's own error for a path that leads out of the root; callers see
// it as a missing entry.
constexpr int kEscaped = EXDEV;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What the last step made of the final name.
enum class Step { kDone, kLink, kFailed };

// Puts the components of `text` in front of `pending`, in order; empty
// components and "." are dropped.
void PushFront(std::deque<std::string>* pending, std::string_view text) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  pending->insert(pending->begin(), parts.begin(), parts.end());
}

bool IsLinkAt(int dir, const char* name) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool ReadLinkAt(int dir, const char* name, std::string* target) {
  char buffer[4096];
  ssize_t n = ::readlinkat(dir, name, buffer, sizeof(buffer));
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= sizeof(buffer)) {
    errno = ENAMETOOLONG;
    return false;
  }
  target->assign(buffer, static_cast<size_t>(n));
  return true;
}

// The part of the absolute link target `target` below the root folder
// `root_dir` (the root without its trailing "/"); false when the target
// lies elsewhere.
bool BelowRoot(std::string_view root_dir, std::string_view target, std::string_view* rest) {
  if (root_dir.empty()) {
    *rest = target.substr(1);
    return true;
  }
  if (!target.starts_with(root_dir)) return false;
  std::string_view tail = target.substr(root_dir.size());
  if (!tail.empty() && tail.front() != '/') return false;
  *rest = tail;
  return true;
}

// Walks `relative` beneath `root` and hands the folder holding the last
// component and its name to `last`; a link there (kLink) or on the way is
// read and resolved here. Returns 0 or an errno value (kEscaped when the
// path would leave the root).
template <typename LastStep>
int Walk(const std::string& root, std::string_view relative, LastStep&& last) {
  std::string root_dir = root;
  while (!root_dir.empty() && root_dir.back() == '/') root_dir.pop_back();
  // O_NOFOLLOW: a root replaced by a link since it was loaded is refused.
  Fd root_fd(::open(root_dir.empty() ? "/" : root_dir.c_str(),
                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root_fd.get() < 0) return errno;
  std::vector<Fd> walked;  // folders below the root, deepest last
  std::deque<std::string> pending;
  PushFront(&pending, relative);
  if (pending.empty()) pending.emplace_back(".");
  int links = 0;
  for (;;) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const int dir = walked.empty() ? root_fd.get() : walked.back().get();
    if (name == "..") {
      if (walked.empty()) return kEscaped;
      walked.pop_back();
      if (pending.empty()) pending.emplace_back(".");
      continue;
    }
    if (pending.empty()) {
      Step step = last(dir, name.c_str());
      if (step == Step::kDone) return 0;
      if (step == Step::kFailed) return errno != 0 ? errno : ENOENT;
    } else {
      int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        walked.emplace_back(fd);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return errno;
      if (!IsLinkAt(dir, name.c_str())) return ENOTDIR;
    }
    // A link: its target takes its place.
    if (++links > kMaxLinks) return ELOOP;
    std::string target;
    if (!ReadLinkAt(dir, name.c_str(), &target)) return errno;
    if (!target.empty() && target.front() == '/') {
      std::string_view rest;
      if (!BelowRoot(root_dir, target, &rest)) return kEscaped;
      walked.clear();
      PushFront(&pending, rest);
    } else {
      PushFront(&pending, target);
    }
    if (pending.empty()) pending.emplace_back(".");
  }
}

// The walk's error as callers see it: leaving the root is "missing".
bool Finish(int error) {
  if (error == 0) return true;
  errno = error == kEscaped ? ENOENT : error;
  return false;
}

// Opens the final name with `flags` (O_NOFOLLOW added); a link reports kLink.
Step OpenLast(int dir, const char* name, int flags, unsigned mode, Fd* out) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *out = Fd(fd);
    return Step::kDone;
  }
  int error = errno;
  if ((error == ELOOP || error == ENOTDIR) && IsLinkAt(dir, name)) return Step::kLink;
  errno = error;
  return Step::kFailed;
}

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
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
    return FileHandle();
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileHandle();
  return FileHandle::Adopt(fd.release());
}

bool ReadOpenFolder(Fd folder, const RootedPath& path, std::vector<DirEntry>* out) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return false;
  folder.release();  // closedir closes it
  std::string prefix = path.relative;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (;;) {
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    bool is_link = false;
    if (!StatAt(::dirfd(dir), name, false, &entry.status, &is_link)) entry.status = FileStatus{};
    if (is_link) {
      RootedPath target{path.root, prefix + name, LinkRule::kBeneath};
      int error = StatWalk(target, &entry.status);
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
    if (IsLinkAt(dir, name)) return Step::kLink;
    return ::faccessat(dir, name, mode, 0) == 0 ? Step::kDone : Step::kFailed;
  }));
}

FileHandle OpenBeneath(const RootedPath& path, FileOpenMode mode, unsigned create_mode) {
  // O_NONBLOCK keeps a pipe from holding the open; CheckedFile refuses it.
  const int flags = FileHandle::OpenFlags(mode) | O_NONBLOCK;
  Fd fd;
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

bool ReadFolderBeneath(const RootedPath& path, std::vector<DirEntry>* out) {
  out->clear();
  if (path.links == LinkRule::kWide) return ReadFolder(path.Full(), out);
  Fd folder;
  int error = Walk(path.root, path.relative, [&](int dir, const char* name) {
    return OpenLast(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &folder);
  });
  if (!Finish(error)) return false;
  return ReadOpenFolder(std::move(folder), path, out);
}

bool MakeFolderBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    return ::mkdirat(dir, name, 0755) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool RemoveFileBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    return ::unlinkat(dir, name, 0) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool RemoveFolderBeneath(const RootedPath& path) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? Step::kDone : Step::kFailed;
  }));
}

bool SetFileTimeBeneath(const RootedPath& path, int64_t seconds) {
  return Finish(Walk(path.root, path.relative, [&](int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return Step::kFailed;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? Step::kDone : Step::kFailed;
  }));
}

}  // namespace orvel::platform
