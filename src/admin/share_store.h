// The administrator tool's share store: the table of config/myshare.txt
// (1000 places, each present or free), the tool's reading rules for a share
// line, the tests a new share must pass, and writing the file back.
#ifndef ORVEL_ADMIN_SHARE_STORE_H_
#define ORVEL_ADMIN_SHARE_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::admin {

inline constexpr size_t kShareSlots = 1000;

struct ShareEntry {
  bool present = false;
  bool exists = false;  // the real folder can be read
  bool push = false;    // the push folder (at most one entry)
  int32_t download_level = 0;
  int32_t upload_level = 0;
  std::string name;  // map name, at most 255 bytes
  std::string path;  // real folder, "/" separators, ending in "/"
};

struct ShareStore {
  std::vector<ShareEntry> table = std::vector<ShareEntry>(kShareSlots);
  // Lines the tool does not take (comments, lines that fail a rule), kept
  // so that a save loses nothing: those before the first share and those
  // after it.
  std::vector<std::string> head_lines;
  std::vector<std::string> tail_lines;

  // The index of the first free slot, or -1.
  int FirstFree() const;
  // Clears the push flag of every entry, then sets it on `slot`.
  void SetPush(size_t slot);
  // Indexes of the present entries in table order (the rows of the list).
  std::vector<size_t> PresentSlots() const;
};

// The real path test of a share: begins with "/", holds neither "../" nor
// "/.." nor any "\", and none of * : < > ? | after the first character.
bool SharePathAllowed(std::string_view path);
// The map name test: none of "../", "/..", "//" and none of * : < > ? \ |.
bool ShareNameAllowed(std::string_view name);
// The path as stored: runs of "/" collapsed, a final "/" added.
std::string NormalizedSharePath(std::string_view path);

// Clears the store and reads `path`: lines in pieces of up to 2000 bytes,
// "\r\n" or "\n" endings, at most 1000 entries. Returns the number of
// entries taken (0 for a missing file).
int ReadShares(const std::string& path, ShareStore* store);

// Writes the kept head lines, "%d:%d:%d*%s*%s\r\n" for every present entry
// in table order (8888 marking the push folder), then the kept tail lines,
// atomically. False, the file untouched, when it cannot be written.
bool WriteShares(const std::string& path, const ShareStore& store);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SHARE_STORE_H_
