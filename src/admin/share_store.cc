// Reading and writing config/myshare.txt for the administrator tool.
#include "admin/share_store.h"

#include <algorithm>

#include "config/c_scan.h"
#include "config/path_rules.h"
#include "config/shares.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// The most bytes one read step takes; a longer line is split, and each part is judged as a line of
// its own.
constexpr size_t kPieceBytes = 2000;

std::string_view SkipSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One line into `entry`; false when the line is not a share.
bool ParseLine(std::string_view line, ShareEntry* entry, int32_t* mark) {
  if (line.empty()) return false;
  char first = line[0];
  // Lines that start with #, / or ; are comments, not shares.
  if (first == '\0' || first == '\n' || first == '\r' || first == '#' || first == '/' ||
      first == ';') {
    return false;
  }
  // A share line is levels*name*path. Spaces after each star are skipped, so "1:0:0* docs*
  // /srv/docs" gives the name "docs" and the path "/srv/docs".
  size_t star1 = line.find('*');
  if (star1 == std::string_view::npos) return false;
  std::string_view levels = line.substr(0, star1);
  std::string_view rest = SkipSpaces(line.substr(star1 + 1));
  size_t star2 = rest.find('*');
  if (star2 == std::string_view::npos) return false;
  std::string_view name = rest.substr(0, star2);
  std::string_view path = SkipSpaces(rest.substr(star2 + 1));

  CScanner sc(levels);
  *mark = 0;
  entry->upload_level = 0;
  // The levels read as download[:upload[:mark]]. A missing upload level or mark stays 0, but a
  // download level that does not parse rejects the line.
  if (!sc.Int32(&entry->download_level)) return false;
  if (sc.Literal(':') && sc.Int32(&entry->upload_level) && sc.Literal(':')) sc.Int32(mark);
  // Any download level below -2 is read as -1; -2 and -1 themselves pass unchanged.
  if (entry->download_level < -2) entry->download_level = -1;

  // Lengths are tested before and after trimming. A name of up to 299 bytes may shrink to the 255
  // the entry holds, and a path of 2..999 bytes to at most 458.
  if (name.empty() || name.size() > 299) return false;
  name = TrimEnd(name);
  if (name.empty() || name.size() > 255) return false;
  if (path.size() < 2 || path.size() > 999) return false;
  path = TrimEnd(path);
  if (path.empty() || path.size() > 458) return false;

  std::string real = NormalizedSharePath(path);
  if (!SharePathAllowed(real) || !ShareNameAllowed(name)) return false;
  entry->present = true;
  entry->exists = platform::IsReadableDirectory(real);
  entry->name.assign(name);
  entry->path = std::move(real);
  return true;
}

}  // namespace

int ShareStore::FirstFree() const {
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i].present) return static_cast<int>(i);
  }
  return -1;
}

// A slot past the table clears every push flag and sets none.
void ShareStore::SetPush(size_t slot) {
  for (ShareEntry& e : table) e.push = false;
  if (slot < table.size()) table[slot].push = true;
}

std::vector<size_t> ShareStore::PresentSlots() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].present) out.push_back(i);
  }
  return out;
}

bool SharePathAllowed(std::string_view path) { return path.size() > 1 && PassesFolderRule(path); }

bool ShareNameAllowed(std::string_view name) {
  for (std::string_view bad : {"../", "/..", "//"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  return name.find_first_of("*:<>?\\|") == std::string_view::npos;
}

std::string NormalizedSharePath(std::string_view path) {
  std::string real = CollapseSlashes(path);
  EnsureTrailingSlash(&real);
  return real;
}

int ReadShares(const std::string& path, ShareStore* store) {
  *store = ShareStore();
  std::string content;
  if (!platform::ReadFile(path, &content)) return 0;
  std::string_view text(content);
  size_t taken = 0;
  bool push_seen = false;
  size_t pos = 0;
  while (pos < text.size() && taken < kShareSlots) {
    size_t limit = std::min(text.size(), pos + kPieceBytes);
    size_t lf = text.find('\n', pos);
    // A piece ends after its newline, or at 2000 bytes or at the end of the text when no newline
    // comes sooner.
    size_t end = (lf != std::string_view::npos && lf < limit) ? lf + 1 : limit;
    std::string_view piece = text.substr(pos, end - pos);
    pos = end;
    ShareEntry entry;
    int32_t mark = 0;
    if (ParseLine(piece, &entry, &mark)) {
      // Only the first entry carrying the push mark becomes the push folder. Later ones are read
      // as plain entries and lose the mark on the next write.
      if (mark == kPushFolderMark && !push_seen) {
        entry.push = true;
        push_seen = true;
      }
      store->table[taken++] = std::move(entry);
      continue;
    }
    std::string kept(TrimEnd(piece));
    // Blank leftovers are dropped. Refused lines before any entry go to the head, and all others
    // go to the tail.
    if (kept.empty()) continue;
    (taken == 0 ? store->head_lines : store->tail_lines).push_back(std::move(kept));
  }
  // Lines after the last entry the table could take stay too.
  while (pos < text.size()) {
    // Once 1000 entries are taken, the rest is kept whole as tail lines, without the 2000-byte
    // split or any share parsing.
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string kept(TrimEnd(text.substr(pos, end - pos)));
    if (!kept.empty()) store->tail_lines.push_back(std::move(kept));
    pos = end;
  }
  return static_cast<int>(taken);
}

bool WriteShares(const std::string& path, const ShareStore& store) {
  std::string out;
  for (const std::string& line : store.head_lines) out += line + "\r\n";
  // Kept lines that sat between shares come back after all entries, since only a head and a tail
  // are kept. Free slots write no line.
  for (const ShareEntry& e : store.table) {
    if (!e.present) continue;
    out += std::to_string(e.download_level) + ":" + std::to_string(e.upload_level) + ":" +
           std::to_string(e.push ? kPushFolderMark : 0) + "*" + e.name + "*" + e.path + "\r\n";
  }
  for (const std::string& line : store.tail_lines) out += line + "\r\n";
  return platform::WriteFileAtomic(path, out, 0644);
}

}  // namespace orvel::admin
