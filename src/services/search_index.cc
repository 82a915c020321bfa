// Building and searching the search cache.
#include "services/search_index.h"

#include <cerrno>
#include <cstring>
#include <thread>


namespace orvel::services {
namespace {

// Entries of kind kOther are never listed; hidden ones only when hide_hidden is off.
bool Listed(const platform::DirEntry& e, bool hide_hidden) {
  if (hide_hidden && (e.hidden || e.status.kind == platform::EntryKind::kOther)) return false;
  return e.status.kind != platform::EntryKind::kOther;
}

bool HasControlByte(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Adds the entries of `folder` (virtual prefix `prefix`, ending in "/");
// the folders that may be entered go to `subfolders` when given.
void AddFolder(const platform::RootedPath& folder, const std::string& prefix, int32_t level,
               IndexScan* scan, SearchIndex* out, std::vector<std::string>* subfolders) {
  std::vector<platform::DirEntry> entries;
  // The stop is checked before each folder, so a stop ends the scan between folders.
  if (scan->stop && scan->stop()) {
    scan->stopped = true;
    return;
  }
  if (!platform::ReadFolderBeneath(folder, &entries, scan->stop)) {
    // A read the stop broke off marks the scan stopped instead of counting the folder as skipped,
    // so the cache keeps its old index.
    if (errno == ECANCELED) {
      scan->stopped = true;
    } else {
      ++scan->skipped_folders;
    }
    return;
  }
  std::string path;
  for (const platform::DirEntry& e : entries) {
    if (!Listed(e, scan->hide_hidden)) continue;
    // Counted and left out, since a listing line cannot hold such a name.
    if (HasControlByte(e.name)) {
      ++scan->skipped_names;
      continue;
    }
    path.assign(prefix).append(e.name);
    if (e.status.kind == platform::EntryKind::kFolder) {
      path += '/';
      // A folder is entered only when its entry was added and it is not a link, so links to
      // folders and over-long paths are listed at most, never scanned.
      if (out->Add(path, level, true, 0) && subfolders != nullptr && !e.link) {
        subfolders->push_back(e.name);
      }
    } else {
      out->Add(path, level, false, static_cast<uint64_t>(e.status.size));
    }
  }
}

}  // namespace

bool SearchIndex::Add(std::string_view path, int32_t level, bool folder, uint64_t size) {
  // Paths of 500 characters or more are refused: 499 is added, 500 is not.
  if (path.size() >= kMaxSearchPathChars) return false;
  text_.append(path);
  // offset_ holds each entry's end, after a leading 0: adding "/a/" then "/a/b" gives offsets 0,
  // 3, 7, so path(1) is text_[3, 7).
  offset_.push_back(static_cast<uint32_t>(text_.size()));
  level_.push_back(level);
  kind_.push_back(folder ? 0 : 1);
  size_.push_back(folder ? 0 : size);
  return true;
}

void SearchIndex::Clear() {
  text_.clear();
  offset_.assign(1, 0);
  level_.clear();
  kind_.clear();
  size_.clear();
}

void SearchIndex::ReplaceWith(const SearchIndex& other) {
  // Room rounded up to the next multiple of 1024 above the entry count: 1500 entries reserve 2048.
  const size_t places = (other.size() / 1024 + 1) * 1024;
  Clear();
  text_.reserve(other.text_.size());
  offset_.reserve(places + 1);
  level_.reserve(places);
  kind_.reserve(places);
  size_.reserve(places);
  text_ = other.text_;
  offset_ = other.offset_;
  level_ = other.level_;
  kind_ = other.kind_;
  size_ = other.size_;
}

size_t SearchIndex::MemoryBytes() const {
  return text_.capacity() + offset_.capacity() * sizeof(uint32_t) +
         level_.capacity() * sizeof(int32_t) + kind_.capacity() +
         size_.capacity() * sizeof(uint64_t);
}

void BuildSearchIndex(const ShareTable& shares, IndexScan* scan, SearchIndex* out) {
  // Clear also puts offset_ back to its single leading 0, which path() needs.
  out->Clear();
  for (const Share& share : shares.shares) {
    platform::RootedPath root{share.path, std::string(), platform::LinkRule::kBeneath};
    const std::string prefix = "/" + share.name + "/";
    std::vector<std::string> folders;
    // Checked before each share and each second-level folder, so a stop leaves the rest unread.
    if (scan->stopped) return;
    AddFolder(root, prefix, share.download_level, scan, out,
              scan->second_level ? &folders : nullptr);
    for (const std::string& name : folders) {
      if (scan->stopped) return;
      platform::RootedPath sub = root;
      sub.relative = name;
      AddFolder(sub, prefix + name + "/", share.download_level, scan, out, nullptr);
    }
  }
}

void SearchCache::Replace(const SearchIndex& fresh, int64_t scan_seconds,
                          uint64_t skipped_folders) {
  // Yields until no search runs; the lock is held through the copy, so a search entering meanwhile
  // waits on Enter.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (searching_ == 0) {
        index_.ReplaceWith(fresh);
        break;
      }
    }
    std::this_thread::yield();
  }
  // The figures are stored only after the new index is in place.
  scan_seconds_ = scan_seconds;
  skipped_folders_ = skipped_folders;
}

size_t SearchCache::entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.size();
}

size_t SearchCache::memory_bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.MemoryBytes();
}

void SearchCache::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++searching_;
}

void SearchCache::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --searching_;
}

void SearchCache::Collect(std::string_view key, int32_t level, size_t limit,
                          const std::atomic<uint8_t>* stop, std::vector<SearchHit>* folders,
                          std::vector<SearchHit>* files) const {
  // Read without the lock: the index changes only while no search runs.
  const size_t n = index_.size();
  for (size_t i = 0; i < n; ++i) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed) != 0) return;
    // Entries whose level lies above the session's level are skipped.
    if (level < index_.level(i)) continue;
    std::string_view path = index_.path(i);
    // A path shorter than the key cannot contain it.
    if (path.size() < key.size()) continue;
    // An empty key matches every entry of a level the session reaches.
    if (!key.empty() && ::memmem(path.data(), path.size(), key.data(), key.size()) == nullptr) {
      continue;
    }
    SearchHit hit{path, index_.folder(i), index_.entry_size(i)};
    (hit.folder ? folders : files)->push_back(hit);
    // The limit counts folders and files together and 0 means no limit: with limit 2 the visit
    // ends at the second hit.
    if (limit > 0 && folders->size() + files->size() >= limit) return;
  }
}

}  // namespace orvel::services
