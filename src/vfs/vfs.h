// The virtual file system that FTP sessions (and later the share links) see:
// the checks on the paths and names clients send, the argument
// normalisation, the two views (shares with access levels; the backup
// folder) and the turning of virtual paths into rooted real paths for
// changing directory, reading, listing and writing.
#ifndef ORVEL_VFS_VFS_H_
#define ORVEL_VFS_VFS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "config/shares.h"
#include "platform/beneath.h"

namespace orvel::vfs {

// Limits of virtual and real paths, in bytes.
inline constexpr size_t kMaxPathArgumentBytes = 1039;  // a path argument of a command
inline constexpr size_t kMaxCurrentDirBytes = 712;
inline constexpr size_t kMaxCwdArgumentBytes = 1038;  // longer: "450 Bad parameter"
inline constexpr size_t kMaxCwdRealPathBytes = 520;
inline constexpr size_t kMaxCwdNameRealPathBytes = 780;
inline constexpr size_t kMaxNameBytes = 1499;      // name check: 1500 or more fails
inline constexpr size_t kMaxRealPathBytes = 4095;  // longer real paths are refused

// ---------------------------------------------------------------------------
// Checks. Pure functions of their text; thread-safe.

// A virtual path: none of "../", "/..", "//", "/./" and none of the
// characters " * : < > ? \ |. The slash is allowed. An empty text passes.
bool PathCheck(std::string_view path);

// A single name: not empty, below 1500 bytes, none of " * / : < > ? \ |,
// not "." and neither beginning nor ending with "..". `strict` also refuses
// "%5c", "%2f" in either case. FTP commands use it without `strict`.
bool NameCheck(std::string_view name, bool strict = false);

// A real file path: begins with "/", longer than two bytes, holds neither
// "../" nor "/.." nor a "\", none of * : < > ? | after the first byte, and
// does not end with "/".
bool RealFilePathCheck(std::string_view path);
// The same, except that a trailing "/" is allowed.
bool RealFolderPathCheck(std::string_view path);

// Some "/"-separated component of `path` is exactly "..". Every real path
// leaves the resolution only after this test, whatever rule built it.
bool HasParentComponent(std::string_view path);

// The text may be handed to the file system: valid UTF-8, no zero byte,
// at most kMaxRealPathBytes.
bool FileSystemTextOk(std::string_view text);

// ---------------------------------------------------------------------------
// Text transformations.

// Every "\" becomes "/" (done to the path arguments of CWD, the listings,
// RETR and the uploads before any rule).
void BackslashesToSlashes(std::string* text);

// Separator clean-up of a real path: runs of "/" become one "/".
std::string CleanRealPath(std::string_view path);

// Argument normalisation, rewriting `argument` in place with the current
// directory:
//  - "." and arguments beginning with ".." or "/" stay;
//  - "./x" loses the "./" unless its third byte is missing, ".", "/", "\";
//  - one trailing "/" is dropped from an argument longer than one byte;
//  - a plain name (no "/") stays unless `absolute_form` is asked for;
//  - otherwise current directory + "/" + argument.
// Returns false, with the argument set to "?", when the result would be
// longer than kMaxPathArgumentBytes.
bool NormalizeArgument(std::string* argument, std::string_view current_dir, bool absolute_form);

// Splits an absolute virtual path into share name and rest:
//  kSplitRoot "/" alone; kSplitShare "/name" (or "/name/"); kSplitShareRest
//  "/name/rest" with one trailing "/" of the rest dropped. Both parts are
// trimmed of surrounding blanks. A missing leading "/" or an empty
// component gives kSplitError.
enum SplitResult { kSplitError = 0, kSplitRoot = 1, kSplitShare = 2, kSplitShareRest = 3 };
SplitResult SplitSharePath(std::string_view path, std::string* share, std::string* rest);

// ---------------------------------------------------------------------------
// Shares and the session's view.

enum class ReadRule {
  kDownload,   // RETR: share found without regard to case, downloadable
  kSizeQuery,  // SIZE, SIZT: share found without regard to case, visible
};

// A share can be seen, entered and listed.
bool ShareVisible(const Share& share, int access_level);
// Files of the share can be downloaded (visible and level 0 or more).
bool ShareDownloadable(const Share& share, int access_level);

// The first share whose name is byte-equal to `name` (CWD, CDUP, listings).
const Share* FindShareExact(const ShareTable& shares, std::string_view name);
// The first share whose name equals `name` without regard to ASCII case and
// that `rule` allows at `access_level` (downloads, SIZE, SIZT).
const Share* FindShareForRead(const ShareTable& shares, std::string_view name, int access_level,
                              ReadRule rule);

// What the path rules need of a session. Copied from the slot by the
// worker; the share table is read-only after the start.
struct VfsView {
  const ShareTable* shares = nullptr;
  int access_level = 0;
  bool backup_mode = false;
  std::string backup_root;  // absolute, ends with "/"; set in backup mode
  // Share view only: links may lead out of a share for reading
  // (Share_WideLinks). The backup view never follows a link out of its root.
  bool wide_links = false;
};

// Every real path handed out is rooted: the share folder or the backup
// folder it must stay beneath (platform/beneath.h), and the part below.
using RealPath = platform::RootedPath;

// ---------------------------------------------------------------------------
// Current directory.

// CWD: `argument` is the raw argument (the interpreter has checked that it
// is present and at most kMaxCwdArgumentBytes). On success `current_dir`
// holds the new directory; on failure it is unchanged (the backup view
// falls back to "/" where its rules say so and still succeeds). A relative
// name that is joined to a real folder must pass the name check, so "." and
// ".." (also as left over by the "a/b/.." shortening) never enter a folder.
bool ChangeDirectory(const VfsView& view, std::string_view argument, std::string* current_dir);

// CDUP and CWD "..": cut at the last "/"; "/" stays "/".
void ChangeDirectoryUp(std::string* current_dir);

// ---------------------------------------------------------------------------
// Reading.

// Resolves a file argument (raw, "\" not yet turned) for reading into a
// real path that passes the real file path check. Share view: normalised,
// then the share rules of `rule`; backup view: below the backup root. The
// file itself is not opened or checked for existence.
bool ResolveFile(const VfsView& view, std::string_view current_dir, std::string_view argument,
                 ReadRule rule, RealPath* real_path);

// ---------------------------------------------------------------------------
// Listing.

struct ListTarget {
  bool root = false;         // share view: the root list of shares
  std::string virtual_path;  // the virtual folder listed ("/" for the root)
  RealPath real_folder;      // the real folder (empty for the root)
};

// Resolves the folder a listing shows. `argument` is the listing's path
// argument after the options were removed (empty: the current directory).
// False when the listing must fail ("446 Server error or bad parameters").
bool ResolveListing(const VfsView& view, std::string_view current_dir, std::string_view argument,
                    ListTarget* target);

// ---------------------------------------------------------------------------
// Writing (backup view only; false outside it).

// Backup path of a plain name in the current directory (MKD, ADIR, DELE,
// RMD, RNAM): backup root + current directory + "/" + name, cleaned. The
// caller applies the name check with its own answer; this refuses a result
// with a "../", "/./" or "/.." in it or that cannot go to the file system.
bool BackupPathOfName(const VfsView& view, std::string_view current_dir, std::string_view name,
                      RealPath* real_path);

// Upload target (STOR, APPE, STOU; "\" already turned into "/"): a plain
// name lands in the current directory, an absolute path below the backup
// root. Refused like BackupPathOfName.
bool BackupUploadPath(const VfsView& view, std::string_view current_dir, std::string_view argument,
                      RealPath* real_path);

// Joint transfers (RETM, STOM): the real folder of the current directory,
// ending with "/". Backup view: backup root + current directory. Share
// view: the current directory is not "/" and its first component names a
// share the session may download from (ASCII case ignored); the rest must
// be a folder beneath it. Refused as the backup write paths are, and when
// the folder is 1039 bytes or longer.
bool ResolveJointBase(const VfsView& view, std::string_view current_dir, RealPath* base);

}  // namespace orvel::vfs

#endif  // ORVEL_VFS_VFS_H_
