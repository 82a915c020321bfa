// Path checks, argument normalisation and the resolution of virtual paths in
// the share view and the backup view.
#include "vfs/vfs.h"

#include "core/utf_str.h"
#include "vfs/vfs_files.h"
#include "config/path_rules.h"
#include "config/text_util.h"

namespace orvel::vfs {
namespace {

// Both sets are used with find_first_of. Only the name set holds "/", because a path is made of
// components joined by "/".
constexpr std::string_view kPathForbidden = "\"*:<>?\\|";
constexpr std::string_view kNameForbidden = "\"*/:<>?\\|";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed, and only at the two ends. Blanks inside a name stay.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsRoot(std::string_view dir) { return dir.empty() || dir == "/"; }

// The last step of every real path handed out: it may go to the file
// system and steps into no parent folder.
bool RealPathSafe(std::string_view path) {
  // The 4095-byte cap, the zero-byte test and the ".." component test all run on the cleaned text.
  // Cleaning only collapses slashes, so a ".." component survives it and is caught here.
  return FileSystemTextOk(path) && !HasParentComponent(path);
}

// Roots the cleaned real path `real` at `root`, the share folder or the
// backup folder it was built from and must stay beneath.
bool Rooted(std::string_view root, std::string real, bool wide_links, RealPath* out) {
  // The prefix test is plain text. With root "/srv/m", clean_root is "/srv/m/", and real
  // "/srv/m/a/f" gives relative "a/f". A real path equal to "/srv/m" without its slash fails the
  // test.
  std::string clean_root = CleanRealPath(root);
  EnsureTrailingSlash(&clean_root);
  if (!real.starts_with(clean_root)) return false;
  out->relative = real.substr(clean_root.size());
  out->root = std::move(clean_root);
  out->links = wide_links ? platform::LinkRule::kWide : platform::LinkRule::kBeneath;
  return true;
}

// The real folder `real` beneath `root` may be entered.
bool FolderBeneath(std::string_view root, const std::string& real, bool wide_links) {
  // Succeeds only when the path is rooted and the platform reports an existing folder under the
  // chosen link rule.
  RealPath rooted;
  return Rooted(root, real, wide_links, &rooted) && IsFolder(rooted);
}

// Dot rules of the backup write paths (after the clean-up).
bool PassesDotRules(std::string_view path) {
  // These are substring tests, so "/..x" is refused as well. A trailing "/.." is caught by the
  // third test.
  return !Contains(path, "../") && !Contains(path, "/./") && !Contains(path, "/..");
}

// Every component of a relative path passes the name check.
bool ComponentsPassNameCheck(std::string_view path) {
  // An empty component, as in "a//b" or "a/", fails, because NameCheck refuses empty text. So do
  // "." and names beginning or ending with "..".
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) return NameCheck(path.substr(start));
    if (!NameCheck(path.substr(start, end - start))) return false;
    start = end + 1;
  }
}

// "\" becomes "/" and runs of "/" collapse: the form in which the backup
// view keeps a virtual path.
std::string CleanVirtual(std::string_view path) {
  // For example, "\x\\y" becomes "/x//y" and then "/x/y".
  std::string text(path);
  BackslashesToSlashes(&text);
  return CleanRealPath(text);
}

bool ChangeDirectoryShare(const VfsView& view, std::string arg, std::string* current_dir) {
  const ShareTable& shares = *view.shares;
  // "a/b/.." means "a": one such ending is removed before anything else.
  if (arg.size() > 4 && arg.ends_with("/..")) {
    std::string_view before = std::string_view(arg).substr(0, arg.size() - 3);
    size_t slash = before.rfind('/');
    if (slash == 0) {
      arg = "/";
    } else if (slash != std::string_view::npos) {
      arg.resize(slash);
    }
  }
  // absolute_form is false here, so a plain name stays relative. An argument holding a "/" is
  // joined to the current directory.
  if (!NormalizeArgument(&arg, *current_dir, false)) return false;
  if (arg == "/") {
    *current_dir = "/";
    return true;
  }
  // This runs before splitting, so "..", "//" and "/./" sequences never reach a share lookup.
  if (!PathCheck(arg)) return false;
  std::string name, rest;
  if (!arg.empty() && arg[0] == '/') {
    SplitResult split = SplitSharePath(arg, &name, &rest);
    if (split != kSplitShare && split != kSplitShareRest) return false;
    // The name must match byte for byte, unlike the case-insensitive lookup used for reading.
    const Share* share = FindShareExact(shares, name);
    if (share == nullptr || !ShareVisible(*share, view.access_level)) return false;
    // The length cap applies to the uncleaned text, so extra slashes count against it.
    std::string real = share->path + rest + "/";
    if (real.size() > kMaxCwdRealPathBytes) return false;
    real = CleanRealPath(real);
    // The cleaned path must be fit for the file system, hold no ".." component and be an existing
    // folder under the share's link rule.
    if (!RealPathSafe(real) || !FolderBeneath(share->path, real, view.wide_links)) return false;
    // The stored directory is rebuilt from the trimmed parts of the split, so blanks around the
    // name and rest and a trailing "/" are dropped.
    std::string dir = "/" + name;
    if (split == kSplitShareRest) dir += "/" + rest;
    if (dir.size() > kMaxCurrentDirBytes) return false;
    *current_dir = std::move(dir);
    return true;
  }
  // A relative name is joined to a real folder: it has to be one proper
  // name, never "." or "..", whatever the shortening above made of it.
  if (!NameCheck(arg)) return false;
  // At the root a relative name names a share. It gets only the visibility test, not a folder
  // test.
  if (IsRoot(*current_dir)) {
    const Share* share = FindShareExact(shares, arg);
    if (share == nullptr || !ShareVisible(*share, view.access_level)) return false;
    *current_dir = "/" + arg;
    return true;
  }
  // The share is taken from the current directory, and the name is appended below its rest.
  SplitResult split = SplitSharePath(*current_dir, &name, &rest);
  if (split != kSplitShare && split != kSplitShareRest) return false;
  const Share* share = FindShareExact(shares, name);
  if (share == nullptr || !ShareVisible(*share, view.access_level)) return false;
  std::string real = share->path;
  if (split == kSplitShareRest) real += rest + "/";
  real += arg + "/";
  // This cap (780) is larger than the one for absolute arguments (520).
  if (real.size() > kMaxCwdNameRealPathBytes) return false;
  real = CleanRealPath(real);
  if (!RealPathSafe(real) || !FolderBeneath(share->path, real, view.wide_links)) return false;
  std::string dir = *current_dir + "/" + arg;
  if (dir.size() > kMaxCurrentDirBytes) return false;
  *current_dir = std::move(dir);
  return true;
}

// Backup virtual paths are checked only as text and against a real folder under the backup root.
// No share is involved.
bool ChangeDirectoryBackup(const VfsView& view, std::string arg, std::string* current_dir) {
  if (!NormalizeArgument(&arg, *current_dir, false)) return false;
  if (arg == "/") {
    *current_dir = "/";
    return true;
  }
  if (!PathCheck(arg)) return false;
  if (!arg.empty() && arg[0] == '/') {
    // Kept without a trailing "/", so that going up leaves this folder.
    if (arg.size() > 1 && arg.back() == '/') arg.pop_back();
    // substr(1) drops the leading "/", since backup_root already ends with "/". For example, root
    // "/b/" and "/x" give "/b/x/".
    std::string real = CleanVirtual(view.backup_root + arg.substr(1) + "/");
    if (real.size() > kMaxCwdRealPathBytes) return false;
    // Links are never followed out of the backup root (wide_links false).
    if (!RealPathSafe(real) || !FolderBeneath(view.backup_root, real, false)) return false;
    // A directory over the cap still succeeds but leaves the session at "/".
    if (arg.size() >= 2 && arg.size() <= kMaxCurrentDirBytes) {
      *current_dir = arg;
    } else {
      *current_dir = "/";
    }
    return true;
  }
  // Relative: each component is joined to the real folder as a name.
  if (!ComponentsPassNameCheck(arg)) return false;
  // Root "/b/", current "/x" and arg "y/z" give "/b//x/y/z/", which is cleaned to "/b/x/y/z/".
  std::string real = CleanVirtual(view.backup_root + *current_dir + "/" + arg + "/");
  if (real.size() > kMaxCwdRealPathBytes) return false;
  if (!RealPathSafe(real) || !FolderBeneath(view.backup_root, real, false)) return false;
  // The same clean-up applies to the virtual form. A result over the cap resets to "/" rather than
  // failing.
  std::string dir = CleanVirtual(*current_dir + "/" + arg);
  if (dir.size() > kMaxCurrentDirBytes) dir = "/";
  *current_dir = std::move(dir);
  return true;
}

bool ResolveShareFile(const VfsView& view, std::string_view current_dir, std::string arg,
                      ReadRule rule, RealPath* real_path) {
  if (!NormalizeArgument(&arg, current_dir, false)) return false;
  std::string share_name, rest, file;
  SplitResult split;
  // The text after the last "/" is the file. The text before it is the virtual folder to split
  // into share and rest.
  size_t last = arg.rfind('/');
  if (last != std::string::npos) {
    // "/f" (slash at 0) names no share, and a trailing "/" names no file.
    if (last == 0 || last + 1 == arg.size()) return false;
    file = arg.substr(last + 1);
    split = SplitSharePath(std::string_view(arg).substr(0, last), &share_name, &rest);
  } else {
    // A plain name at the root has no share folder to lie in.
    if (IsRoot(current_dir)) return false;
    file = arg;
    split = SplitSharePath(current_dir, &share_name, &rest);
  }
  if (split != kSplitShare && split != kSplitShareRest) return false;
  if (file == "." || file == "..") return false;
  // The name match ignores case, and the rule decides between downloadable and visible. A match
  // the rule refuses is skipped and later entries are still tried.
  const Share* share = FindShareForRead(*view.shares, share_name, view.access_level, rule);
  if (share == nullptr) return false;
  std::string real = share->path;
  if (split == kSplitShareRest) real += rest + "/";
  real = CleanRealPath(real + file);
  // A file path must not end with "/", and the cleaned text must hold no ".." component.
  if (!RealFilePathCheck(real) || !RealPathSafe(real)) return false;
  return Rooted(share->path, std::move(real), view.wide_links, real_path);
}

bool ResolveBackupFile(const VfsView& view, std::string_view current_dir, std::string arg,
                       RealPath* real_path) {
  // Both flags describe the raw argument. After a relative path is joined below, it begins with
  // "/" but keeps absolute false.
  const bool absolute = !arg.empty() && arg[0] == '/';
  const bool plain = arg.find('/') == std::string::npos;
  if (!absolute) {
    // Any ".." substring refuses a relative argument, so "a..b" fails as well as "../x".
    if (Contains(arg, "..")) return false;
    // A relative path with a "/" becomes current directory + "/" + arg and is handled by the "/"
    // branch below.
    if (!plain) {
      std::string joined(current_dir);
      if (joined.empty() || joined.back() != '/') joined += "/";
      joined += arg;
      if (joined.size() > kMaxPathArgumentBytes) return false;
      arg = std::move(joined);
    }
  }
  std::string real;
  bool dot_rules = true;
  if (!arg.empty() && arg[0] == '/') {
    // An absolute argument needs a second "/": "/f" is refused and "/d/f" accepted.
    if (arg.find('/', 1) == std::string::npos) return false;
    if (Contains(arg, "//") || Contains(arg, "\\")) return false;
    real = view.backup_root + arg.substr(1);
    // The substring dot rules apply only to joined relative paths. A client's own absolute path
    // relies on the ".." component test in RealPathSafe.
    dot_rules = !absolute;
  } else if (plain) {
    // A plain name goes through NameCheck, so "." and names beginning or ending with ".." fail.
    if (!NameCheck(arg)) return false;
    real = view.backup_root + std::string(current_dir) + "/" + arg;
  } else {
    if (!PathCheck(arg)) return false;
    real = view.backup_root + std::string(current_dir) + "/" + arg;
  }
  real = CleanRealPath(real);
  if (dot_rules && !PassesDotRules(real)) return false;
  if (!RealFilePathCheck(real) || !RealPathSafe(real)) return false;
  // The backup view is rooted at backup_root and never with wide links.
  return Rooted(view.backup_root, std::move(real), false, real_path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks.

bool PathCheck(std::string_view path) {
  // These are substring tests, so "/..x" and "x../" are refused as well. Empty text passes.
  if (Contains(path, "../") || Contains(path, "/..") || Contains(path, "//") ||
      Contains(path, "/./")) {
    return false;
  }
  return path.find_first_of(kPathForbidden) == std::string_view::npos;
}

// Size 1499 passes and 1500 fails. "a..b" and ".x" pass, while "..", "..a" and "a.." fail.
bool NameCheck(std::string_view name, bool strict) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.find_first_of(kNameForbidden) != std::string_view::npos) return false;
  if (name == ".") return false;
  if (name.size() >= 2 && (name.starts_with("..") || name.ends_with(".."))) return false;
  if (strict && (Contains(name, "%5c") || Contains(name, "%5C") || Contains(name, "%2f") ||
                 Contains(name, "%2F"))) {
    return false;
  }
  return true;
}

bool RealFolderPathCheck(std::string_view path) {
  // Texts of two bytes or less, such as "/" or "/a", fail before the folder rule runs.
  return path.size() > 2 && PassesFolderRule(path);
}

bool RealFilePathCheck(std::string_view path) {
  return RealFolderPathCheck(path) && path.back() != '/';
}

// The loop runs while start <= size so that the last component is tested even after a trailing
// "/". "a/../b" and "/.." are true, and "a/..b" is false.
bool HasParentComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool FileSystemTextOk(std::string_view text) {
  // The text must be valid UTF-8, have no zero byte, and be at most 4095 bytes.
  return text.size() <= kMaxRealPathBytes && text.find('\0') == std::string_view::npos &&
         IsValidUtf8(text);
}

// ---------------------------------------------------------------------------
// Transformations.

void BackslashesToSlashes(std::string* text) {
  for (char& c : *text) {
    if (c == '\\') c = '/';
  }
}

std::string CleanRealPath(std::string_view path) { return CollapseSlashes(path); }

// With current dir "/Music", "./a/b/" becomes "a/b/", then "a/b", then "/Music/a/b". "x" stays "x"
// unless absolute_form is set, which gives "/Music/x".
bool NormalizeArgument(std::string* argument, std::string_view current_dir, bool absolute_form) {
  std::string& arg = *argument;
  if (arg == "." || arg.starts_with("..") || arg.starts_with("/")) return true;
  if (arg.starts_with("./")) {
    // "./", "./.x", ".//" and "./\" are returned untouched for the later checks to judge.
    if (arg.size() == 2 || arg[2] == '.' || arg[2] == '/' || arg[2] == '\\') return true;
    arg.erase(0, 2);
  }
  if (arg.size() > 1 && arg.back() == '/') arg.pop_back();
  if (arg.find('/') == std::string::npos && !absolute_form) return true;
  // An empty current directory counts as "/".
  std::string joined = current_dir.empty() ? std::string("/") : std::string(current_dir);
  if (joined.back() != '/') joined += '/';
  joined += arg;
  if (joined.size() > kMaxPathArgumentBytes) {
    // "?" is one of kPathForbidden's characters, so the placeholder cannot pass PathCheck.
    arg = "?";
    return false;
  }
  arg = std::move(joined);
  return true;
}

// "/Music/a/" gives "Music" and "a", and "/ Music /" gives "Music" alone. "//x" and "/Music/ "
// give kSplitError, because a trimmed part is empty.
SplitResult SplitSharePath(std::string_view path, std::string* share, std::string* rest) {
  share->clear();
  rest->clear();
  if (path.empty() || path[0] != '/') return kSplitError;
  if (path.size() == 1) return kSplitRoot;
  std::string_view tail = path.substr(1);
  size_t slash = tail.find('/');
  std::string_view name = TrimBlanks(tail.substr(0, slash));
  if (name.empty()) return kSplitError;
  share->assign(name);
  if (slash == std::string_view::npos) return kSplitShare;
  std::string_view remainder = tail.substr(slash + 1);
  if (!remainder.empty() && remainder.back() == '/') remainder.remove_suffix(1);
  // A lone trailing "/" after the name, as in "/Music/", is the share itself. An empty rest with
  // more after it is an error.
  if (remainder.empty() && slash + 1 == tail.size()) return kSplitShare;  // "/name/"
  remainder = TrimBlanks(remainder);
  if (remainder.empty()) return kSplitError;
  rest->assign(remainder);
  return kSplitShareRest;
}

// ---------------------------------------------------------------------------
// Shares and views.

bool ShareVisible(const Share& share, int access_level) {
  // A negative download_level is seen by every level at or above it. ShareDownloadable still needs
  // the level to be 0 or more, so a share at -1 is listable but not downloadable.
  return access_level >= share.download_level;
}

bool ShareDownloadable(const Share& share, int access_level) {
  return share.download_level >= 0 && ShareVisible(share, access_level);
}

const Share* FindShareExact(const ShareTable& shares, std::string_view name) {
  for (const Share& share : shares.shares) {
    if (share.name == name) return &share;
  }
  return nullptr;
}

const Share* FindShareForRead(const ShareTable& shares, std::string_view name, int access_level,
                              ReadRule rule) {
  for (const Share& share : shares.shares) {
    // A case-equal name that the rule refuses does not end the search.
    if (!EqualsIgnoreCase(share.name, name)) continue;
    bool allowed = rule == ReadRule::kDownload ? ShareDownloadable(share, access_level)
                                               : ShareVisible(share, access_level);
    if (allowed) return &share;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Current directory.

void ChangeDirectoryUp(std::string* current_dir) {
  // "/a/b" becomes "/a", "/a/" becomes "/a", and "/a" and "/" become "/".
  size_t slash = current_dir->rfind('/');
  if (slash == std::string::npos || slash == 0) {
    *current_dir = "/";
  } else {
    current_dir->resize(slash);
  }
}

bool ChangeDirectory(const VfsView& view, std::string_view argument, std::string* current_dir) {
  if (argument.empty() || argument.size() > kMaxCwdArgumentBytes) return false;
  std::string arg(argument);
  // Backslashes are turned before the text check and the ".." test, so "..\" also goes up.
  BackslashesToSlashes(&arg);
  if (!FileSystemTextOk(arg)) return false;
  if (arg == ".." || arg == "../") {
    ChangeDirectoryUp(current_dir);
    return true;
  }
  if (view.backup_mode) {
    // A backup root under two bytes counts as unset, and the command fails.
    if (view.backup_root.size() < 2) return false;
    return ChangeDirectoryBackup(view, std::move(arg), current_dir);
  }
  if (view.shares == nullptr) return false;
  return ChangeDirectoryShare(view, std::move(arg), current_dir);
}

// ---------------------------------------------------------------------------
// Reading.

bool ResolveFile(const VfsView& view, std::string_view current_dir, std::string_view argument,
                 ReadRule rule, RealPath* real_path) {
  // The same order as ChangeDirectory: length, then backslashes, then the file-system text test,
  // then the view.
  if (argument.empty() || argument.size() > kMaxPathArgumentBytes) return false;
  std::string arg(argument);
  BackslashesToSlashes(&arg);
  if (!FileSystemTextOk(arg)) return false;
  if (view.backup_mode) {
    if (view.backup_root.size() < 2) return false;
    return ResolveBackupFile(view, current_dir, std::move(arg), real_path);
  }
  if (view.shares == nullptr) return false;
  return ResolveShareFile(view, current_dir, std::move(arg), rule, real_path);
}

// ---------------------------------------------------------------------------
// Listing.

bool ResolveListing(const VfsView& view, std::string_view current_dir, std::string_view argument,
                    ListTarget* target) {
  *target = ListTarget{};
  std::string vpath;
  if (argument.empty()) {
    vpath = IsRoot(current_dir) ? std::string("/") : std::string(current_dir);
  } else {
    if (argument.size() > kMaxPathArgumentBytes) return false;
    vpath.assign(argument);
    BackslashesToSlashes(&vpath);
    if (!FileSystemTextOk(vpath)) return false;
    // absolute_form true also joins a plain name, so every accepted argument becomes absolute.
    // Arguments beginning with ".." stay relative and fail the "/" test below.
    if (!NormalizeArgument(&vpath, current_dir, true)) return false;
    if (vpath.size() > 1 && vpath.back() == '/') vpath.pop_back();
    if (vpath.empty()) vpath = IsRoot(current_dir) ? std::string("/") : std::string(current_dir);
    if (vpath[0] != '/' || !PathCheck(vpath)) return false;
  }
  target->virtual_path = vpath;
  if (view.backup_mode) {
    if (view.backup_root.size() < 2) return false;
    // The backup view tests no folder existence here. The result only has to be rooted and fit for
    // the file system.
    std::string real = CleanRealPath(view.backup_root + vpath + "/");
    if (!RealPathSafe(real)) return false;
    return Rooted(view.backup_root, std::move(real), false, &target->real_folder);
  }
  if (view.shares == nullptr) return false;
  // The root list has no real folder, so real_folder stays empty.
  if (vpath == "/") {
    target->root = true;
    return true;
  }
  std::string name, rest;
  SplitResult split = SplitSharePath(vpath, &name, &rest);
  if (split != kSplitShare && split != kSplitShareRest) return false;
  const Share* share = FindShareExact(*view.shares, name);
  if (share == nullptr || !ShareVisible(*share, view.access_level)) return false;
  std::string real = share->path;
  if (split == kSplitShareRest) {
    // The rest is checked both raw and cleaned, and it must exist as a folder under the share's
    // link rule before the listing path is built.
    std::string folder = share->path + rest;
    if (!RealFolderPathCheck(folder) || !RealPathSafe(folder) ||
        !FolderBeneath(share->path, CleanRealPath(folder), view.wide_links)) {
      return false;
    }
    real += rest + "/";
  }
  real = CleanRealPath(real);
  if (!RealPathSafe(real)) return false;
  return Rooted(share->path, std::move(real), view.wide_links, &target->real_folder);
}

// ---------------------------------------------------------------------------
// Writing.

bool BackupPathOfName(const VfsView& view, std::string_view current_dir, std::string_view name,
                      RealPath* real_path) {
  // Root "/b/", current "/x" and name "n" give "/b/x/n".
  if (!view.backup_mode || view.backup_root.size() < 2 || name.empty()) return false;
  std::string real =
      CleanRealPath(view.backup_root + std::string(current_dir) + "/" + std::string(name));
  if (!PassesDotRules(real) || !RealPathSafe(real)) return false;
  return Rooted(view.backup_root, std::move(real), false, real_path);
}

bool BackupUploadPath(const VfsView& view, std::string_view current_dir, std::string_view argument,
                      RealPath* real_path) {
  if (!view.backup_mode || view.backup_root.size() < 2 || argument.empty()) return false;
  std::string real = view.backup_root;
  // Only a plain name is put in the current directory. Any argument with a "/", absolute or not,
  // is appended straight to the backup root.
  if (argument.find('/') == std::string_view::npos) real += std::string(current_dir) + "/";
  real = CleanRealPath(real + std::string(argument));
  if (!PassesDotRules(real) || !RealPathSafe(real)) return false;
  return Rooted(view.backup_root, std::move(real), false, real_path);
}

bool ResolveJointBase(const VfsView& view, std::string_view current_dir, RealPath* base) {
  // 1038 is the longest real folder accepted, so 1039 bytes or more is refused.
  constexpr size_t kMaxJointBaseBytes = 1038;
  std::string real;
  std::string root;
  if (view.backup_mode) {
    if (view.backup_root.size() < 2) return false;
    root = view.backup_root;
    real = CleanRealPath(view.backup_root + std::string(current_dir) + "/");
  } else {
    // A joint transfer in the share view needs a current directory inside a share.
    if (view.shares == nullptr || IsRoot(current_dir)) return false;
    std::string name, rest;
    SplitResult split = SplitSharePath(current_dir, &name, &rest);
    if (split != kSplitShare && split != kSplitShareRest) return false;
    const Share* share = FindShareForRead(*view.shares, name, view.access_level, ReadRule::kDownload);
    if (share == nullptr) return false;
    root = share->path;
    // For kSplitShare the rest is empty, which gives share path + "/".
    real = CleanRealPath(share->path + rest + "/");
  }
  if (real.size() > kMaxJointBaseBytes || !PassesDotRules(real)) return false;
  if (!RealPathSafe(real)) return false;
  // Wide links apply only in the share view.
  const bool wide = !view.backup_mode && view.wide_links;
  if (!Rooted(root, real, wide, base)) return false;
  // The base must exist as a folder, not just be well formed.
  return IsFolder(*base);
}

}  // namespace orvel::vfs
