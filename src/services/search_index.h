// The search cache: an index of the shares' contents (one entry per file
// and folder of each share's first level, and of its second level when the
// search level asks for it), rebuilt by the search daemon and read by the
// searches of the listing workers, which never touch the disk.
//
// The index keeps its paths packed in one text with an offset per entry,
// beside the level, kind and size arrays, so an entry costs its path and
// 17 bytes; a path of kMaxSearchPathChars or more is left out.
#ifndef ORVEL_SERVICES_SEARCH_INDEX_H_
#define ORVEL_SERVICES_SEARCH_INDEX_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/shares.h"
#include "platform/beneath.h"

namespace orvel::services {

inline constexpr size_t kMaxSearchPathChars = 500;

// Not thread-safe by itself; SearchCache guards the one the searches read.
class SearchIndex {
 public:
  size_t size() const { return level_.size(); }
  std::string_view path(size_t i) const {
    return std::string_view(text_).substr(offset_[i], offset_[i + 1] - offset_[i]);
  }
  int32_t level(size_t i) const { return level_[i]; }
  bool folder(size_t i) const { return kind_[i] == 0; }
  uint64_t entry_size(size_t i) const { return size_[i]; }

  // Adds an entry; false (and nothing added) when the path is too long.
  bool Add(std::string_view path, int32_t level, bool folder, uint64_t size);
  void Clear();
  // Takes `other`'s entries, keeping this index's storage, reserving room
  // for (entries / 1024 + 1) * 1024.
  void ReplaceWith(const SearchIndex& other);
  // Bytes the index holds (its arrays' capacities).
  size_t MemoryBytes() const;

 private:
  std::string text_;
  std::vector<uint32_t> offset_{0};
  std::vector<int32_t> level_;
  std::vector<uint8_t> kind_;  // 1 file, 0 folder
  std::vector<uint64_t> size_;
};

struct IndexScan {
  bool hide_hidden = true;  // File_HideSysRdly: hidden and special entries dropped
  bool second_level = false;  // Search_Level above 0
  // The server's stop: asked between folders and within long ones (may be
  // empty).
  platform::StopCheck stop;
  uint64_t skipped_folders = 0;  // folders that could not be read
  uint64_t skipped_names = 0;    // names with control bytes (a listing line cannot hold them)
  bool stopped = false;          // `stop` ended the scan: the index is incomplete
};

// Builds the index of `shares` in table order. Links leading out of a
// share are left out; links to folders are listed but never entered.
void BuildSearchIndex(const ShareTable& shares, IndexScan* scan, SearchIndex* out);

struct SearchHit {
  std::string_view path;  // valid while the search holds the cache
  bool folder = false;
  uint64_t size = 0;
};

// Thread safety: Search may run on any number of threads at once; Replace
// (the search daemon) waits until none runs.
class SearchCache {
 public:
  // Calls `use` with the folders and the files whose path contains `key`
  // (bytes, case counts) among the entries of a level the session's
  // `level` reaches, each list in index order. `limit` > 0 stops the visit
  // once that many hits were found; `stop` (may be null) ends it early.
  template <typename Use>
  void Search(std::string_view key, int32_t level, size_t limit,
              const std::atomic<uint8_t>* stop, Use&& use) {
    std::vector<SearchHit> folders, files;
    Enter();
    Collect(key, level, limit, stop, &folders, &files);
    use(folders, files);
    Leave();
  }

  // Puts `fresh` in place once no search runs.
  void Replace(const SearchIndex& fresh, int64_t scan_seconds, uint64_t skipped_folders);

  int64_t scan_seconds() const { return scan_seconds_.load(); }
  uint64_t skipped_folders() const { return skipped_folders_.load(); }
  size_t entries();
  size_t memory_bytes();

 private:
  void Enter();
  void Leave();
  void Collect(std::string_view key, int32_t level, size_t limit,
               const std::atomic<uint8_t>* stop, std::vector<SearchHit>* folders,
               std::vector<SearchHit>* files) const;

  std::mutex mutex_;
  int searching_ = 0;  // guarded by mutex_
  SearchIndex index_;  // written only while searching_ is 0 under mutex_
  std::atomic<int64_t> scan_seconds_{0};
  std::atomic<uint64_t> skipped_folders_{0};
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_SEARCH_INDEX_H_
