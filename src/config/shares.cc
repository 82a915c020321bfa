// Loading config/myshare.txt into the share table.
#include "config/shares.h"

#include <cstdio>
#include <string_view>

#include "config/c_scan.h"
#include "config/path_rules.h"
#include "config/text_util.h"
#include "core/utf_str.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace orvel {
namespace {

constexpr size_t kPieceChars = 2000;
constexpr size_t kMaxNameChars = 255;
constexpr size_t kMaxAcceptedName = 131;  // names must be shorter than 132
constexpr size_t kMaxPathChars = 458;
constexpr size_t kMaxPushRoot = 460;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool NameAllowed(std::string_view name) {
  for (std::string_view bad : {"../", "/..", "//", "/./"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  if (name.find_first_of("\"*:<>?\\|") != std::string_view::npos) return false;
  // "." and ".." would stand for the root and its parent in virtual paths.
  return name != "." && name != "..";
}

class ShareLoader {
 public:
  explicit ShareLoader(ShareTable* table)
      : table_(table), rename_number_(static_cast<uint32_t>(platform::TickMs() % 1000) + 1) {}

  void Line(std::string_view line);

 private:
  bool NameTaken(std::string_view name) const {
    for (const Share& s : table_->shares) {
      if (EqualsIgnoreCase(s.name, name)) return true;
    }
    return false;
  }

  ShareTable* table_;
  uint32_t rename_number_;  // running number of the renaming suffix
};

void ShareLoader::Line(std::string_view line) {
  size_t cut = line.find_first_of(std::string_view("\r\n\0", 3));
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  if (line.empty() || line[0] == '#' || line[0] == '.' || line[0] == ';') return;

  // 1. levels*name*path
  size_t star1 = line.find('*');
  if (star1 == std::string_view::npos) return;
  std::string_view levels = line.substr(0, star1);
  std::string_view rest = SkipBlanks(line.substr(star1 + 1));
  size_t star2 = rest.find('*');
  if (star2 == std::string_view::npos) return;
  std::string_view name = rest.substr(0, star2);
  std::string_view path = SkipBlanks(rest.substr(star2 + 1));

  // 2. "%d:%d:%d", at least the first number.
  Share share;
  int32_t mark = 0;
  CScanner sc(levels);
  if (!sc.Int32(&share.download_level)) return;
  if (sc.Literal(':') && sc.Int32(&share.upload_level) && sc.Literal(':')) sc.Int32(&mark);
  if (share.download_level < -2) share.download_level = -1;

  // 3. Trim and limit.
  name = TrimTrailingBlanks(name);
  path = TrimTrailingBlanks(path);
  if (name.empty() || name.size() > kMaxNameChars) return;
  if (path.empty() || path.size() > kMaxPathChars) return;

  // 4. Separators and the trailing "/".
  std::string real = CollapseSlashes(path);
  EnsureTrailingSlash(&real);

  // 5. Folder rule, the folder itself, the name length.
  if (!PassesFolderRule(real) || !IsValidUtf8(real) || !platform::IsReadableDirectory(real) ||
      name.size() > kMaxAcceptedName) {
    return;
  }
  // A share folder given as a link is resolved now, once: while serving,
  // the root must not be a link (a folder swapped for one is refused), and
  // links inside are followed only while they stay beneath it.
  real = platform::ResolvedFolder(real);
  if (real.empty() || !PassesFolderRule(real)) return;

  // 6. A name already taken gets a suffix.
  share.name.assign(name);
  if (NameTaken(share.name)) {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "__%u_%x", static_cast<unsigned>(table_->shares.size()),
                  rename_number_++);
    share.name += suffix;
  }

  // 7. Names that would step out of the virtual tree.
  if (!NameAllowed(share.name)) return;

  // 8. Append.
  share.name_length = static_cast<int32_t>(share.name.size());
  share.path = std::move(real);
  if (mark == kPushFolderMark && table_->push_root.empty() && share.path.size() <= kMaxPushRoot) {
    table_->push_root = share.path;
  }
  table_->shares.push_back(std::move(share));
}

}  // namespace

int LoadShares(const std::string& path, ShareTable* table) {
  if (table == nullptr) return -1;
  std::string content;
  if (!platform::ReadFile(path, &content)) content.clear();
  return ParseShares(content, table);
}

int ParseShares(std::string_view text, ShareTable* table) {
  if (table == nullptr) return -1;
  table->shares.clear();
  table->push_root.clear();
  ShareLoader loader(table);
  size_t pos = 0;
  while (pos < text.size() && table->shares.size() < kMaxShares) {
    size_t limit = std::min(text.size(), pos + kPieceChars);
    size_t lf = text.find('\n', pos);
    size_t end = (lf != std::string_view::npos && lf < limit) ? lf + 1 : limit;
    loader.Line(text.substr(pos, end - pos));
    pos = end;
  }
  return static_cast<int>(table->shares.size());
}

}  // namespace orvel
