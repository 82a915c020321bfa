// The confined path walk shared by the files of beneath.h: descriptors,
// the one-component-at-a-time walk from a descriptor of the root, and the
// opening of a final name without following it. Platform use only.
#ifndef ORVEL_PLATFORM_BENEATH_WALK_H_
#define ORVEL_PLATFORM_BENEATH_WALK_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::platform::beneath_walk {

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
inline void PushFront(std::deque<std::string>* pending, std::string_view text) {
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

inline bool IsLinkAt(int dir, const char* name) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

inline bool ReadLinkAt(int dir, const char* name, std::string* target) {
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
inline bool BelowRoot(std::string_view root_dir, std::string_view target, std::string_view* rest) {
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
inline bool Finish(int error) {
  if (error == 0) return true;
  errno = error == kEscaped ? ENOENT : error;
  return false;
}

// Opens the final name with `flags` (O_NOFOLLOW added); a link reports kLink.
inline Step OpenLast(int dir, const char* name, int flags, unsigned mode, Fd* out) {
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

// A single entry name of a folder: not empty, not "." or "..", no "/".
inline bool IsEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Test seam of the recursive remove: when set, called between the status
// of an entry that is a folder and the opening of that folder, so that a
// test can swap the entry at exactly that moment. Null in the server.
inline void (*remove_tree_pause)(int dir, const char* name) = nullptr;

}  // namespace orvel::platform::beneath_walk

#endif  // ORVEL_PLATFORM_BENEATH_WALK_H_
