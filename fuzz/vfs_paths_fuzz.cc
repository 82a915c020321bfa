// Path arguments of FTP commands: the text checks and normalisations, the
// standard clients' absolute paths, and the share and backup views turning
// them into real paths, over a small real tree. Whatever the argument, a
// real path handed out stays beneath its share or the backup folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/test_temp_dir.h"
#include "ftp/commands/std_commands.h"
#include "ftp/commands/std_paths.h"
#include "vfs/vfs.h"

using namespace orvel;

namespace {

struct Tree {
  testing::TempDir dir;
  ShareTable shares;

  Tree() {
    const std::string& d = dir.path();
    for (const char* sub : {"pub", "pub/a", "pub/a/b", "docs", "backup", "backup/x"}) {
      mkdir((d + sub).c_str(), 0755);
    }
    shares.shares.push_back(Share{0, 0, 3, "pub", d + "pub/"});
    shares.shares.push_back(Share{2, 0, 4, "Docs", d + "docs/"});
    shares.shares.push_back(Share{-1, 0, 6, "hidden", d + "docs/"});
  }

  bool RootOk(const vfs::RealPath& p) const {
    if (p.root == dir.path() + "backup/") return true;
    for (const Share& s : shares.shares) {
      if (p.root == s.path) return true;
    }
    return false;
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void CheckReal(const Tree& tree, const vfs::RealPath& p) {
  if (!tree.RootOk(p)) abort();
  if (!p.relative.empty() && p.relative.front() == '/') abort();
  if (vfs::HasParentComponent(p.relative) || vfs::HasParentComponent(p.Full())) abort();
}

void CheckAbsolute(std::string_view path, size_t max) {
  if (path.empty() || path.front() != '/' || path.size() > max) abort();
  if (path.size() > 1 && path.back() == '/') abort();
  for (std::string_view bad : {"//", "/./", "/../"}) {
    if (path.find(bad) != std::string_view::npos) abort();
  }
  if (path.ends_with("/.") || path.ends_with("/..")) abort();
}

void ThroughViews(const Tree& tree, std::string_view current_dir, std::string_view argument) {
  for (int v = 0; v < 3; ++v) {
    vfs::VfsView view;
    view.shares = &tree.shares;
    view.access_level = v == 2 ? 3 : 1;
    view.backup_mode = v == 1;
    if (view.backup_mode) view.backup_root = tree.dir.path() + "backup/";
    vfs::RealPath real;
    for (vfs::ReadRule rule : {vfs::ReadRule::kDownload, vfs::ReadRule::kSizeQuery}) {
      if (vfs::ResolveFile(view, current_dir, argument, rule, &real)) {
        CheckReal(tree, real);
        if (!vfs::RealFilePathCheck(real.Full())) abort();
      }
      if (ftp::ResolveStandardFile(view, current_dir, argument, rule, &real)) CheckReal(tree, real);
    }
    vfs::ListTarget target;
    if (vfs::ResolveListing(view, current_dir, argument, &target) && !target.root) {
      CheckReal(tree, target.real_folder);
    }
    if (vfs::BackupPathOfName(view, current_dir, argument, &real)) CheckReal(tree, real);
    if (vfs::BackupUploadPath(view, current_dir, argument, &real)) CheckReal(tree, real);
    std::string dir(current_dir);
    if (vfs::ChangeDirectory(view, argument, &dir)) {
      if (vfs::ResolveJointBase(view, dir, &real)) CheckReal(tree, real);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& tree = TheTree();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // "current directory\nargument"; without a line feed the directory is "/".
  size_t lf = in.find('\n');
  std::string_view dir_text = lf == std::string_view::npos ? std::string_view("/") : in.substr(0, lf);
  std::string_view argument = lf == std::string_view::npos ? in : in.substr(lf + 1);

  vfs::PathCheck(argument);
  vfs::NameCheck(argument);
  vfs::NameCheck(argument, true);
  vfs::RealFilePathCheck(argument);
  vfs::RealFolderPathCheck(argument);
  vfs::FileSystemTextOk(argument);
  std::string cleaned = vfs::CleanRealPath(argument);
  if (cleaned.find("//") != std::string::npos) abort();
  std::string turned(argument);
  vfs::BackslashesToSlashes(&turned);
  if (turned.find('\\') != std::string::npos) abort();
  std::string share, rest;
  vfs::SplitSharePath(argument, &share, &rest);

  // A current directory as a session could hold one.
  std::string current_dir;
  if (!ftp::AbsoluteVirtualPath("/", dir_text, vfs::kMaxCurrentDirBytes, &current_dir)) return 0;
  CheckAbsolute(current_dir, vfs::kMaxCurrentDirBytes);
  std::string absolute;
  if (ftp::AbsoluteVirtualPath(current_dir, argument, vfs::kMaxPathArgumentBytes, &absolute)) {
    CheckAbsolute(absolute, vfs::kMaxPathArgumentBytes);
  }
  // An argument that stays as it is keeps its length (the callers bound
  // it); one joined to the directory never grows beyond the limit.
  for (bool absolute_form : {false, true}) {
    std::string arg(argument);
    if (vfs::NormalizeArgument(&arg, current_dir, absolute_form) &&
        arg.size() > vfs::kMaxPathArgumentBytes && arg.size() > argument.size()) {
      abort();
    }
  }
  ThroughViews(tree, current_dir, argument);
  return 0;
}
