// Paths confined to a root folder (a share or a backup folder). A symbolic
// link is followed only while the resolved path stays beneath the root; a
// path that would leave it is reported exactly as a missing one, and a
// listing leaves such entries out. The walk goes one component at a time
// from a descriptor of the root, never following a link by the kernel, so a
// folder swapped for a link while the walk runs cannot lead outside either.
// The root itself must be a folder and not a link (a configured root that is
// a link is resolved once, when the configuration is loaded).
#ifndef ORVEL_PLATFORM_BENEATH_H_
#define ORVEL_PLATFORM_BENEATH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir.h"
#include "platform/file_handle.h"

namespace orvel::platform {

enum class LinkRule : uint8_t {
  kBeneath,  // links are followed only while they stay beneath the root
  kWide,     // links are followed anywhere (the owner's choice, reading only)
};

// A real path split into the root it must stay beneath and the part below.
struct RootedPath {
  std::string root;      // absolute folder, ends with "/"
  std::string relative;  // "/"-separated, no leading "/"; empty names the root
  LinkRule links = LinkRule::kBeneath;

  std::string Full() const { return root + relative; }
};

// Status of the path (links followed under the rule).
bool StatBeneath(const RootedPath& path, FileStatus* out);
// The path is a folder that may be entered.
bool IsFolderBeneath(const RootedPath& path);
// The path exists and may be opened for reading (or reading and writing).
bool IsAccessibleBeneath(const RootedPath& path, bool write);
// Opens a file. kRead opens regular files only and never blocks on a pipe;
// the writing modes create the file beneath the root (and never through a
// link that leaves it), whatever the path's link rule says.
FileHandle OpenBeneath(const RootedPath& path, FileOpenMode mode, unsigned create_mode = 0644);
// Asked between entries of a long piece of work; true ends the work early.
using StopCheck = std::function<bool()>;

// Reads the folder as ReadFolder does; entries that are links leading out
// of the root are left out. A folder whose reading fails half-way fails as
// a whole, and so does one that `stop` ended early (errno ECANCELED).
bool ReadFolderBeneath(const RootedPath& path, std::vector<DirEntry>* out,
                       const StopCheck& stop = nullptr);
// Single-folder create, file and empty-folder remove; the last component is
// never followed (a link is removed as a link), and the rest of the path
// stays beneath the root.
bool MakeFolderBeneath(const RootedPath& path);
bool RemoveFileBeneath(const RootedPath& path);
bool RemoveFolderBeneath(const RootedPath& path);

// The operations below change things, so they hold to the strict rule
// whatever the path's link rule says: the folders on the way are walked
// beneath the root, the last component is never followed, and the root
// itself is never their object.

// Sets the last-change time of the entry itself (seconds since 1970).
bool SetChangeTimeBeneath(const RootedPath& path, int64_t seconds);

// Moves `from` to `to`, both beneath the same root. It never replaces: when
// `to` exists (a dangling link too) it fails and both stay as they were.
bool RenameBeneath(const RootedPath& from, const RootedPath& to);

// Moves the regular file `from` over `to` beneath the same root, replacing
// a file (or a link, never followed) of that name; a folder there stays
// and the move fails. A file written under a temporary name is put in
// place this way once it is whole.
bool ReplaceFileBeneath(const RootedPath& from, const RootedPath& to);

// Removes the folder with everything in it. Nothing is entered through a
// link: links inside are removed as links, and a folder swapped for a link
// while the removal runs is removed as that link. A `path` that is itself a
// link loses only the link. False when anything could not be removed (what
// could be is gone), and when `stop` ended the removal early (errno
// ECANCELED; what was removed by then is gone, the rest stays).
bool RemoveTreeBeneath(const RootedPath& path, const StopCheck& stop = nullptr);

enum class CopyOutcome : uint8_t {
  kCopied,
  kUpToDate,     // the target had the source's size and last-change time
  kReadFailed,   // the source could not be opened or read
  kWriteFailed,  // the target could not be written or put in place
  kCancelled,    // the block hook asked the copy to stop
};

// Called after each block written with its size; false stops the copy.
using CopyBlockHook = std::function<bool(size_t bytes)>;

// Copies the regular file `from` to `to` in blocks of `block_bytes`; the
// target gets the source's last-change time. The copy is written beside
// the target under a hidden temporary name and renamed over it only when
// complete, so a failed copy leaves no partial file and an older target
// stays whole. A link at the target's name is replaced, never written
// through. A stopped copy (`after_block` said false) leaves no file either.
CopyOutcome CopyFileBeneath(const RootedPath& from, const RootedPath& to, size_t block_bytes,
                            const CopyBlockHook& after_block = nullptr);

// A folder reached beneath its root and held open, so that the entries of
// one folder are listed, read, written and removed without walking the path
// from the root again for each of them (the walk costs a descriptor and a
// system call per component). The descriptor keeps naming the folder it was
// opened on: when that folder is renamed or swapped for a link afterwards,
// the work goes on in the folder itself and never follows the swap.
//
// The names handed to the operations are single entries of this folder
// (as Read lists them); "", ".", ".." and names with "/" are refused.
// Thread safety: none of its own; a folder object belongs to one thread.
class BeneathFolder {
 public:
  BeneathFolder() = default;
  ~BeneathFolder();
  BeneathFolder(BeneathFolder&& other) noexcept;
  BeneathFolder& operator=(BeneathFolder&& other) noexcept;
  BeneathFolder(const BeneathFolder&) = delete;
  BeneathFolder& operator=(const BeneathFolder&) = delete;

  // Opens the folder `path` names, reached as the walk reaches it (links
  // followed only while they stay beneath the root). Invalid on failure.
  static BeneathFolder Open(const RootedPath& path);
  bool valid() const { return fd_ >= 0; }
  const RootedPath& path() const { return path_; }
  int fd() const { return fd_; }  // the platform's own use

  // The entries, as ReadFolderBeneath lists them.
  bool Read(std::vector<DirEntry>* out, const StopCheck& stop = nullptr) const;
  // The subfolder `name`, never through a link (a link there fails).
  BeneathFolder OpenChild(const std::string& name) const;
  bool MakeFolder(const std::string& name) const;
  // Removes a file or a link (never followed).
  bool RemoveFile(const std::string& name) const;
  // RemoveTreeBeneath for the entry `name`.
  bool RemoveTree(const std::string& name, const StopCheck& stop = nullptr) const;

 private:
  int fd_ = -1;
  RootedPath path_;
};

// CopyFileBeneath between two held folders: the file `from_name` of
// `from_dir` (a link there is followed beneath the source's root) to
// `to_name` in `to_dir`, in blocks of `buffer` (the caller's, so that a run
// of many copies takes its buffer once).
CopyOutcome CopyFileBetween(const BeneathFolder& from_dir, const std::string& from_name,
                            const BeneathFolder& to_dir, const std::string& to_name,
                            char* buffer, size_t buffer_bytes,
                            const CopyBlockHook& after_block = nullptr);

// The name is one of the temporary names above, left behind by a copy of
// another process (one that was killed before it could remove it). Copies
// of this process in progress never match.
bool IsLeftoverCopyName(std::string_view name);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_BENEATH_H_
