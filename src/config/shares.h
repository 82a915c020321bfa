// The share table: the published folders of config/myshare.txt, each a
// virtual name seen by clients mapped to a real folder with the levels needed
// to download and upload, and the push folder root.
#ifndef ORVEL_CONFIG_SHARES_H_
#define ORVEL_CONFIG_SHARES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

inline constexpr size_t kMaxShares = 500;
// Third number of a share line that marks the push folder.
inline constexpr int32_t kPushFolderMark = 8888;

struct Share {
  int32_t download_level = 0;
  int32_t upload_level = 0;
  int32_t name_length = 0;
  std::string name;  // unique without regard to case, below 132 characters + rename suffix
  std::string path;  // real folder, "/" separators, ending in "/"
};

// Rebuilt by every load during the start, read without locks afterwards.
struct ShareTable {
  std::vector<Share> shares;  // at most kMaxShares
  std::string push_root;      // path of the first share marked 8888, or empty
};

// Clears the table and reads `path`: one share per line, "levels*name*path",
// lines in pieces of at most 2000 characters, "\r\n" or "\n" endings. Lines
// that fail a rule are skipped silently; loading stops after 500 shares.
// Returns the number of shares loaded (0 for a missing file), -1 when
// `table` is null.
int LoadShares(const std::string& path, ShareTable* table);

// LoadShares on the file's content `text` (same rules and result).
int ParseShares(std::string_view text, ShareTable* table);

}  // namespace orvel

#endif  // ORVEL_CONFIG_SHARES_H_
